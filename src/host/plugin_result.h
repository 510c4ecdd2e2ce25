// check_quorvel's verdict and output by the Monitoring Plugins guidelines, from the two status lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace quorvel::host {

enum PluginState { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

struct PluginOutput {
  PluginState state = kUnknown;
  std::string summary;                  // after "PORTS <STATE> - "
  std::string perfdata;                 // after " | ", or none
  std::vector<std::string> longOutput;  // one line each
};

struct CheckVerdictInput {
  Text result;                   // qx_result of a check that did not fail
  std::optional<Text> previous;  // the remembered status list; none on a first check
  Text current;                  // the status list this check found
  std::string range;             // "ALL" or positions, as checked by the option parser
  bool warning = false;          // a change is WARNING, not CRITICAL
  bool okOnUp = false;           // a change to up counts as OK
};

// Counts, per-status figures and each change's state come from the lists by position; only the
// wording of a change line comes from the result text, which holds agent-chosen names.
PluginOutput judge(const CheckVerdictInput& input);

// A check that could not give a verdict: UNKNOWN with the reason, no performance data.
PluginOutput unknown(std::string_view reason);

// The positions a range visits, in order, for a switch of `interfaces` positions (a position
// named twice is visited twice; positions past the end are left out).
std::vector<size_t> visitedPositions(const std::string& range, size_t interfaces);

// Agent text made safe for one line of output: "|" (which would start performance data) and
// control characters become "?".
std::string outputLine(TextView text);

// The whole standard output: the first line with the performance data, the long output, then
// the trace lines (with -v).
std::string render(const PluginOutput& output, const std::vector<std::string>& trace = {});

}  // namespace quorvel::host
