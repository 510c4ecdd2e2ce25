// The Debian packages scripts/package makes: their Depends, lintian, and both unpacked into a
// root of the test's own (never the machine's), the maintainer scripts run against it with
// DPKG_ROOT: registered on install, a check and the dialog from there, the entry gone on purge.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fake_switch.h"
#include "host/host_runner.h"
#include "support/agents.h"
#include "support/virtual_display.h"

namespace quorvel::testing {
namespace {
namespace fs = std::filesystem;

const std::string kParameter = "#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=1#PRP=#ENP=1#DBG=F#";
const std::string kSaved = "#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=1#PRP=#ENP=1#DBG=F#SWPCV=1#";
// Another server's entries, which the package must keep byte for byte.
const std::string kForeignEntries = "# kept as it is\n[progid other.server]\nclass={11111111-2222-3333-4444-555555555555}\n";
const std::regex kToolkit(R"(\b(lib)?(qt6?|x11|xcb|gl|glx|egl|opengl|icu|fontconfig|freetype|wayland)[-a-z0-9]*)",
                          std::regex::icase);

std::string lineOf(const std::string& command) {
  const test::ToolResult r = test::runTool({"/bin/sh", "-c", command});
  std::string out = r.output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct Packages {
  fs::path quorvel;
  fs::path dialog;
};

// The packages of this version, from $QUORVEL_PACKAGE_DIR or the build's packages/ folder.
std::optional<Packages> packages(std::string& why) {
  const char* env = std::getenv("QUORVEL_PACKAGE_DIR");
  const fs::path dir = env != nullptr && *env != '\0' ? fs::path(env) : fs::path(QUORVEL_PACKAGE_DIR);
  const std::string arch = lineOf("dpkg --print-architecture");
  Packages p{dir / ("quorvel_" QUORVEL_VERSION_TEXT "_" + arch + ".deb"),
             dir / ("quorvel-dialog_" QUORVEL_VERSION_TEXT "_" + arch + ".deb")};
  for (const fs::path& deb : {p.quorvel, p.dialog}) {
    if (!fs::exists(deb)) {
      why = deb.string() + " is missing: run scripts/package " + dir.string() + " first (scripts/test does)";
      return std::nullopt;
    }
  }
  return p;
}

#define REQUIRE_PACKAGES(p)                                  \
  std::string why_;                                          \
  const std::optional<Packages> p = packages(why_);          \
  if (!p) {                                                  \
    if (test::inCi()) FAIL() << why_;                        \
    GTEST_SKIP() << why_;                                    \
  }

std::string field(const fs::path& deb, const char* name) {
  const test::ToolResult r = test::runTool({"/usr/bin/dpkg-deb", "-f", deb.string(), name});
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  std::string out = r.output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::vector<std::string> dependencies(const std::string& depends) {
  std::vector<std::string> out;
  std::istringstream in(depends);
  for (std::string d; std::getline(in, d, ',');) {
    d.erase(0, d.find_first_not_of(' '));
    out.push_back(d);
  }
  return out;
}

TEST(Packages, TheCheckDependsOnNoToolkitAndTheDialogOnTheCheckOfItsVersion) {
  REQUIRE_PACKAGES(p);
  EXPECT_EQ(field(p->quorvel, "Package"), "quorvel");
  EXPECT_EQ(field(p->dialog, "Package"), "quorvel-dialog");
  for (const fs::path& deb : {p->quorvel, p->dialog}) EXPECT_EQ(field(deb, "Version"), QUORVEL_VERSION_TEXT);

  const std::vector<std::string> check = dependencies(field(p->quorvel, "Depends"));
  const auto names = [](const std::vector<std::string>& deps, const char* name) {
    return std::any_of(deps.begin(), deps.end(), [&](const std::string& d) { return d.rfind(name, 0) == 0; });
  };
  EXPECT_TRUE(names(check, "libsnmp40 ") && names(check, "libc6 ")) << "computed by dpkg-shlibdeps";
  for (const std::string& d : check) EXPECT_FALSE(std::regex_search(d, kToolkit)) << d;

  const std::vector<std::string> dialog = dependencies(field(p->dialog, "Depends"));
  EXPECT_NE(std::find(dialog.begin(), dialog.end(), "quorvel (= " QUORVEL_VERSION_TEXT ")"), dialog.end());
  EXPECT_TRUE(names(dialog, "libqt6widgets6 "));
}

TEST(Packages, LintianFindsNoError) {
  REQUIRE_PACKAGES(p);
  QUORVEL_REQUIRE_PROGRAM("/usr/bin/lintian");
  const test::ToolResult r = test::runTool(
      {"/usr/bin/lintian", "--fail-on", "error", "--tag-display-limit", "0", p->quorvel.string(), p->dialog.string()},
      std::chrono::seconds(240));
  EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
  EXPECT_EQ(r.output.find("E: "), std::string::npos) << r.output;
}

// A root of the test's own: packages unpacked into it, their control files beside it.
class Root {
 public:
  explicit Root(const ScratchDir& dir) : dir_(dir), root_(dir / "root") { fs::create_directories(root_); }

  const fs::path& path() const { return root_; }
  fs::path operator/(const std::string& inside) const { return root_ / fs::path(inside).relative_path(); }

  void unpack(const fs::path& deb, const std::string& name) {
    ASSERT_EQ(test::runTool({"/usr/bin/dpkg-deb", "-x", deb.string(), root_.string()}).exitCode, 0);
    ASSERT_EQ(test::runTool({"/usr/bin/dpkg-deb", "-e", deb.string(), control(name).string()}).exitCode, 0);
    const test::ToolResult listed = test::runTool({"/usr/bin/dpkg-deb", "-c", deb.string()});
    std::istringstream in(listed.output);
    for (std::string line; std::getline(in, line);) {
      const size_t dot = line.find(" ./");
      if (dot != std::string::npos) files_[name].push_back(line.substr(dot + 2));
    }
  }

  // What dpkg does on removal: the package's files go, folders left empty go too.
  void removeFiles(const std::string& name) {
    std::vector<std::string> listed = files_[name];
    std::sort(listed.rbegin(), listed.rend());  // deepest first
    for (const std::string& file : listed) {
      const fs::path p = *this / file;
      std::error_code ignored;
      if (fs::is_directory(fs::symlink_status(p))) {
        if (fs::is_empty(p, ignored)) fs::remove(p, ignored);
      } else {
        fs::remove(p, ignored);
      }
    }
  }

  bool hasScript(const std::string& name, const std::string& script) const {
    return fs::exists(control(name) / script);
  }

  // The maintainer script as dpkg runs it for a root other than /.
  HostRun script(const std::string& name, const std::string& script, const std::string& argument) const {
    return HostProcess("/bin/sh", {(control(name) / script).string(), argument},
                       {{"DPKG_ROOT", root_.string()},
                        {"DPKG_MAINTSCRIPT_PACKAGE", name},
                        {"DPKG_MAINTSCRIPT_NAME", script}},
                       dir_.path(), name + "." + script)
        .wait();
  }

  std::string file(const std::string& packaged) const {
    for (const auto& [name, listed] : files_)
      for (const std::string& f : listed)
        if (f.size() >= packaged.size() && f.compare(f.size() - packaged.size(), packaged.size(), packaged) == 0)
          return f;
    return {};
  }

 private:
  fs::path control(const std::string& name) const { return dir_ / ("control-" + name); }

  const ScratchDir& dir_;
  fs::path root_;
  std::map<std::string, std::vector<std::string>> files_;
};

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Packages, InARootOfTheirOwnTheyRegisterCheckShowTheDialogAndPurge) {
  REQUIRE_PACKAGES(p);
  if (const std::string missing = test::missingX11Tools(); !missing.empty()) {
    if (test::inCi()) FAIL() << missing;
    GTEST_SKIP() << missing;
  }
  ScratchDir dir;
  Root root(dir);
  root.unpack(p->quorvel, "quorvel");
  const std::string library = root.file("/quorvel/libquorvel.so");
  ASSERT_FALSE(library.empty());
  const fs::path registry = root / "/etc/quorvel/registry";
  fs::create_directories(registry.parent_path());
  writeFile(registry, kForeignEntries);

  // Install: registered (once, however often it is configured) and the state folder made.
  for (int configured = 1; configured <= 2; ++configured) {
    const HostRun r = root.script("quorvel", "postinst", "configure");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  const std::string registered = readFile(registry);
  EXPECT_EQ(registered.rfind(kForeignEntries, 0), 0u) << registered;
  EXPECT_EQ(occurrences(registered, "[progid quorvel.duvozeviz]"), 1u) << registered;
  EXPECT_EQ(occurrences(registered, "library=" + (root / library).string() + "\n"), 2u) << registered;
  struct stat state {};
  ASSERT_EQ(::stat((root / "/var/lib/quorvel").c_str(), &state), 0);
  EXPECT_EQ(state.st_mode & 07777, 0750u);
  const passwd* nagios = ::getpwnam("nagios");
  const group* nagiosGroup = ::getgrnam("nagios");
  EXPECT_EQ(state.st_uid, nagios != nullptr && nagiosGroup != nullptr ? nagios->pw_uid : 0u);
  EXPECT_EQ(state.st_gid, nagios != nullptr && nagiosGroup != nullptr ? nagiosGroup->gr_gid : 0u);

  // A check from the root: the package's library, and nothing of a toolkit in the process.
  reliability::FakeSwitch agent("1213");
  const std::string host = (root / "/usr/bin/quorvel-host").string();
  const fs::path stateFile = dir / "state";
  writeFile(stateFile, kParameter);
  const HostRun checked = HostProcess(host, {"check", "--registry", registry.string(), "--state", stateFile.string(), "127.0.0.1"},
                                      {{"QUORVEL_SNMP_PORT", std::to_string(agent.port())}, {"LD_DEBUG", "libs"}},
                                      dir.path(), "check")
                              .wait();
  EXPECT_EQ(checked.exitCode, 0) << checked.out;
  EXPECT_EQ(checked.out, "4 interfaces\n");
  // The host loads the library the registry names through the descriptor it checked it on, so
  // the loader knows it by that name alone; the registry above names the package's library.
  EXPECT_NE(checked.err.find("calling init: /proc/self/fd/"), std::string::npos)
      << "the check ran the package's library";
  for (const char* toolkit : {"libQt6", "libX11", "libxcb", "libGL", "libEGL", "libOpenGL", "libicu"})
    EXPECT_EQ(checked.err.find(toolkit), std::string::npos) << toolkit;

  // The monitoring plugin from the root, as an engine runs it.
  const fs::path pluginState = dir / "plugin-state";
  const HostRun plugin = HostProcess((root / root.file("/check_quorvel")).string(),
                                     {"-H", "127.0.0.1", "-p", std::to_string(agent.port()), "--state", pluginState.string()},
                                     {{"QUORVEL_REGISTRY", registry.string()}, {"LD_DEBUG", "libs"}}, dir.path(), "plugin")
                             .wait();
  EXPECT_EQ(plugin.exitCode, 0) << plugin.out;
  EXPECT_EQ(plugin.out.rfind("PORTS OK - 4 interfaces | ", 0), 0u) << plugin.out;
  EXPECT_NE(plugin.err.find("calling init: /proc/self/fd/"), std::string::npos);
  EXPECT_EQ(plugin.err.find("libQt6"), std::string::npos);

  // The dialog: refused with a trace line until quorvel-dialog is there, then shown.
  test::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  const std::map<std::string, std::string> desktop{{"DISPLAY", display.name()},
                                                    {"QT_QPA_PLATFORM", ""},
                                                    {"WAYLAND_DISPLAY", ""},
                                                    {"QUORVEL_TRACE", (dir / "trace").string()}};
  const std::vector<std::string> configure{"configure", "--registry", registry.string(), "--state",
                                           stateFile.string(), "127.0.0.1"};
  const std::string before = readFile(stateFile);
  HostProcess(host, configure, desktop, dir.path(), "configure-without").wait();
  EXPECT_NE(readFile(dir / "trace").find("qx_showGUI: the dialog module cannot be loaded, the dialog is not shown ("),
            std::string::npos)
      << readFile(dir / "trace");
  EXPECT_EQ(readFile(stateFile), before);

  root.unpack(p->dialog, "quorvel-dialog");
  EXPECT_FALSE(root.hasScript("quorvel-dialog", "postinst") || root.hasScript("quorvel-dialog", "postrm"))
      << "the module needs no ldconfig nor any other script";
  fs::remove(dir / "trace");
  HostProcess shown(host, configure, desktop, dir.path(), "configure");
  const int driven = test::driveWindow(QUORVEL_X11_DRIVER, display.name(), test::kDialogTitle, "ok");
  const HostRun saved = shown.wait();
  EXPECT_EQ(driven, 0) << saved.out << saved.err;
  EXPECT_EQ(saved.exitCode, 0) << saved.out << saved.err;
  EXPECT_EQ(readFile(stateFile), kSaved);
  EXPECT_EQ(readFile(dir / "trace").find("dialog module"), std::string::npos) << readFile(dir / "trace");

  // Removed, the entry stays (the registry is configuration); purged, it goes, and the state folder with it.
  root.removeFiles("quorvel-dialog");
  root.removeFiles("quorvel");
  EXPECT_FALSE(fs::exists(root / library));
  ASSERT_EQ(root.script("quorvel", "postrm", "remove").exitCode, 0);
  EXPECT_EQ(readFile(registry), registered);
  const HostRun purged = root.script("quorvel", "postrm", "purge");
  ASSERT_EQ(purged.exitCode, 0) << purged.out << purged.err;
  EXPECT_EQ(readFile(registry), kForeignEntries);
  EXPECT_FALSE(fs::exists(root / "/var/lib/quorvel"));

  // A registry that held only this library goes as a whole, with its folder.
  fs::remove(registry);
  root.unpack(p->quorvel, "quorvel");
  ASSERT_EQ(root.script("quorvel", "postinst", "configure").exitCode, 0);
  ASSERT_TRUE(fs::exists(registry));
  root.removeFiles("quorvel");
  ASSERT_EQ(root.script("quorvel", "postrm", "purge").exitCode, 0);
  EXPECT_FALSE(fs::exists(registry));
  EXPECT_FALSE(fs::exists(registry.parent_path()));
}

}  // namespace
}  // namespace quorvel::testing
