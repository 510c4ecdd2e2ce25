// The verdict of a check from its comparison, and the plugin's output.
#include "host/plugin_result.h"

#include <algorithm>
#include <map>

#include "common/numbers.h"
#include "core/kinds.h"
#include "core/status_words.h"
#include "params/interface_indexes.h"

namespace quorvel::host {
namespace {

std::string count(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// The word of a status character in check_quorvel's lines: IF-MIB's name.
std::string word(std::optional<char16_t> status) {
  const char16_t digit = status.value_or(u'0');
  return core::statusWord(digit >= u'0' && digit <= u'9' ? digit - u'0' : 0);
}

PluginState stateOf(Severity severity) {
  switch (severity) {
    case Severity::Ok: return kOk;
    case Severity::Warning: return kWarning;
    case Severity::Critical: return kCritical;
  }
  return kUnknown;
}

}  // namespace

std::string outputLine(TextView text) {
  Text clean(text);
  // Works on UTF-16 units before the conversion, because the values 0x80 to 0x9F also occur as
  // bytes inside ordinary UTF-8 characters. "Gi0|1" becomes "Gi0?1".
  for (char16_t& c : clean)
    if (c == u'|' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = u'?';
  return toUtf8(clean);
}

std::string changeLine(const core::PortChange& change, core::Kind kind, const SwitchCheck& check) {
  const auto name = [&] {
    const size_t p = change.position;
    return p >= 1 && p <= check.names.size() ? outputLine(check.names[p - 1]) : "interface " + std::to_string(p);
  };
  switch (kind) {
    case core::Kind::Shutdown: return name() + " was shut down (was " + word(change.before) + ")";
    case core::Kind::Enabled: return name() + " was enabled (now " + word(change.after) + ")";
    case core::Kind::Down:
    case core::Kind::Up:
    case core::Kind::Other:
      return name() + " changed from " + word(change.before) + " to " + word(change.after);
    case core::Kind::Appeared:
      return name() + " appeared as " + word(change.after) + " (ifIndex " + outputLine(change.instance) + ")";
    case core::Kind::Vanished:
      if (!change.instance.empty()) return "ifIndex " + outputLine(change.instance) + " vanished (was " + word(change.before) + ")";
      return "interface " + std::to_string(change.position) +
             (change.position > check.current.size() ? " is gone" : " is no longer selected") + " (was " +
             word(change.before) + ")";
    case core::Kind::Renumbered:
    case core::Kind::Bounced:
    case core::Kind::Restarted:
      break;
  }
  return name() + " changed";
}

std::string minutesAgo(uint32_t ticks) {
  const uint32_t minutes = ticks / 6000;  // hundredths of a second
  return minutes == 0 ? "less than a minute ago" : std::to_string(minutes) + " min ago";
}

std::vector<JudgedChange> judged(const SwitchCheck& check, const PluginOptions& o) {
  std::vector<JudgedChange> out;
  const auto add = [&](const core::PortChange* change, core::Kind kind, std::string text) {
    out.push_back({change, kind, severityOf(kind, o), std::move(text)});
  };
  const auto name = [&](size_t p) {
    return p >= 1 && p <= check.names.size() ? outputLine(check.names[p - 1]) : "interface " + std::to_string(p);
  };
  size_t renumbered = 0;
  for (const core::PortChange& change : check.comparison.entries) renumbered += !change.renumberedFrom.empty();
  const bool restarted = !check.events.empty() && check.events.front().kind == core::Kind::Restarted;
  // The restart first, with the interfaces it renumbered; without one, a line each.
  for (const Event& event : check.events) {
    if (event.kind != core::Kind::Restarted) continue;
    add(nullptr, core::Kind::Restarted,
        "the switch restarted " + minutesAgo(event.ticksAgo) +
            (renumbered > 0 ? "; " + count(renumbered, "interface", "interfaces") + " renumbered" : ""));
  }
  for (const core::PortChange& change : check.comparison.entries) {
    if (!change.renumberedFrom.empty() && !restarted)
      add(&change, core::Kind::Renumbered,
          name(change.position) + " renumbered from ifIndex " + outputLine(change.renumberedFrom) + " to " +
              outputLine(change.instance));
    if (const std::optional<core::Kind> kind = core::kindOf(change))
      add(&change, *kind, changeLine(change, *kind, check));
  }
  for (const core::PortChange& back : check.returns)
    if (const std::optional<core::Kind> kind = core::kindOf(back)) add(nullptr, *kind, changeLine(back, *kind, check));
  for (const Event& event : check.events) {
    if (event.kind != core::Kind::Bounced) continue;
    add(nullptr, core::Kind::Bounced,
        name(event.position) + " bounced: it changed and came back since the last check (last change " +
            minutesAgo(event.ticksAgo) + ")");
  }
  return out;
}

PluginOutput verdict(const SwitchCheck& check, const PluginOptions& o, const std::string& lost) {
  PluginOutput out;
  const std::vector<JudgedChange> lines = judged(check, o);
  // The worst severity decides the state, and its first line the summary.
  const JudgedChange* deciding = nullptr;
  for (const JudgedChange& line : lines)
    if (deciding == nullptr || line.severity > deciding->severity) deciding = &line;
  out.state = deciding == nullptr ? kOk : stateOf(deciding->severity);
  if (lines.empty()) {
    out.summary = count(check.interfaces, "interface", "interfaces");
  } else {
    out.summary = count(lines.size(), "change", "changes") + ": " + deciding->text;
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
  out.perfdata = "interfaces=" + std::to_string(check.interfaces) + ";;;0 selected=" +
                 std::to_string(check.selected.size()) + ";;;0 changed=" + std::to_string(lines.size()) + ";;;0";
  for (const int status : core::kStatusLabels)
    out.perfdata += std::string(" ") + core::operStatusName(status) + "=" + std::to_string(perStatus[status]) + ";;;0";
  out.perfdata += std::string(" ") + core::kOtherStatusLabel + "=" + std::to_string(other) + ";;;0";
  out.perfdata += " adminDown=" + std::to_string(check.adminDown) + ";;;0";
  for (const JudgedChange& line : lines) out.longOutput.push_back(line.text);
  if (!check.comparison.remembered)
    out.longOutput.push_back("nothing was remembered" + (lost.empty() ? "" : " (" + lost + ")") +
                             ": this status is the new baseline");
  return out;
}

Remembered nextMemory(const SwitchCheck& check, const PluginOptions& o, const std::optional<Remembered>& remembered) {
  struct Kept {
    uint32_t instance;
    char16_t oper;
    char16_t admin;
  };
  std::vector<Kept> kept;
  std::map<const core::PortChange*, const JudgedChange*> held;
  const std::vector<JudgedChange> changes = judged(check, o);
  // A change of an ok kind is learned at once, and every change under --reset; a warning or a
  // critical one stays remembered as it was until the port returns. An event is never held.
  for (const JudgedChange& change : changes)
    if (change.change != nullptr && !o.settings.reset && change.severity != Severity::Ok && !core::isEvent(change.kind))
      held[change.change] = &change;
  const std::vector<core::PortChange>& entries = check.comparison.entries;
  for (size_t k = 0; k < check.selected.size(); ++k) {
    const Port& port = check.selected[k];
    const auto h = k < entries.size() ? held.find(&entries[k]) : held.end();
    if (h == held.end()) {
      kept.push_back({port.instance, port.oper, port.admin});
    } else if (h->second->kind != core::Kind::Appeared) {
      // A held appearance is remembered by its absence.
      kept.push_back({port.instance, entries[k].before.value_or(u'0'), entries[k].beforeAdmin.value_or(port.admin)});
    }
  }
  // A vanished interface held is remembered as it was; one compared by position has no ifIndex.
  for (size_t k = check.selected.size(); k < entries.size(); ++k) {
    const core::PortChange& gone = entries[k];
    const std::optional<uint32_t> instance = held.count(&gone) ? wholeInstance(gone.instance) : std::nullopt;
    if (!instance) continue;
    kept.push_back({*instance, gone.before.value_or(u'0'), gone.beforeAdmin.value_or(u'1')});
  }
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.instance < b.instance; });
  // The identity of each kept interface: as read now, else as the memory carried it.
  std::map<uint32_t, std::string> identities;
  if (remembered)
    for (RememberedInterface& known : rememberedInterfaces(*remembered))
      if (!known.identity.empty()) identities[known.ifIndex] = std::move(known.identity);
  for (size_t row = 0; row < check.identities.size() && row < check.instances.size(); ++row)
    identities[check.instances[row]] = check.identities[row];
  std::map<uint32_t, char16_t> seen;
  for (const Port& port : check.selected) seen[port.instance] = port.oper;
  Remembered r;
  std::vector<Text> instances;
  bool everyIdentity = true;
  for (const Kept& k : kept) {
    if (!instances.empty() && instances.back() == trimmedNumber(int64_t{k.instance})) continue;
    r.status += k.oper;
    r.admin += k.admin;
    // What this check saw, where it differs from what is kept (a held change).
    const auto saw = seen.find(k.instance);
    r.seen += saw != seen.end() && saw->second != k.oper ? saw->second : u' ';
    const auto identity = identities.find(k.instance);
    everyIdentity = everyIdentity && identity != identities.end();
    if (identity != identities.end()) r.names += identity->second;
    instances.push_back(trimmedNumber(int64_t{k.instance}));
  }
  if (!everyIdentity) r.names.clear();
  if (r.seen.find_first_not_of(u' ') == Text::npos) r.seen.clear();
  r.indexes = IndexRuns(instances);
  r.sysUpTime = check.sysUpTime;
  r.checkedAt = check.checkedAt;
  // A size fixed by QUORVEL_SNMP_MAX_REPETITIONS, or a walk by GetNext, learns none: the learnt
  // one is kept for when it may learn again.
  r.repetitions = check.repetitions ? check.repetitions : remembered ? remembered->repetitions : std::nullopt;
  return r;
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
