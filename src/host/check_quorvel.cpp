// check_quorvel: the monitoring plugin, a check through the library's binary interface by the guidelines.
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
#include "host/check_session.h"
#include "host/interface_list.h"
#include "host/plugin_result.h"
#include "host/process.h"
#include "host/status_memory.h"
#include "params/params.h"
#include "snmp/netsnmp_manager.h"

namespace {
namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::host;

void writeOut(const std::string& text) { writeAll(STDOUT_FILENO, text); }

class Plugin {
 public:
  explicit Plugin(const PluginOptions& options) : o_(options), trace_(options.verbose) {
    // The library's SNMP manager reads its settings when it is made, in this process.
    const int perOperation = std::max(1, (o_.timeout - 1) / checkOperations(o_));
    setSetting(Setting::SnmpPort, std::to_string(o_.port));
    setSetting(Setting::SnmpTimeout, std::to_string(perOperation));
    note("SNMP time-out " + std::to_string(perOperation) + " s for each of at most " +
         std::to_string(checkOperations(o_)) + " operations, " + std::to_string(o_.timeout) + " s in all");
    // Engines run checks as their own user, often without HOME: what decides the defaults.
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
    // Kept whatever the library does; it ends the process, so it never returns here.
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
      output = check(*memory, keep);
    } catch (const std::exception& e) {
      output = unknown(e.what());
      keep.reset();
    }
    watchdog.finish();
    if (keep) {
      try {
        memory->keep(*keep);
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
    std::vector<std::string> lines;
    {
      std::lock_guard lock(notesMutex_);
      lines = notes_;
    }
    for (std::string& line : trace_.lines()) lines.push_back(std::move(line));
    return lines;
  }

  std::string finalText(const PluginOutput& output, const std::string& memory) {
    return render(output, traceLines(), memory);
  }

  std::unique_ptr<StatusMemory> openStateFile() {
    const std::string identity = checkIdentity(o_);
    const fs::path file = o_.state ? *o_.state : stateFolder(o_.stateDir) / (identity + ".state");
    return std::make_unique<StateFileMemory>(file, parameterStringWithoutSecrets(o_.settings), identity,
                                             o_.state ? StateNaming::Given : StateNaming::ByIdentity);
  }

  PluginOutput check(StatusMemory& memory, std::optional<Remembered>& keep) {
    const std::optional<Remembered> remembered = memory.recall();
    LibrarySearch search = librarySearch(std::nullopt);
    search.ownLibrary = ownInstalledLibrary();
    std::string foundIn;
    com::ActivatedObject made = createCheckObject(search, &foundIn);
    note("library: " + foundIn);

    // The library always stores the new list ("RPS" on), so that it is always returned; which
    // list is kept is this plugin's choice.
    CheckSettings settings = o_.settings;
    settings.reset = true;
    Text parameter = parameterString(settings);
    if (remembered) {
      parameter = SetParamValue(parameter, u"@@PSTAT", remembered->status);
      if (!remembered->indexes.empty())
        parameter = SetParamValueAfter(parameter, u"@@PIDX", remembered->indexes, u"@@PSTAT");
    }
    const CheckRun run = runCheck(made.object.get(), fromUtf8(o_.host), o_.timeout, parameter);
    if (isFailedCheck(run.result)) return unknown(toUtf8(run.result));

    const Remembered current{GetParamValue(run.parameter, u"@@PSTAT"), GetParamValue(run.parameter, u"@@PIDX")};
    const std::optional<Text> before = remembered ? std::optional<Text>(remembered->status) : std::nullopt;
    PluginOutput output = judge({run.result, before, current.status, o_.settings.range, o_.warning, o_.okOnUp,
                                 memory.lostReason(), remembered ? remembered->indexes : Text(), current.indexes});
    if (output.state != kUnknown && (!remembered || o_.settings.reset)) keep = current;
    return output;
  }

  int list(Watchdog& watchdog) {
    std::vector<Text> rows;
    try {
      const std::unique_ptr<snmp::SnmpManager> manager = snmp::makeNetSnmpManager();
      rows = listInterfaces(*manager, fromUtf8(o_.host), o_.settings);
    } catch (const Failure& failure) {  // the manager's settings
      throw ListingError(failure, "set-up");
    }
    watchdog.finish();
    std::string text;
    for (const Text& row : rows) text += outputLine(row) + '\n';
    writeOut(text);
    return kOk;
  }

  const PluginOptions& o_;
  TraceCapture trace_;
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
