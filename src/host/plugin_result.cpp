// Judging a check from its status lists, and writing the plugin's output.
#include "host/plugin_result.h"

#include <array>
#include <charconv>

namespace quorvel::host {
namespace {

// IF-MIB's names by the status digit the list holds; 0 is a position the status walk missed.
struct StatusLabel {
  char16_t digit;
  const char* label;
};
// The order here is the order of the per-status figures in the performance data, and the labels
// are their names there.
constexpr std::array<StatusLabel, 8> kLabels{{{u'1', "up"},
                                              {u'2', "down"},
                                              {u'3', "testing"},
                                              {u'4', "unknown"},
                                              {u'5', "dormant"},
                                              {u'6', "notPresent"},
                                              {u'7', "lowerLayerDown"},
                                              {u'0', "missing"}}};

// A digit outside the table gives 8, one past the last label. judge() keeps one extra counter for
// that index.
size_t labelIndex(char16_t digit) {
  for (size_t k = 0; k < kLabels.size(); ++k)
    if (kLabels[k].digit == digit) return k;
  return kLabels.size();  // "other"
}

// The word a change line uses for a status digit (a blank or missing one reads as 0).
std::string statusWord(char16_t digit) {
  // Only 1, 2 and 3 have words of their own here, unlike in the label table: "5" gives "unknown
  // (5)" and a blank gives "unknown (0)".
  if (digit == u'1') return "up";
  if (digit == u'2') return "down";
  if (digit == u'3') return "testing";
  return "unknown (" + std::string(1, digit >= u'0' && digit <= u'9' ? static_cast<char>(digit) : '0') + ")";
}

std::vector<Text> changeLines(const Text& result) {
  std::vector<Text> lines;
  if (!result.ends_with(u"\r\n")) return lines;  // every change report ends so; the counts do not
  size_t begin = 0;
  while (begin < result.size()) {
    // The search cannot miss: the text is known to end in CR LF, so every line start has a line
    // end after it.
    const size_t end = result.find(u"\r\n", begin);
    lines.push_back(result.substr(begin, end - begin));
    begin = end + 2;
  }
  return lines;
}

std::string count(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

}  // namespace

// "1,3-4" on three interfaces gives 1 and 3. The range must have been checked before: a number
// that cannot be parsed stays 0, and callers subtract 1 from each position to index a status list.
std::vector<size_t> visitedPositions(const std::string& range, size_t interfaces) {
  std::vector<size_t> visits;
  if (range == "ALL") {
    for (size_t p = 1; p <= interfaces; ++p) visits.push_back(p);
    return visits;
  }
  size_t begin = 0;
  while (begin <= range.size()) {
    size_t comma = range.find(',', begin);
    if (comma == std::string::npos) comma = range.size();
    const std::string item = range.substr(begin, comma - begin);
    const size_t dash = item.find('-');
    size_t first = 0, last = 0;
    std::from_chars(item.data(), item.data() + (dash == std::string::npos ? item.size() : dash), first);
    // A single number is a range of one; only an item with a dash gets its own upper end.
    last = first;
    if (dash != std::string::npos) std::from_chars(item.data() + dash + 1, item.data() + item.size(), last);
    for (size_t p = first; p <= last && p <= interfaces; ++p) visits.push_back(p);
    begin = comma + 1;
  }
  return visits;
}

std::string outputLine(TextView text) {
  Text clean(text);
  // Works on UTF-16 units before the conversion, because the values 0x80 to 0x9F also occur as
  // bytes inside ordinary UTF-8 characters. "Gi0|1" becomes "Gi0?1".
  for (char16_t& c : clean)
    if (c == u'|' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = u'?';
  return toUtf8(clean);
}

// Compares the lists position by position, gathers changes and dropped positions, picks the one
// that decides the state, then builds the summary and figures. With no remembered list there is
// nothing to compare, and the result is OK unless the text reports changes.
PluginOutput judge(const CheckVerdictInput& in) {
  const Text& now = in.current;
  PluginOutput out;
  std::array<size_t, kLabels.size() + 1> perStatus{};
  size_t selected = 0;
  for (const char16_t c : now) {
    // A blank marks a position that is not selected. It counts as an interface but in no status
    // figure: "12 1" gives interfaces=4, selected=3, up=2 and down=1.
    if (c == u' ') continue;
    ++selected;
    ++perStatus[labelIndex(c)];
  }
  struct Change {
    size_t position;
    bool alarm;
  };
  std::vector<Change> changes;  // selected positions whose status differs, in visit order
  std::vector<size_t> dropped;  // positions watched before and not now: gone, or filtered out
  const bool remembered = in.previous && !in.previous->empty();
  if (remembered) {
    const Text& before = *in.previous;
    for (const size_t p : visitedPositions(in.range, now.size())) {
      const char16_t c = now[p - 1];
      // A position past the end of the old list has nothing to match and counts as changed.
      if (c == u' ' || (p <= before.size() && before[p - 1] == c)) continue;
      changes.push_back({p, !(in.okOnUp && c == u'1')});
    }
    // The change report has no line for these, but the lists differ: never an OK for them.
    for (size_t p = 1; p <= before.size(); ++p)
      if (before[p - 1] != u' ' && (p > now.size() || now[p - 1] == u' ')) dropped.push_back(p);
  }
  const std::vector<Text> lines = changeLines(in.result);
  // The text and the lists contradict each other here, so the answer is UNKNOWN and the report's
  // lines are passed on as long output.
  if (changes.empty() && !lines.empty()) {
    out = unknown("the check reports changes that its status lists do not show: " + outputLine(lines.front()));
    for (const Text& line : lines) out.longOutput.push_back(outputLine(line));
    return out;
  }
  // One line per change, in visit order; wording from the report, else from the lists.
  std::vector<std::string> described;
  for (size_t k = 0; k < changes.size(); ++k) {
    // Lines pair with changes by index, which holds only when the counts agree. An interface name
    // with a line break in it would add a line and shift the rest, so the wording then comes from
    // the lists, such as "interface 3 changed from up to down".
    if (lines.size() == changes.size()) {
      described.push_back(outputLine(lines[k]));
    } else {
      const size_t p = changes[k].position;
      const char16_t old = p <= in.previous->size() ? (*in.previous)[p - 1] : u'0';
      described.push_back("interface " + std::to_string(p) + " changed from " + statusWord(old) + " to " +
                          statusWord(now[p - 1]));
    }
  }
  // Appended only after the loop above, which compares the report's line count with the visited
  // changes alone. Both vectors grow together, so an index still names the same change in each.
  for (const size_t p : dropped) {
    described.push_back("interface " + std::to_string(p) + (p > now.size() ? " is gone" : " is no longer selected") +
                        " (was " + statusWord((*in.previous)[p - 1]) + ")");
    changes.push_back({p, true});
  }
  size_t deciding = 0;
  bool alarm = false;
  // The first alarm leads the summary, or the first change if none is an alarm. With okOnUp, a
  // rise at 2 and a fall at 5 give "2 changes:" with the line for 5, then "(and 1 more)".
  for (size_t k = 0; k < changes.size() && !alarm; ++k) {
    if (changes[k].alarm) {
      alarm = true;
      deciding = k;
    }
  }
  out.state = alarm ? (in.warning ? kWarning : kCritical) : kOk;
  if (changes.empty()) {
    out.summary = count(now.size(), "interface", "interfaces");
  } else {
    out.summary = count(changes.size(), "change", "changes") + ": " + described[deciding];
    if (changes.size() > 1) out.summary += " (and " + std::to_string(changes.size() - 1) + " more)";
  }
  // Each figure has the form value;warning;critical;minimum;maximum, with the thresholds left
  // empty, a minimum of 0 and no maximum.
  out.perfdata = "interfaces=" + std::to_string(now.size()) + ";;;0 selected=" + std::to_string(selected) +
                 ";;;0 changed=" + std::to_string(changes.size()) + ";;;0";
  for (size_t k = 0; k < kLabels.size(); ++k)
    out.perfdata += std::string(" ") + kLabels[k].label + "=" + std::to_string(perStatus[k]) + ";;;0";
  out.perfdata += " other=" + std::to_string(perStatus[kLabels.size()]) + ";;;0";
  out.longOutput = described;
  if (!remembered) out.longOutput.push_back("nothing was remembered: this status is the new baseline");
  return out;
}

PluginOutput unknown(std::string_view reason) {
  PluginOutput out;
  out.state = kUnknown;
  out.summary = outputLine(fromUtf8(reason));
  return out;
}

// The state indexes the words, so their order must follow the PluginState values. The summary and
// long output are written as they come, since judge() and unknown() have already cleaned them;
// trace lines are cleaned here.
std::string render(const PluginOutput& output, const std::vector<std::string>& trace) {
  static constexpr const char* kWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
  std::string text = std::string("PORTS ") + kWords[output.state] + " - " + output.summary;
  if (!output.perfdata.empty()) text += " | " + output.perfdata;
  text += '\n';
  for (const std::string& line : output.longOutput) text += line + '\n';
  for (const std::string& line : trace) text += outputLine(fromUtf8(line)) + '\n';
  return text;
}

}  // namespace quorvel::host
