// quorvel-host: registers the plug-in, runs a check from a state file, or shows its dialog.
#include <stdlib.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/activation.h"
#include "com/registry.h"
#include "com/variant.h"
#include "common/failure.h"
#include "common/text.h"
#include "host/state_file.h"
#include "plugin/failure_text.h"

namespace {
namespace fs = std::filesystem;
using quorvel::Text;
using quorvel::com::Variant;

constexpr const char* kProgId = "quorvel.duvozeviz";

// Monitoring-plugin exit codes.
constexpr int kOk = 0;
constexpr int kCritical = 2;
constexpr int kUnknown = 3;
constexpr int kRegisterFailed = 1;

constexpr const char* kUsage =
    "usage: quorvel-host COMMAND [OPTIONS]\n"
    "\n"
    "commands:\n"
    "  register [--registry FILE] LIBRARY      register the plug-in library\n"
    "  unregister [--registry FILE] LIBRARY    remove its registration\n"
    "  check [--registry FILE] --state FILE [--timeout SECONDS] [--trace] ADDRESS\n"
    "                                          check the switch at ADDRESS\n"
    "  configure [--registry FILE] --state FILE [--timeout SECONDS] ADDRESS\n"
    "                                          edit the check's configuration in its dialog\n"
    "\n"
    "The registry file is --registry, else $QUORVEL_REGISTRY, else\n"
    "$XDG_CONFIG_HOME/quorvel/registry (~/.config/quorvel/registry).\n"
    "Run 'quorvel-host COMMAND --help' for a command's details.\n";

constexpr const char* kRegisterUsage =
    "usage: quorvel-host register [--registry FILE] LIBRARY\n"
    "       quorvel-host unregister [--registry FILE] LIBRARY\n"
    "\n"
    "Loads LIBRARY (libquorvel.so) and calls its DllRegisterServer or DllUnregisterServer,\n"
    "which write or remove quorvel.duvozeviz, its class id, the library's path and its type\n"
    "library in the registry file.\n"
    "\n"
    "  --registry FILE   the registry file (default: $QUORVEL_REGISTRY, else\n"
    "                    $XDG_CONFIG_HOME/quorvel/registry)\n"
    "Exit status: 0 done, 1 failed.\n";

constexpr const char* kCheckUsage =
    "usage: quorvel-host check [--registry FILE] --state FILE [--timeout SECONDS] [--trace] ADDRESS\n"
    "\n"
    "Creates quorvel.duvozeviz, hands it ADDRESS, the time-out and the parameter string kept in\n"
    "the state file, runs qx_docheck, saves the parameter string it returns and prints qx_result.\n"
    "\n"
    "  --state FILE       the check's state: its parameter string, UTF-8 (a missing file is an\n"
    "                     empty string); replaced atomically, mode 0600; FILE.lock beside it is\n"
    "                     locked while a check runs, so checks of one state take turns\n"
    "  --timeout SECONDS  handed to the check object as qx_timeout\n"
    "  --trace            the check's trace lines on standard error\n"
    "  --registry FILE    the registry file\n"
    "Exit status: 0 the ports are as remembered, 2 a change or failure, 3 the result is a\n"
    "failure text or the check could not be run.\n";

constexpr const char* kConfigureUsage =
    "usage: quorvel-host configure [--registry FILE] --state FILE [--timeout SECONDS] ADDRESS\n"
    "\n"
    "Shows the check's configuration dialog (qx_showGUI) for the parameter string in the state\n"
    "file, and saves the new string when the dialog was closed with OK.\n"
    "\n"
    "  --state FILE       the check's state file\n"
    "  --timeout SECONDS  handed to the check object as qx_timeout\n"
    "  --registry FILE    the registry file\n"
    "Exit status: 0 saved or unchanged, 3 failed.\n";

struct Options {
  std::optional<fs::path> registry;
  std::optional<fs::path> state;
  std::optional<int32_t> timeout;
  bool trace = false;
  bool help = false;
  std::vector<std::string> positional;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
    if (name == "--trace") {
      if (value) throw UsageError("--trace takes no value");
      o.trace = true;
      continue;
    }
    if (!value) {
      if (i + 1 >= argc) throw UsageError(name + " needs a value");
      value = argv[++i];
    }
    if (name == "--registry") {
      o.registry = *value;
    } else if (name == "--state") {
      o.state = *value;
    } else if (name == "--timeout") {
      char* end = nullptr;
      errno = 0;
      const long t = std::strtol(value->c_str(), &end, 10);
      if (value->empty() || *end != '\0' || errno != 0 || t < 0 || t > 86400)
        throw UsageError("--timeout needs a whole number of seconds (0 to 86400)");
      o.timeout = static_cast<int32_t>(t);
    }
  }
  return o;
}

fs::path registryOf(const Options& o) { return o.registry ? *o.registry : quorvel::com::defaultRegistryPath(); }

