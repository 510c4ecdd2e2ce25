// quorvel-host: registers the plug-in, runs a check from a state file, configures or resets one.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/activation.h"
#include "com/registry.h"
#include "common/display.h"
#include "common/files.h"
#include "common/settings.h"
#include "common/shared_object.h"
#include "common/text.h"
#include "dialog/module_interface.h"
#include "host/check_options.h"
#include "host/check_session.h"
#include "host/process.h"
#include "host/quorvel_host_help.h"
#include "host/state_file.h"

namespace {
namespace fs = std::filesystem;
using quorvel::Text;
using quorvel::TextView;
using quorvel::host::UsageError;

// Monitoring-plugin exit codes.
constexpr int kOk = 0;
// Only runCheck() returns this, when the check ran to its end and its outcome is false.
constexpr int kCritical = 2;
// Covers a check that gave no verdict, and also the usage errors and exceptions of every command
// except register and unregister.
constexpr int kUnknown = 3;
// main() picks this instead of 3 for register and unregister, for usage errors and exceptions as
// well as for a failed HRESULT.
constexpr int kRegisterFailed = 1;

struct Options {
  std::optional<fs::path> registry;
  std::optional<fs::path> state;
  std::optional<int32_t> timeout;
  std::optional<int> port;
  bool trace = false;
  bool system = false;
  bool help = false;
  std::vector<std::string> positional;
};

long wholeNumber(const std::string& value, long low, long high, const char* usage) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno != 0 || n < low || n > high) throw UsageError(usage);
  return n;
}

// Reads "--name VALUE" and "--name=VALUE"; `allowed` lists the options of the command.
Options parse(int argc, char** argv, const std::vector<std::string_view>& allowed) {
  Options o;
  const auto isAllowed = [&](std::string_view name) {
    for (auto a : allowed)
      if (a == name) return true;
    return false;
  };
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg == "--") {
      for (++i; i < argc; ++i) o.positional.emplace_back(argv[i]);
      break;
    }
    if (!arg.starts_with("--")) {
      o.positional.emplace_back(arg);
      continue;
    }
    std::string name(arg);
    std::optional<std::string> value;
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (!isAllowed(name)) throw UsageError("unknown option " + name);
    if (name == "--trace" || name == "--system") {
      if (value) throw UsageError(name + " takes no value");
      (name == "--trace" ? o.trace : o.system) = true;
      continue;
    }
    if (!value) {
      if (i + 1 >= argc) throw UsageError(name + " needs a value");
      value = argv[++i];
    }
    if (name == "--registry") {
      o.registry = *value;
    } else if (name == "--state") {
      if (value->empty()) throw UsageError("--state needs a file name");
      o.state = *value;
    } else if (name == "--timeout") {
      o.timeout = static_cast<int32_t>(wholeNumber(*value, 1, 86400, "--timeout needs a whole number of seconds (1 to 86400)"));
    } else if (name == "--port") {
      o.port = static_cast<int>(wholeNumber(*value, 1, 65535, "--port needs a UDP port (1 to 65535)"));
    }
  }
  return o;
}

int runRegistration(int argc, char** argv, bool unregister) {
  const Options o = parse(argc, argv, {"--registry", "--system"});
  if (o.help) {
    std::cout << quorvel::host::kRegisterHelp;
    return 0;
  }
  if (o.positional.size() != 1) throw UsageError("give exactly one LIBRARY");
  if (o.system && o.registry) throw UsageError("--registry and --system exclude each other");
  const fs::path registry = o.system     ? quorvel::com::systemRegistryPath()
                            : o.registry ? *o.registry
                                         : quorvel::com::defaultRegistryPath();
  // Resolved against the current directory, so a bare name means a file there: run from /opt/q,
  // libquorvel.so becomes /opt/q/libquorvel.so. The messages below show this full path.
  const fs::path library = fs::absolute(o.positional[0]);
  const HRESULT hr = quorvel::com::callRegistration(library, registry, unregister);
  // FAILED holds for negative values only, so a success code other than S_OK, such as S_FALSE,
  // also counts as done.
  if (FAILED(hr)) {
    std::cerr << "quorvel-host: " << (unregister ? "DllUnregisterServer" : "DllRegisterServer") << " of " << library.string()
              << " failed (" << quorvel::com::hresultText(hr) << "); is " << registry.string()
              << " writable?\n";
    return kRegisterFailed;
  }
  std::cout << (unregister ? "unregistered " : "registered ") << library.string() << (unregister ? " from " : " in ")
            << registry.string() << "\n";
  return 0;
}

