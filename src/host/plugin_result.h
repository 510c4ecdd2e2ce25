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
  std::string lost = {};         // why nothing was remembered, when the memory can say
  Text previousIndexes = {};     // "@@PIDX" of the remembered list; empty when it had none
  Text currentIndexes = {};      // "@@PIDX" the check returned; empty when it returned none
};

// Counts, per-status figures and each change's state come from the lists (by position, or
// interface by interface when both index lists are there and differ, as the library compares
// them); only the wording of a change line comes from the result text, which holds agent-chosen
// names.
PluginOutput judge(const CheckVerdictInput& input);

// A check that could not give a verdict: UNKNOWN with the reason, no performance data.
PluginOutput unknown(std::string_view reason);

// The positions a range visits, in order, for a switch of `interfaces` positions (a position
// named twice is visited twice; positions past the end are left out).
std::vector<size_t> visitedPositions(const std::string& range, size_t interfaces);

// Agent text made safe for one line of output: "|" (which would start performance data) and
// control characters become "?".
std::string outputLine(TextView text);

// What Nagios keeps of an output for certain (it cuts longer ones at a random place).
inline constexpr size_t kOutputBudget = 8192;

// The whole standard output, at most kOutputBudget bytes: the first line with the performance
// data, the long output, the trace lines (with -v), and last the memory line. Long-output and
// trace lines that do not fit are left out from the end, with "(and N more)"; the first line and
// the memory line are never cut, and must fit (fits()).
std::string render(const PluginOutput& output, const std::vector<std::string>& trace = {},
                   std::string_view memory = {});

// Whether the first line and the memory line fit into kOutputBudget together.
bool fits(const PluginOutput& output, std::string_view memory);

}  // namespace quorvel::host
