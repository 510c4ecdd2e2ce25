// check_quorvel: the monitoring plugin by the guidelines, a check through the core, linked in.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/settings.h"
#include "common/version.h"
#include "host/check_options.h"
#include "host/check_quorvel_help.h"
#include "host/interface_list.h"
#include "host/plugin_check.h"
#include "host/plugin_result.h"
#include "host/process.h"
#include "host/status_memory.h"
#include "snmp/netsnmp_manager.h"

namespace {
namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::host;

void writeOut(const std::string& text) { writeAll(STDOUT_FILENO, text); }

class Plugin {
 public:
  explicit Plugin(const PluginOptions& options)
      : o_(options), start_(std::chrono::steady_clock::now()), deadline_(deadlineBefore(start_, o_.timeout)) {
    note("SNMP " + std::string(core::versionName(accessOf(o_).version)) + " to " + o_.host + ":" +
         std::to_string(o_.port) + ", " + std::to_string(o_.timeout) + " s for the whole check");
    // Engines run checks as their own user, often without HOME: what decides the defaults. Only
    // -v shows the notes, and the account database is not read for nothing.
    if (!o_.verbose) return;
    const passwd* user = ::getpwuid(::geteuid());
    const char* home = std::getenv("HOME");
    note("running as " + std::string(user != nullptr ? user->pw_name : "?") + " (uid " + std::to_string(::geteuid()) +
         "), HOME " + (home != nullptr && *home != '\0' ? home : "unset"));
  }

  int run() {
    // The result's memory is read before anything can fail, so that every output carries it on.
    std::unique_ptr<StatusMemory> memory;
    if (o_.memory == MemoryKind::Result) memory = std::make_unique<ResultMemory>(o_.previous, checkIdentity(o_));
    const std::string previousMemory = memory ? memory->carried() : std::string();
    // -t is one budget for the whole run, the state's write included, kept whatever SNMP does;
    // it ends the process, so it never returns here.
    Watchdog watchdog(std::chrono::seconds(o_.timeout), [this, &previousMemory] {
      writeOut(finalText(unknown("no answer within " + std::to_string(o_.timeout) + " s"), previousMemory));
      ::_exit(kUnknown);
    });
    PluginOutput output;
    std::optional<Remembered> keep;
    try {
      if (o_.list) return list(watchdog);
      if (!memory) memory = openStateFile();
      note(memory->describe());
      note(o_.settings.reset ? "a warning or critical change is reported once, then remembered (--reset)"
                             : "a warning or critical change is held until the port returns (--no-reset)");
      output = check(*memory, keep);
    } catch (const std::exception& e) {
      output = unknown(e.what());
      keep.reset();
    }
    if (keep) {
      try {
        // Until the new state replaces the old one, the time-out leaves the old one (and the
        // change it holds for the next check); from the replacement on, this output is the one.
        memory->keep(*keep, [&watchdog] { watchdog.finish(); });
      } catch (const std::exception& e) {
        // The verdict stands below, but the next check would compare with the old status.
        PluginOutput failed = unknown(std::string("cannot keep the status: ") + e.what());
        std::string verdict = render(output);
        verdict.resize(verdict.find('\n'));
        failed.longOutput.push_back(verdict);
        failed.longOutput.insert(failed.longOutput.end(), output.longOutput.begin(), output.longOutput.end());
        output = failed;
      }
    }
    watchdog.finish();
    std::string carried = memory && output.state != kUnknown ? memory->carried() : previousMemory;
    if (!fits(output, carried)) {
      // Never a memory cut short: the next check would take it for a lost one at best.
      PluginOutput failed = unknown("the memory of this check (" + std::to_string(carried.size()) +
                                    " bytes) does not fit into the " + std::to_string(kOutputBudget) +
                                    " bytes of output that the engines keep; watch fewer interfaces with "
                                    "--range, or keep the memory in a state file");
      carried = fits(failed, previousMemory) ? previousMemory : std::string();
      output = failed;
    }
    writeOut(finalText(output, carried));
    return output.state;
  }

 private:
  // The watchdog's thread reads the notes while the check may still add some.
  void note(const std::string& line) {
    std::lock_guard lock(notesMutex_);
    notes_.push_back("check_quorvel: " + line);
  }

  std::vector<std::string> traceLines() {
    if (!o_.verbose) return {};
    std::lock_guard lock(notesMutex_);
    return notes_;
  }