fs::path stateOf(const std::optional<fs::path>& state) {
  if (!state) throw UsageError("--state FILE is required");
  return *state;
}

// A result that already ends in LF or CR LF is kept as it is; only a missing line end is added.
// The flush puts the result out before any message that follows on standard error.
void printResult(const std::string& result) {
  std::cout << result;
  if (!result.ends_with('\n')) std::cout << '\n';
  std::cout.flush();
}

int runCheck(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const Options o = parse(argc, argv, {"--registry", "--state", "--timeout", "--port", "--trace"});
  if (o.help) {
    std::cout << quorvel::host::kCheckHelp;
    return 0;
  }
  const fs::path state = stateOf(o.state);
  if (o.positional.size() != 1) throw UsageError("give exactly one ADDRESS");
  // The library picks its settings up from the environment when it first needs them.
  if (o.trace) quorvel::setSetting(quorvel::Setting::Trace, "stderr");
  if (o.port) quorvel::setSetting(quorvel::Setting::SnmpPort, std::to_string(*o.port));

  // --timeout bounds the whole check, whatever the library does: its SNMP operations have a
  // time-out of their own (QUORVEL_SNMP_TIMEOUT), which qx_timeout does not reach.
  std::optional<quorvel::host::Watchdog> watchdog;
  if (o.timeout) {
    const int32_t seconds = *o.timeout;
    watchdog.emplace(std::chrono::seconds(seconds), [seconds] {
      quorvel::writeAll(STDOUT_FILENO, "no answer within " + std::to_string(seconds) + " s\n");
      ::_exit(kUnknown);
    });
  }
  const auto disarm = [&watchdog] {
    if (watchdog) watchdog->finish();
  };

  // --timeout's end, for what can end by itself and say why.
  const quorvel::host::StateLock lock(
      state, o.timeout ? std::optional(quorvel::host::deadlineBefore(start, *o.timeout)) : std::nullopt);
  const quorvel::host::StateFile before = quorvel::host::readState(state);
  if (!before.exists || before.parameter.empty()) {
    disarm();
    std::cerr << "quorvel-host: not configured: " << state.string() << (before.exists ? " is empty" : " does not exist")
              << " (write it with: quorvel-host configure --state " << state.string() << " [SETTINGS])\n";
    return kUnknown;
  }
  quorvel::com::ActivatedObject made = quorvel::host::createCheckObject(quorvel::host::librarySearch(o.registry));
  const quorvel::host::CheckRun run =
      quorvel::host::runCheck(made.object.get(), quorvel::fromUtf8(o.positional[0]), o.timeout, before.parameter);
  const std::string result = quorvel::toUtf8(run.result);
  if (quorvel::host::isFailedCheck(run.result)) {
    disarm();
    printResult(result);  // a failed check leaves the state byte for byte
    return kUnknown;
  }
  if (run.parameter != before.parameter) {
    try {
      // Until the rename the old state stands, and the time-out leaves it so.
      quorvel::host::writeState(state, before, run.parameter, disarm);
    } catch (const quorvel::host::StateError& e) {
      disarm();
      printResult(result);
      std::cerr << "quorvel-host: " << e.what() << "; the previous state is kept\n";
      return kUnknown;
    }
  }
  disarm();
  printResult(result);
  return run.outcome ? kOk : kCritical;
}

