// check_quorvel's verdict and output by the Monitoring Plugins guidelines, from the core's comparison.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "host/check_options.h"
#include "core/kinds.h"
#include "host/plugin_check.h"

namespace quorvel::host {

enum PluginState { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

struct PluginOutput {
  PluginState state = kUnknown;
  std::string summary;                  // after "PORTS <STATE> - "
  std::string perfdata;                 // after " | ", or none
  std::vector<std::string> longOutput;  // one line each
};

// A change of the comparison with its kind, its severity and its line.
struct JudgedChange {
  const core::PortChange* change;
  core::Kind kind;
  Severity severity;
  std::string text;
};
std::vector<JudgedChange> judged(const SwitchCheck& check, const PluginOptions& options);

// The line of a change: "Gi1/0/5 \"uplink\" changed from up to down", "... was shut down (was up)".
std::string changeLine(const core::PortChange& change, core::Kind kind, const SwitchCheck& check);

// The verdict of a check that compared: the worst severity among its lines, the counts, one line
// per change. `lost` is why nothing was remembered, when the memory can say.
PluginOutput verdict(const SwitchCheck& check, const PluginOptions& options, const std::string& lost = {});

// What the next check compares with: every selected port as it is now, but a warning or critical
// change held as it was (unless --reset), and a vanished interface held likewise; in ascending
// ifIndex order, with admin statuses.
// Also the switch's sysUpTime and the time now, the statuses seen where they differ from the kept
// ones, and each interface's identity (read now, else carried from `remembered`).
Remembered nextMemory(const SwitchCheck& check, const PluginOptions& options,
                      const std::optional<Remembered>& remembered = std::nullopt);

// A check that could not give a verdict: UNKNOWN with the reason, no performance data.
PluginOutput unknown(std::string_view reason);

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
