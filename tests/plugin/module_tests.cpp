// libquorvel.so without Qt: what it needs and what a check maps, the dialog module loaded only by
// qx_showGUI and kept, and modules that are missing, broken or do not fit refused with a trace
// line, and by quorvel-host configure with the reason and exit 3.
// This program links no Qt itself, so any Qt in it came through the library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
  const auto count = [&](const char* part) {
    return std::count_if(loaded.begin(), loaded.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  };
  // The host loads the library through the descriptor it checked, so the loader knows it only by
  // that name; the dialog module would be a second one.
  EXPECT_TRUE(count("libnetsnmp.so") == 1) << "the loader's trace was read";
  EXPECT_EQ(count("/proc/self/fd/"), 1) << "the library alone came through a descriptor";
  EXPECT_EQ(count("libquorvel-dialog.so"), 0);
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

// A module put in its place by a test: a file cut short, a FIFO, a link.
using MakeModule = void (*)(const fs::path& module);

struct Refusal {
  const char* name;
  const char* module;  // put beside the library as libquorvel-dialog.so; nullptr: none
  // After "qx_showGUI: the dialog module " in the trace line: "@" stands for the module's path,
  // "#" for the end of the built module's first loadable segment past its first 4096 bytes.
  std::string why;
  MakeModule make = nullptr;  // makes the module in place of a copy
  // Whether quorvel-host can tell the refusal from Cancel: which versions fit, only the library knows.
  bool hostTells = true;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

// The end of the first loadable segment of `file` that reaches past `size` bytes, as readelf reads it.
std::string segmentEndPast(const std::string& file, uint64_t size) {
  const test::ToolResult r = test::runTool({"/usr/bin/readelf", "-l", "-W", file});
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  const std::regex load(R"(^\s*LOAD\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s)");
  for (const std::string& line : lines(r.output)) {
    std::smatch m;
    if (!std::regex_search(line, m, load)) continue;
    const uint64_t end = std::stoull(m[1], nullptr, 16) + std::stoull(m[2], nullptr, 16);
    if (end > size) return std::to_string(end);
  }
  ADD_FAILURE() << "no loadable segment of " << file << " reaches past " << size;
  return {};
}

// This program's ELF header field at `offset` (two bytes, this machine's order).
uint16_t ownHeaderField(size_t offset) {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  self.seekg(static_cast<std::streamoff>(offset));
  uint16_t value = 0;
  self.read(reinterpret_cast<char*>(&value), sizeof value);
  return value;
}

constexpr size_t kTypeOffset = 16;     // e_type
constexpr size_t kMachineOffset = 18;  // e_machine

// A copy of a small module that fits but for its entry point, with one header field changed.
void patchedModule(const fs::path& module, size_t offset, uint16_t value) {
  std::string bytes = testing::readFile(QUORVEL_NO_ENTRY_MODULE_PATH);
  std::memcpy(bytes.data() + offset, &value, sizeof value);
  testing::writeFile(module, bytes);
}

// An X display that answers: a socket that takes connections and never speaks. The display probe
// of quorvel-host lets configure go on; a refused module never gets to talk to it.
class SilentDisplay {
 public:
  explicit SilentDisplay(const fs::path& socketFile) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketFile.string();
    EXPECT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    const bool listening = fd_ && ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                           ::listen(fd_.get(), 16) == 0;
    EXPECT_TRUE(listening) << socketFile;
    name_ = path + ":0";
  }
  const std::string& name() const { return name_; }

 private:
  UniqueFd fd_;
  std::string name_;
};

class Refused : public ::testing::TestWithParam<Refusal> {
 protected:
  void SetUp() override {
    const Refusal& c = GetParam();
    fs::copy_file(QUORVEL_LIBRARY_PATH, library);
    if (c.module != nullptr) fs::copy_file(c.module, module);
    if (c.make != nullptr) c.make(module);
  }

  std::string expectedWhy() const {
    std::string why = GetParam().why;
    why.replace(why.find('@'), 1, module.string());
    if (const size_t at = why.find('#'); at != std::string::npos)
      why.replace(at, 1, segmentEndPast(QUORVEL_DIALOG_MODULE_PATH, 4096));
    return why;
  }

  testing::ScratchDir dir;
  const fs::path library = dir / "libquorvel.so";
  const fs::path module = dir / "libquorvel-dialog.so";
};

TEST_P(Refused, TracesWhyAndLeavesTheParameter) {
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
  EXPECT_EQ(testing::readFile(dir / "trace"), "qx_showGUI: the dialog module " + expectedWhy() + "\n");
  if (!hadQt) {
    EXPECT_FALSE(mapped("libQt6Core.so.6")) << "a refused module brings no Qt";
  }
}

// quorvel-host configure on a display: the refusal is a failure with its reason, never Cancel,
// and the trace line is the one every COM host gets. A FIFO that once held the host for ever
// shows here by this test ending at all.
TEST_P(Refused, QuorvelHostConfigureSaysWhyAndExitsThree) {
  const Refusal& c = GetParam();
  const fs::path registry = dir / "registry";
  const fs::path state = dir / "state";
  testing::writeFile(state, toUtf8(kParameter));
  ASSERT_EQ(testing::runHost({"register", "--registry", registry.string(), library.string()}, {}, dir.path()).exitCode, 0);
  const SilentDisplay display(dir / "X0");
  const testing::HostRun r =
      testing::runHost({"configure", "--registry", registry.string(), "--state", state.string(), "127.0.0.1"},
                       {{"DISPLAY", display.name()},
                        {"QT_QPA_PLATFORM", ""},
                        {"WAYLAND_DISPLAY", ""},
                        {"QUORVEL_TRACE", (dir / "host-trace").string()}},
                       dir.path());
  const std::string why = expectedWhy();
  EXPECT_EQ(testing::readFile(dir / "host-trace"), "qx_showGUI: the dialog module " + why + "\n");
  if (c.hostTells) {
    std::string told = why;
    told.erase(told.find(", the dialog is not shown"), std::string(", the dialog is not shown").size());
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_TRUE(testing::startsWith(r.err, "quorvel-host: the dialog cannot be shown: the dialog module " + told +
                                               "\nConfigure without the dialog by giving the settings"));
    EXPECT_EQ(r.out, "");
  } else {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "configuration unchanged\n");
  }
  EXPECT_EQ(testing::readFile(state), toUtf8(kParameter));
}