// Why `configure` cannot show the dialog here, or nothing. The offscreen and minimal platforms
// draw nowhere: a dialog under them would wait for a user who cannot see it. They are taken out
// of a list of platforms, so that Qt cannot fall back on them either.
std::optional<Text> whyNoDialog() {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  if (chosen != nullptr && *chosen != '\0') {
    std::string kept, refused;
    const std::string list = chosen;
    // Entries are judged by the name before ":", without surrounding blanks, but kept in their
    // original spelling. "offscreen;xcb" leaves "xcb", which replaces the variable; "offscreen"
    // alone leaves nothing, and the function returns the reason.
    for (size_t begin = 0; begin <= list.size();) {
      size_t end = list.find(';', begin);
      if (end == std::string::npos) end = list.size();
      const std::string entry = list.substr(begin, end - begin);
      std::string name = entry.substr(0, entry.find(':'));
      name.erase(0, name.find_first_not_of(" \t"));
      name.erase(name.find_last_not_of(" \t") + 1);
      if (name == "offscreen" || name == "minimal") {
        if (refused.empty()) refused = name;
      } else if (!entry.empty()) {
        kept += (kept.empty() ? "" : ";") + entry;
      }
      begin = end + 1;
    }
    if (kept.empty() && !refused.empty()) return u"QT_QPA_PLATFORM=" + quorvel::fromUtf8(refused) + u" shows no window";
    ::setenv("QT_QPA_PLATFORM", kept.c_str(), 1);
  }
  return quorvel::whyNoDisplay(QUORVEL_QT_PLUGIN_FOLDER);
}

// What configure without a dialog looks like, for a user who cannot have one (`without`: "a
// display", "the dialog").
void printHeadlessHint(const char* without, const fs::path& state) {
  std::cerr << "Configure without " << without << " by giving the settings, for example:\n"
            << "  QUORVEL_COMMUNITY=... quorvel-host configure --state " << state.string()
            << " -P 2c --range 1-24 --reset\n"
            << "(quorvel-host configure --help lists them all).\n";
}

