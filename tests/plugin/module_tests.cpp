// libquorvel.so without Qt: what it needs and what a check maps, the dialog module loaded only by
// qx_showGUI and kept, and modules that are missing or do not fit refused with a trace line.
// This program links no Qt itself, so any Qt in it came through the library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "check_object.h"
#include "common/environment.h"
#include "common/version.h"
#include "dialog/module_interface.h"
#include "fake_switch.h"
#include "host/host_runner.h"
#include "params/params.h"
#include "support/agents.h"

namespace quorvel::reliability {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using com::Variant;

const Text kParameter = u"#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=1#PRP=#ENP=1#DBG=F#";

// Libraries a check must never need: the toolkit and what it pulls in.
const std::regex kToolkit(R"((^|/)lib(Qt6|X11|Xext|Xrender|xcb|xkbcommon|GL|GLX|EGL|OpenGL|icu)[^/]*\.so)");

// Runs `work` on a thread of its own and waits for it: the thread-local state the library's
// calls leave goes with the thread, so that the library can unload after.
template <typename Work>
void onItsOwnThread(Work&& work) {
  std::thread(std::forward<Work>(work)).join();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> toolkitIn(const std::vector<std::string>& names) {
  std::vector<std::string> found;
  for (const std::string& name : names)
    if (std::regex_search(name, kToolkit)) found.push_back(name);
  return found;
}

std::vector<std::string> needed(const std::string& file) {
  const test::ToolResult r = test::runTool({"/usr/bin/readelf", "-d", "-W", file});
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  std::vector<std::string> names;
  const std::regex entry(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  for (const std::string& line : lines(r.output)) {
    std::smatch m;
    if (std::regex_search(line, m, entry)) names.push_back(m[1]);
  }
  return names;
}

// The names of the symbols a file defines (its full symbol table, locals included).
std::vector<std::string> definedSymbols(const std::string& file, bool dynamicOnly) {
  std::vector<std::string> argv{"/usr/bin/nm", "-C", "--defined-only"};
  if (dynamicOnly) argv.push_back("-D");
  argv.push_back(file);
  const test::ToolResult r = test::runTool(argv);
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  std::vector<std::string> names;
  for (const std::string& line : lines(r.output)) {
    const size_t type = line.find(' ');
    if (type != std::string::npos && line.size() > type + 3) names.push_back(line.substr(type + 3));
  }
  return names;
}

TEST(Module, TheLibraryNeedsNoToolkitAndTheModuleCarriesNoStateOfItsOwn) {
  const std::vector<std::string> library = needed(QUORVEL_LIBRARY_PATH);
  EXPECT_NE(std::find(library.begin(), library.end(), "libnetsnmp.so.40"), library.end()) << "readelf was read";
  EXPECT_EQ(toolkitIn(library), std::vector<std::string>{});

  const std::vector<std::string> module = needed(QUORVEL_DIALOG_MODULE_PATH);
  EXPECT_NE(std::find(module.begin(), module.end(), "libQt6Widgets.so.6"), module.end());
  EXPECT_EQ(std::find(module.begin(), module.end(), "libnetsnmp.so.40"), module.end()) << "net-snmp stays in the library";
  EXPECT_EQ(definedSymbols(QUORVEL_DIALOG_MODULE_PATH, true), std::vector<std::string>{"quorvel_dialog_module"});
  // A copy of any of these would be a second trace sink or a second set of library-wide values.
  const std::vector<std::string> symbols = definedSymbols(QUORVEL_DIALOG_MODULE_PATH, false);
  ASSERT_NE(std::find(symbols.begin(), symbols.end(), "quorvel_dialog_module"), symbols.end()) << "nm was read";
  for (const char* own : {"quorvel::CurrentParameter", "quorvel::nrInterfaces", "quorvel::nrPortsInRange",
                          "quorvel::nrPortsSelected", "quorvel::makeTraceSinkFromEnvironment()",
                          "quorvel::setTraceSink(std::shared_ptr<quorvel::TraceSink>)",
                          "quorvel::poll::frmmain::snmp_getData"}) {
    for (const std::string& symbol : symbols) EXPECT_EQ(symbol.rfind(own, 0), std::string::npos) << symbol;
  }
}

// The whole host process of a check, every library the loader brought in (LD_DEBUG=libs).
TEST(Module, AHostCheckMapsNoToolkit) {
  testing::ScratchDir dir;
  FakeSwitch agent("1213");
  const std::string registry = (dir / "registry").string();
  ASSERT_EQ(testing::runHost({"register", "--registry", registry, QUORVEL_LIBRARY_PATH}, {}, dir.path()).exitCode, 0);
  testing::writeFile(dir / "state", toUtf8(kParameter));
  const testing::HostRun r =
      testing::runHost({"check", "--registry", registry, "--state", (dir / "state").string(), "127.0.0.1"},
                       {{"LD_DEBUG", "libs"}, {"QUORVEL_SNMP_PORT", std::to_string(agent.port())}}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err.substr(0, 2000);
  EXPECT_EQ(r.out, "4 interfaces\n");
  std::vector<std::string> loaded;
  const std::regex init(R"(calling init: (\S+))");
  for (const std::string& line : lines(r.err)) {
    std::smatch m;
    if (std::regex_search(line, m, init)) loaded.push_back(m[1]);
  }
  const auto has = [&](const char* part) {
    return std::any_of(loaded.begin(), loaded.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  };
  EXPECT_TRUE(has("libquorvel.so") && has("libnetsnmp.so")) << "the loader's trace was read";
  EXPECT_FALSE(has("libquorvel-dialog.so"));
  EXPECT_EQ(toolkitIn(loaded), std::vector<std::string>{});
}

// Qt comes with the first qx_showGUI, through the module, and stays with it when the library
// goes; the library, loaded again, finds the module it left.
TEST(Module, TheDialogModuleComesWithTheFirstDialogAndStays) {
  testing::ScratchDir dir;
  FakeSwitch agent("1213");
  ScopedEnvironment env({{"QUORVEL_SNMP_PORT", std::to_string(agent.port())},
                       {"QUORVEL_TRACE", (dir / "trace").string()},
                       {"QT_QPA_PLATFORM", std::nullopt},
                       {"DISPLAY", std::nullopt},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"XDG_SESSION_TYPE", std::nullopt}});
  ASSERT_FALSE(mapped("libQt6Core.so.6")) << "this program links no Qt";
  for (int load = 1; load <= 2; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    PluginLibrary library;
    ASSERT_TRUE(library.loaded());
    onItsOwnThread([&] {
      auto object = library.create();
      put(object.get(), u"qx_hostname", Variant::fromText(u"127.0.0.1"));
      put(object.get(), u"qx_parameter", Variant::fromText(kParameter));
      EXPECT_TRUE(check(object.get()).outcome);
      EXPECT_EQ(mapped("libQt6Core.so.6"), load > 1) << "a check alone brings no Qt";
      com::callMethod(object.get(), u"qx_showGUI");
      EXPECT_EQ(text(object.get(), u"qx_parameter"), FakeSwitch::stored(kParameter, "1213"));
    });
    EXPECT_TRUE(mapped(QUORVEL_DIALOG_MODULE_PATH));
    EXPECT_TRUE(mapped("libQt6Widgets.so.6"));
    EXPECT_TRUE(library.close()) << "the library itself unloads";
    // Even a host that closes the reference the library took, and its own, cannot unmap it.
    void* module = ::dlopen(QUORVEL_DIALOG_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    ::dlclose(module);
    ::dlclose(module);
    EXPECT_TRUE(mapped(QUORVEL_DIALOG_MODULE_PATH)) << "the module never does";
  }
  // The module's trace lines went to the library's sink.
  const std::vector<std::string> traced = lines(testing::readFile(dir / "trace"));
  const auto noDisplay = std::count_if(traced.begin(), traced.end(), [](const std::string& l) {
    return l.rfind("qx_showGUI: no display, the dialog is not shown (", 0) == 0;
  });
  EXPECT_EQ(noDisplay, 2) << testing::readFile(dir / "trace");
}

// The module's own guard, for a library other than ours that loads it: another version is
// refused with a trace line through that library, another interface without a word (its fields
// may mean anything), and neither has its properties read.
TEST(Module, TheModuleRefusesALibraryThatDoesNotFitIt) {
  void* handle = ::dlopen(QUORVEL_DIALOG_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  const auto entry = reinterpret_cast<dialog::module::EntryFunction>(::dlsym(handle, dialog::module::kEntryName));
  ASSERT_NE(entry, nullptr);
  const dialog::module::Descriptor* module = entry();
  ASSERT_EQ(module->interfaceVersion, dialog::module::kInterfaceVersion);
  EXPECT_STREQ(module->moduleVersion, version::text);

  static std::vector<std::string> traced;
  const struct {
    uint32_t interfaceVersion;
    const char* libraryVersion;
    std::vector<std::string> lines;
  } cases[] = {
      {dialog::module::kInterfaceVersion, "0.9.1",
       {"qx_showGUI: the dialog module does not fit, the dialog is not shown (the module is version " +
        std::string(version::text) + ", the library 0.9.1)"}},
      {dialog::module::kInterfaceVersion + 1, version::text, {}},
  };
  for (const auto& c : cases) {
    traced.clear();
    dialog::module::LibraryLink library{};
    library.interfaceVersion = c.interfaceVersion;
    library.libraryVersion = c.libraryVersion;
    library.trace = [](dialog::module::TextRef line) noexcept { traced.push_back(toUtf8(TextView(line.data, line.size))); };
    const dialog::module::GuiRequest request{
        nullptr, nullptr,
        [](void*, dialog::module::Property, dialog::module::TextOut, dialog::module::FailureOut*) noexcept -> int32_t {
          std::abort();
        },
        [](void*, void (*)(void*) noexcept, void*, dialog::module::FailureOut*) noexcept -> int32_t { std::abort(); }};
    Text saved = u"untouched";
    EXPECT_EQ(module->showGUI(&library, &request, dialog::module::textOut(saved)), 0);
    EXPECT_EQ(saved, u"untouched");
    EXPECT_EQ(traced, c.lines);
  }
  ::dlclose(handle);
}

struct Refusal {
  const char* name;
  const char* module;  // put beside the library as libquorvel-dialog.so; nullptr: none
  std::string why;     // after "<module path>" in the trace line
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, TracesWhyAndLeavesTheParameter) {
  const Refusal& c = GetParam();
  testing::ScratchDir dir;
  const fs::path library = dir / "libquorvel.so";
  const fs::path module = dir / "libquorvel-dialog.so";
  fs::copy_file(QUORVEL_LIBRARY_PATH, library);
  if (c.module != nullptr) fs::copy_file(c.module, module);
  ScopedEnvironment env({{"QUORVEL_TRACE", (dir / "trace").string()}, {"QT_QPA_PLATFORM", "offscreen"}});
  const bool hadQt = mapped("libQt6Core.so.6");  // when an earlier test in this process showed a dialog
  {
    PluginLibrary copy(library.string());
    ASSERT_TRUE(copy.loaded());
    onItsOwnThread([&] {
      auto object = copy.create();
      put(object.get(), u"qx_parameter", Variant::fromText(kParameter));
      const auto start = std::chrono::steady_clock::now();
      com::callMethod(object.get(), u"qx_showGUI");
      EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
      EXPECT_EQ(text(object.get(), u"qx_parameter"), kParameter);
    });
    EXPECT_TRUE(copy.close());
  }
  std::string why = c.why;
  why.replace(why.find('@'), 1, module.string());
  EXPECT_EQ(testing::readFile(dir / "trace"), "qx_showGUI: the dialog module " + why + "\n");
  if (!hadQt) {
    EXPECT_FALSE(mapped("libQt6Core.so.6")) << "a refused module brings no Qt";
  }
}

const std::string kVersion = version::text;

INSTANTIATE_TEST_SUITE_P(
    Modules, Refused,
    ::testing::Values(
        Refusal{"Missing", nullptr,
                "cannot be loaded, the dialog is not shown (@: cannot open shared object file: No such file or directory)"},
        Refusal{"OtherVersion", QUORVEL_OLD_VERSION_MODULE_PATH,
                "does not fit, the dialog is not shown (@ is version 0.9.1, the library " + kVersion + ")"},
        Refusal{"OtherInterface", QUORVEL_OTHER_INTERFACE_MODULE_PATH,
                "does not fit, the dialog is not shown (@ speaks internal interface " +
                    std::to_string(dialog::module::kInterfaceVersion + 1) + ", the library " +
                    std::to_string(dialog::module::kInterfaceVersion) + ")"},
        Refusal{"EarlierInterface", QUORVEL_EARLIER_INTERFACE_MODULE_PATH,
                "does not fit, the dialog is not shown (@ speaks internal interface " +
                    std::to_string(dialog::module::kInterfaceVersion - 1) + ", the library " +
                    std::to_string(dialog::module::kInterfaceVersion) + ")"},
        Refusal{"NoEntryPoint", QUORVEL_NO_ENTRY_MODULE_PATH,
                "does not fit, the dialog is not shown (@ has no quorvel_dialog_module)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::reliability