int runRegistration(int argc, char** argv, bool unregister) {
  const Options o = parse(argc, argv, {"--registry"});
  if (o.help) {
    std::cout << kRegisterUsage;
    return 0;
  }
  if (o.positional.size() != 1) throw UsageError("give exactly one LIBRARY");
  const fs::path registry = registryOf(o);
  const fs::path library = fs::absolute(o.positional[0]);
  const HRESULT hr = quorvel::com::callRegistration(library, registry, unregister);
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

struct CheckTarget {
  fs::path registry;
  fs::path state;
  Text address;
};

CheckTarget targetOf(const Options& o) {
  if (!o.state) throw UsageError("--state FILE is required");
  if (o.positional.size() != 1) throw UsageError("give exactly one ADDRESS");
  return {registryOf(o), *o.state, quorvel::fromUtf8(o.positional[0])};
}

quorvel::com::ActivatedObject createCheckObject(const CheckTarget& t, const Options& o, const std::string& parameter) {
  quorvel::com::ActivatedObject made = quorvel::com::activateByProgId(kProgId, t.registry);
  IDispatch* object = made.object.get();
  quorvel::com::putProperty(object, u"qx_hostname", Variant::fromText(t.address));
  if (o.timeout) quorvel::com::putProperty(object, u"qx_timeout", Variant::fromInt32(*o.timeout));
  quorvel::com::putProperty(object, u"qx_parameter", Variant::fromText(quorvel::fromUtf8(parameter)));
  return made;
}

std::string parameterOf(IDispatch* object) {
  try {
    return quorvel::toUtf8(quorvel::com::variantToText(*quorvel::com::getProperty(object, u"qx_parameter")));
  } catch (const quorvel::Failure&) {
    throw std::runtime_error("the check object left a qx_parameter without a text form; the state is kept");
  }
}

void printResult(const std::string& result) {
  std::cout << result;
  if (!result.ends_with('\n')) std::cout << '\n';
  std::cout.flush();
}

int runCheck(int argc, char** argv) {
  const Options o = parse(argc, argv, {"--registry", "--state", "--timeout", "--trace"});
  if (o.help) {
    std::cout << kCheckUsage;
    return 0;
  }
  const CheckTarget t = targetOf(o);
  // The library picks its trace sink up from the environment when it first traces.
  if (o.trace) ::setenv("QUORVEL_TRACE", "stderr", 1);

  const quorvel::host::StateLock lock(t.state);
  const quorvel::host::StateContent before = quorvel::host::readState(t.state);
  quorvel::com::ActivatedObject made = createCheckObject(t, o, before.parameter);
  const bool outcome = quorvel::com::callMethod(made.object.get(), u"qx_docheck")->boolVal != VARIANT_FALSE;
  const Text resultText = quorvel::com::variantToText(*quorvel::com::getProperty(made.object.get(), u"qx_result"));
  const std::string after = parameterOf(made.object.get());
  const std::string result = quorvel::toUtf8(resultText);

  int status = quorvel::isFailureText(std::u16string_view(resultText)) ? kUnknown : outcome ? kOk : kCritical;
  const bool unchanged = before.bytes ? *before.bytes == after : after.empty();
  if (!unchanged) {
    try {
      // A state the user made read-only is not replaced behind its back (rename would, even
      // for root, and give it mode 0600).
      struct stat st {};
      if (before.bytes && ::stat(t.state.c_str(), &st) == 0 && (st.st_mode & 0222) == 0)
        throw quorvel::host::StateError("the state file " + t.state.string() + " is read-only");
      quorvel::host::writeState(t.state, after);
    } catch (const quorvel::host::StateError& e) {
      printResult(result);
      std::cerr << "quorvel-host: " << e.what() << "; the previous state is kept\n";
      return kUnknown;
    }
  }
  printResult(result);
  return status;
}

int runConfigure(int argc, char** argv) {
  const Options o = parse(argc, argv, {"--registry", "--state", "--timeout"});
  if (o.help) {
    std::cout << kConfigureUsage;
    return 0;
  }
  const CheckTarget t = targetOf(o);
  std::string opened;
  {
    const quorvel::host::StateLock lock(t.state);
    opened = quorvel::host::readState(t.state).parameter;
  }
  // The dialog may stay open for long; checks of this state go on meanwhile.
  quorvel::com::ActivatedObject made = createCheckObject(t, o, opened);
  quorvel::com::callMethod(made.object.get(), u"qx_showGUI");
  const std::string after = parameterOf(made.object.get());
  if (after == opened) {
    std::cout << "configuration unchanged\n";
    return 0;
  }
  const quorvel::host::StateLock lock(t.state);
  quorvel::host::writeState(t.state, after);
  std::cout << "configuration saved to " << t.state.string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  const bool registering = command == "register" || command == "unregister";
  try {
    if (command == "--help" || command == "-h" || command == "help") {
      std::cout << kUsage;
      return 0;
    }
    if (registering) return runRegistration(argc, argv, command == "unregister");
    if (command == "check") return runCheck(argc, argv);
    if (command == "configure") return runConfigure(argc, argv);
    throw UsageError(command.empty() ? "no command given" : "unknown command " + std::string(command));
  } catch (const UsageError& e) {
    std::cerr << "quorvel-host: " << e.what() << "\n\n" << kUsage;
    return registering ? kRegisterFailed : kUnknown;
  } catch (const std::exception& e) {
    std::cerr << "quorvel-host: " << e.what() << "\n";
    return registering ? kRegisterFailed : kUnknown;
  }
}