  // The manager for this check: its settings from the options, where the engine cannot split
  // them, and from the few QUORVEL_SNMP_* variables a check has no option for. Every operation
  // ends at the check's own deadline.
  std::unique_ptr<snmp::SnmpManager> makeManager() {
    snmp::ManagerSettings settings = snmp::managerSettingsFromEnvironment(false);
    settings.port = o_.port;
    settings.timeout = o_.timeout;
    return snmp::makeNetSnmpManager({.settings = settings, .deadline = deadline_});
  }

  // A failure in words, and with -v the manager's numbered text after it.
  PluginOutput failed(const CheckFailure& failure) {
    for (const std::string& line : failure.trace) note(line);
    PluginOutput output = unknown(failure.words);
    if (o_.verbose && !failure.numbered.empty()) output.longOutput.push_back(failure.numbered);
    return output;
  }

  std::string finalText(const PluginOutput& output, const std::string& memory) {
    return render(output, traceLines(), memory);
  }

  std::unique_ptr<StatusMemory> openStateFile() {
    const std::string identity = checkIdentity(o_);
    const fs::path file = o_.state ? *o_.state : stateFolder(o_.stateDir) / (identity + ".state");
    return std::make_unique<StateFileMemory>(file, parameterStringWithoutSecrets(o_.settings), identity,
                                             o_.state ? StateNaming::Given : StateNaming::ByIdentity, deadline_);
  }

  PluginOutput check(StatusMemory& memory, std::optional<Remembered>& keep) {
    const std::optional<Remembered> remembered = memory.recall();
    std::unique_ptr<snmp::SnmpManager> manager;
    try {
      manager = makeManager();
    } catch (const Failure& failure) {  // a QUORVEL_SNMP_* variable that is no setting
      return failed(failureInWords(failure, o_, false));
    }
    const SwitchCheckResult result = checkSwitch(*manager, o_, remembered);
    if (const CheckFailure* failure = std::get_if<CheckFailure>(&result)) return failed(*failure);
    const SwitchCheck& check = std::get<SwitchCheck>(result);
    for (const std::string& line : check.trace) note(line);
    PluginOutput output = verdict(check, o_, memory.lostReason());
    keep = nextMemory(check, o_, remembered);
    // In the output, the names may take the memory to half the output at most, which leaves the
    // lines their room; beyond it interfaces are known by ifIndex alone.
    if (o_.memory == MemoryKind::Result && !keep->names.empty() &&
        encodeMemory(checkIdentity(o_), *keep).size() > kOutputBudget / 2) {
      keep->names.clear();
      if (!remembered || !remembered->names.empty())
        output.longOutput.push_back("the memory line has no room for the names of " +
                                    std::to_string(check.instances.size()) +
                                    " interfaces: they are known by ifIndex alone, and a renumbered one reads as "
                                    "vanished and appeared");
    }
    return output;
  }

  int list(Watchdog& watchdog) {
    std::unique_ptr<snmp::SnmpManager> manager;
    std::variant<std::string, CheckFailure> listed;
    try {
      manager = makeManager();
      listed = listInterfaces(*manager, o_);
    } catch (const Failure& failure) {
      listed = failureInWords(failure, o_, false);
    }
    watchdog.finish();
    if (const CheckFailure* failure = std::get_if<CheckFailure>(&listed)) {
      writeOut(finalText(failed(*failure), {}));
      return kUnknown;
    }
    writeOut(std::get<std::string>(listed));
    return kOk;
  }

  const PluginOptions& o_;
  const std::chrono::steady_clock::time_point start_;
  const std::chrono::steady_clock::time_point deadline_;
  std::mutex notesMutex_;
  std::vector<std::string> notes_;
};

}  // namespace

int main(int argc, char** argv) {
  makeNonDumpable();
  // An engine that stopped reading loses the output, not the state written before it.
  std::signal(SIGPIPE, SIG_IGN);
  PluginOptions options;
  try {
    options = parsePluginOptions(argc, argv);
  } catch (const UsageError& e) {
    writeOut(render(unknown(e.what())) + kCheckQuorvelUsage + "Run 'check_quorvel --help' for every option.\n");
    return kUnknown;
  }
  if (options.help) {
    writeOut(kCheckQuorvelHelp);
    return kUnknown;
  }
  if (options.version) {
    writeOut(std::string("check_quorvel ") + version::text + "\n");
    return kUnknown;
  }
  return Plugin(options).run();
}
