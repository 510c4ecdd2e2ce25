// The verdict of a check from its comparison, and the plugin's output.
#include "host/plugin_result.h"

#include <algorithm>
#include <map>

#include "core/status_words.h"

namespace quorvel::host {
namespace {

std::string count(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// The word of a status character, as the change report says it.
std::string word(std::optional<char16_t> status) {
  const char16_t digit = status.value_or(u'0');
  return toUtf8(core::reportStatusWord(digit >= u'0' && digit <= u'9' ? static_cast<int16_t>(digit - u'0') : 0));
}

// A change's line, and whether it alarms.
struct Line {
  std::string text;
  bool alarm;
};

Line lineOf(const core::PortChange& change, const SwitchCheck& check, const PluginOptions& o) {
  const auto name = [&] {
    const size_t p = change.position;
    return p >= 1 && p <= check.names.size() ? outputLine(check.names[p - 1]) : "interface " + std::to_string(p);
  };
  const bool up = change.after == u'1';
  switch (change.kind) {
    case core::ChangeKind::StatusChanged:
      return {name() + " changed from " + word(change.before) + " to " + word(change.after), !(o.okOnUp && up)};
    case core::ChangeKind::Appeared:
      return {name() + " appeared as " + word(change.after) + " (ifIndex " + outputLine(change.instance) + ")",
              !(o.okOnUp && up)};
    case core::ChangeKind::Vanished:
      if (!change.instance.empty())
        return {"ifIndex " + outputLine(change.instance) + " vanished (was " + word(change.before) + ")", true};
      return {"interface " + std::to_string(change.position) +
                  (change.position > check.current.size() ? " is gone" : " is no longer selected") + " (was " +
                  word(change.before) + ")",
              true};
    case core::ChangeKind::None:
      break;
  }
  return {"", false};
}

}  // namespace

std::string outputLine(TextView text) {
  Text clean(text);
  for (char16_t& c : clean)
    if (c == u'|' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = u'?';
  return toUtf8(clean);
}

PluginOutput verdict(const SwitchCheck& check, const PluginOptions& o, const std::string& lost) {
  PluginOutput out;
  std::vector<Line> lines;
  for (const core::PortChange& change : check.comparison.entries)
    if (change.kind != core::ChangeKind::None) lines.push_back(lineOf(change, check, o));
  const auto deciding = std::find_if(lines.begin(), lines.end(), [](const Line& l) { return l.alarm; });
  out.state = deciding == lines.end() ? kOk : o.warning ? kWarning : kCritical;
  if (lines.empty()) {
    out.summary = count(check.interfaces, "interface", "interfaces");
  } else {
    out.summary = count(lines.size(), "change", "changes") + ": " + (deciding == lines.end() ? lines[0] : *deciding).text;
    if (lines.size() > 1) out.summary += " (and " + std::to_string(lines.size() - 1) + " more)";
  }
  // How many selected ports stand at each status; positions the range names past the table are missing.
  std::map<int, size_t> perStatus;
  size_t other = 0;
  for (const char16_t c : check.current) {
    if (c == u' ') continue;
    const int status = c - u'0';
    if (core::operStatusName(status) != nullptr) ++perStatus[status];
    else ++other;
  }
  perStatus[0] += check.beyond;
  out.perfdata = "interfaces=" + std::to_string(check.interfaces) + ";;;0 selected=" + std::to_string(check.selected) +
                 ";;;0 changed=" + std::to_string(lines.size()) + ";;;0";
  for (const int status : core::kStatusLabels)
    out.perfdata += std::string(" ") + core::operStatusName(status) + "=" + std::to_string(perStatus[status]) + ";;;0";
  out.perfdata += std::string(" ") + core::kOtherStatusLabel + "=" + std::to_string(other) + ";;;0";
  for (const Line& line : lines) out.longOutput.push_back(line.text);
  if (!check.comparison.remembered)
    out.longOutput.push_back("nothing was remembered" + (lost.empty() ? "" : " (" + lost + ")") +
                             ": this status is the new baseline");
  return out;
}

PluginOutput unknown(std::string_view reason) {
  PluginOutput out;
  out.state = kUnknown;
  out.summary = outputLine(fromUtf8(reason));
  return out;
}

namespace {

// A summary quotes agent text: kept short enough that the first line always leaves room.
constexpr size_t kSummaryBytes = 1024;
// Room kept for the two "(and N more ...)" lines.
constexpr size_t kMarkerBytes = 64;

std::string firstLine(const PluginOutput& output) {
  static constexpr const char* kWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
  std::string summary = output.summary;
  if (summary.size() > kSummaryBytes) {
    size_t cut = kSummaryBytes;
    while (cut > 0 && (static_cast<unsigned char>(summary[cut]) & 0xC0) == 0x80) --cut;  // a whole character
    summary = summary.substr(0, cut) + "...";
  }
  std::string text = std::string("PORTS ") + kWords[output.state] + " - " + summary;
  if (!output.perfdata.empty()) text += " | " + output.perfdata;
  return text + '\n';
}

size_t memoryBytes(std::string_view memory) { return memory.empty() ? 0 : memory.size() + 1; }

}  // namespace

bool fits(const PluginOutput& output, std::string_view memory) {
  return firstLine(output).size() + memoryBytes(memory) + kMarkerBytes <= kOutputBudget;
}

std::string render(const PluginOutput& output, const std::vector<std::string>& trace, std::string_view memory) {
  std::string text = firstLine(output);
  const size_t fixed = text.size() + memoryBytes(memory);
  size_t room = fixed + kMarkerBytes <= kOutputBudget ? kOutputBudget - fixed - kMarkerBytes : 0;
  // Lines in order while they fit; the rest of a group, and every later group, as a count.
  bool cut = false;
  const auto add = [&](const std::vector<std::string>& lines, const char* what) {
    size_t k = 0;
    for (; k < lines.size() && !cut; ++k) {
      std::string line = outputLine(fromUtf8(lines[k])) + '\n';
      if (line.size() > room) {
        cut = true;
        break;
      }
      room -= line.size();
      text += line;
    }
    if (k < lines.size()) text += "(and " + std::to_string(lines.size() - k) + " more" + what + ")\n";
  };
  add(output.longOutput, "");
  add(trace, " trace lines");
  if (!memory.empty()) text += std::string(memory) + '\n';
  return text;
}

}  // namespace quorvel::host