// Why the library did not show the dialog from the module beside it, or nothing. qx_showGUI tells
// a COM host only through the library's trace; this host looks at the module as the library
// did (the same checks, the same load, which finds the module the library left loaded), so
// that a refusal is not taken for Cancel. Only the library knows which versions fit it.
std::optional<std::string> whyTheModuleWasRefused(const fs::path& library) {
  namespace module = quorvel::dialog::module;
  const fs::path file = library.parent_path() / module::kFileName;
  const quorvel::CheckedLoad loaded = quorvel::loadCheckedObject(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (loaded.handle == nullptr)
    return "the dialog module cannot be loaded (" + file.string() + ": " + loaded.whyNot + ")";
  if (::dlsym(loaded.handle, module::kEntryName) == nullptr)
    return "the dialog module does not fit (" + file.string() + " has no " + module::kEntryName + ")";
  return std::nullopt;
}

int runConfigure(int argc, char** argv) {
  const quorvel::host::ConfigureOptions o = quorvel::host::parseConfigureOptions(argc - 1, argv + 1);
  if (o.help) {
    std::cout << quorvel::host::kConfigureHelp;
    return 0;
  }
  const fs::path state = stateOf(o.state);
  if (o.positional.size() > 1) throw UsageError("give at most one ADDRESS");
  if (o.headless) {
    const quorvel::host::StateLock lock(state);
    const quorvel::host::StateFile before = quorvel::host::readState(state);
    const Text after = quorvel::host::parameterString(o.settings);
    if (before.exists && before.parameter == after) {
      std::cout << "configuration unchanged\n";
      return kOk;
    }
    quorvel::host::writeState(state, before, after);
    std::cout << "configuration saved to " << state.string() << "\n";
    return kOk;
  }
  if (const std::optional<Text> why = whyNoDialog()) {
    std::cerr << "quorvel-host: the dialog cannot be shown: " << quorvel::toUtf8(*why) << "\n";
    printHeadlessHint("a display", state);
    return kUnknown;
  }
  Text opened;
  quorvel::host::StateFile read;
  {
    const quorvel::host::StateLock lock(state);
    read = quorvel::host::readState(state);
    opened = read.parameter;
  }
  // The dialog may stay open for long; checks of this state go on meanwhile.
  const Text address = o.positional.empty() ? Text() : quorvel::fromUtf8(o.positional[0]);
  quorvel::com::ActivatedObject made = quorvel::host::createCheckObject(quorvel::host::librarySearch(o.registry));
  const Text after = quorvel::host::showDialog(made.object.get(), address, o.timeout, opened);
  if (after == opened) {
    if (const std::optional<std::string> why = whyTheModuleWasRefused(made.library->file())) {
      std::cerr << "quorvel-host: the dialog cannot be shown: " << *why << "\n";
      printHeadlessHint("the dialog", state);
      return kUnknown;
    }
    std::cout << "configuration unchanged\n";
    return kOk;
  }
  const quorvel::host::StateLock lock(state);
  quorvel::host::writeState(state, quorvel::host::readState(state), after);
  std::cout << "configuration saved to " << state.string() << "\n";
  return kOk;
}

// Removes one "#KEY=value" item, up to the "#" after it, leaving every other character.
Text withoutItem(const Text& parameter, TextView key) {
  const Text upper = quorvel::upperCase(parameter);
  const size_t at = upper.find(Text(u"#") + Text(key) + u"=");
  if (at == Text::npos) return parameter;
  const size_t end = parameter.find(u'#', at + 1);
  return parameter.substr(0, at) + (end == Text::npos ? Text() : parameter.substr(end));
}

// The remembered status is "@@PSTAT" and the interfaces it belongs to, "@@PIDX".
Text withoutStatus(const Text& parameter) { return withoutItem(withoutItem(parameter, u"@@PSTAT"), u"@@PIDX"); }

int runReset(int argc, char** argv) {
  const Options o = parse(argc, argv, {"--state"});
  if (o.help) {
    std::cout << quorvel::host::kResetHelp;
    return 0;
  }
  const fs::path state = stateOf(o.state);
  if (!o.positional.empty()) throw UsageError("reset takes no ADDRESS");
  const quorvel::host::StateLock lock(state);
  const quorvel::host::StateFile before = quorvel::host::readState(state);
  // Only a missing file is an error here. An empty one has no status to drop and ends as "nothing
  // remembered", without a write.
  if (!before.exists) {
    std::cerr << "quorvel-host: not configured: " << state.string() << " does not exist\n";
    return kUnknown;
  }
  const Text after = withoutStatus(before.parameter);
  if (after == before.parameter) {
    std::cout << "nothing remembered in " << state.string() << "\n";
    return kOk;
  }
  quorvel::host::writeState(state, before, after);
  std::cout << "remembered status dropped from " << state.string() << "; the next check takes a new baseline\n";
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  quorvel::host::makeNonDumpable();
  const std::string_view command = argc > 1 ? argv[1] : "";
  // Worked out before the try block, so that the handlers can still choose the exit code by
  // command.
  const bool registering = command == "register" || command == "unregister";
  try {
    if (command == "--help" || command == "-h" || command == "help") {
      std::cout << quorvel::host::kHostHelp;
      return 0;
    }
    if (registering) return runRegistration(argc, argv, command == "unregister");
    if (command == "check") return runCheck(argc, argv);
    if (command == "configure") return runConfigure(argc, argv);
    if (command == "reset") return runReset(argc, argv);
    // Goes through the handler below like a command's own usage errors, so the general help
    // follows the message.
    throw UsageError(command.empty() ? "no command given" : "unknown command " + std::string(command));
  } catch (const UsageError& e) {
    std::cerr << "quorvel-host: " << e.what() << "\n\n" << quorvel::host::kHostHelp;
    return registering ? kRegisterFailed : kUnknown;
  } catch (const std::exception& e) {
    std::cerr << "quorvel-host: " << e.what() << "\n";
    return registering ? kRegisterFailed : kUnknown;
  }
}