const std::string kVersion = version::text;

INSTANTIATE_TEST_SUITE_P(
    Modules, Refused,
    ::testing::Values(
        Refusal{"Missing", nullptr,
                "cannot be loaded, the dialog is not shown (@: cannot open shared object file: No such file or directory)"},
        Refusal{"OtherVersion", QUORVEL_OLD_VERSION_MODULE_PATH,
                "does not fit, the dialog is not shown (@ is version 0.9.1, the library " + kVersion + ")", nullptr,
                false},
        Refusal{"OtherInterface", QUORVEL_OTHER_INTERFACE_MODULE_PATH,
                "does not fit, the dialog is not shown (@ speaks internal interface " +
                    std::to_string(dialog::module::kInterfaceVersion + 1) + ", the library " +
                    std::to_string(dialog::module::kInterfaceVersion) + ")",
                nullptr, false},
        Refusal{"EarlierInterface", QUORVEL_EARLIER_INTERFACE_MODULE_PATH,
                "does not fit, the dialog is not shown (@ speaks internal interface " +
                    std::to_string(dialog::module::kInterfaceVersion - 1) + ", the library " +
                    std::to_string(dialog::module::kInterfaceVersion) + ")",
                nullptr, false},
        Refusal{"NoEntryPoint", QUORVEL_NO_ENTRY_MODULE_PATH,
                "does not fit, the dialog is not shown (@ has no quorvel_dialog_module)"},
        // The loader would map these and fault on the pages past the end (SIGBUS), or wait on
        // the FIFO for a writer, or read the device for ever.
        Refusal{"CutShort", nullptr,
                "cannot be loaded, the dialog is not shown (@: cut short at 4096 bytes: a loadable segment ends at "
                "byte #)",
                [](const fs::path& m) { testing::writeFile(m, testing::readFile(QUORVEL_DIALOG_MODULE_PATH).substr(0, 4096)); }},
        Refusal{"Fifo", nullptr, "cannot be loaded, the dialog is not shown (@: not a regular file but a FIFO)",
                [](const fs::path& m) { ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0); }},
        Refusal{"Empty", nullptr,
                "cannot be loaded, the dialog is not shown (@: an empty file, not a shared object)",
                [](const fs::path& m) { testing::writeFile(m, ""); }},
        Refusal{"Folder", nullptr, "cannot be loaded, the dialog is not shown (@: not a regular file but a folder)",
                [](const fs::path& m) { fs::create_directory(m); }},
        Refusal{"TextFile", nullptr, "cannot be loaded, the dialog is not shown (@: not an ELF file)",
                [](const fs::path& m) { testing::writeFile(m, "INPUT(libquorvel-dialog.so.1)\n"); }},
        Refusal{"LinkToDevZero", nullptr,
                "cannot be loaded, the dialog is not shown (@: not a regular file but a character device)",
                [](const fs::path& m) { fs::create_symlink("/dev/zero", m); }},
        Refusal{"LinkLoop", nullptr,
                "cannot be loaded, the dialog is not shown (@: cannot open shared object file: Too many levels of "
                "symbolic links)",
                [](const fs::path& m) { fs::create_symlink(m.filename(), m); }},
        Refusal{"AnotherMachine", nullptr,
                "cannot be loaded, the dialog is not shown (@: built for another machine (ELF machine " +
                    std::to_string(ownHeaderField(kMachineOffset) + 1) + ", this program's " +
                    std::to_string(ownHeaderField(kMachineOffset)) + "))",
                [](const fs::path& m) { patchedModule(m, kMachineOffset, ownHeaderField(kMachineOffset) + 1); }},
        Refusal{"AnExecutable", nullptr,
                "cannot be loaded, the dialog is not shown (@: not a shared object but an executable)",
                [](const fs::path& m) { patchedModule(m, kTypeOffset, 2); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The loader keeps every name it ever opened an object by, and a refused module stays loaded:
// the /proc/self/fd/N of one module must not stand for the next one opened on that number.
TEST(Module, ModulesRefusedOneAfterTheOtherAreEachTracedAsThemselves) {
  testing::ScratchDir dir;
  ScopedEnvironment env({{"QUORVEL_TRACE", (dir / "trace").string()}, {"QT_QPA_PLATFORM", "offscreen"}});
  std::string expected;
  const std::pair<const char*, std::string> modules[] = {
      {QUORVEL_OLD_VERSION_MODULE_PATH, "is version 0.9.1, the library " + kVersion},
      {QUORVEL_NO_ENTRY_MODULE_PATH, "has no quorvel_dialog_module"},
      {QUORVEL_OTHER_INTERFACE_MODULE_PATH,
       "speaks internal interface " + std::to_string(dialog::module::kInterfaceVersion + 1) + ", the library " +
           std::to_string(dialog::module::kInterfaceVersion)}};
  int n = 0;
  for (const auto& [file, why] : modules) {
    const fs::path folder = dir / ("copy" + std::to_string(++n));
    fs::create_directory(folder);
    fs::copy_file(QUORVEL_LIBRARY_PATH, folder / "libquorvel.so");
    fs::copy_file(file, folder / "libquorvel-dialog.so");
    PluginLibrary copy((folder / "libquorvel.so").string());
    ASSERT_TRUE(copy.loaded());
    onItsOwnThread([&] {
      auto object = copy.create();
      com::callMethod(object.get(), u"qx_showGUI");
    });
    EXPECT_TRUE(copy.close());
    expected += "qx_showGUI: the dialog module does not fit, the dialog is not shown (" +
                (folder / "libquorvel-dialog.so").string() + " " + why + ")\n";
  }
  EXPECT_EQ(testing::readFile(dir / "trace"), expected);
}

}  // namespace
}  // namespace quorvel::reliability
