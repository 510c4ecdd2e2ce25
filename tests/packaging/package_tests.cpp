// The Debian packages scripts/package makes: their Depends, lintian, and both unpacked into a
// root of the test's own (never the machine's), the maintainer scripts run against it with
// DPKG_ROOT: registered on install, a check and the dialog from there, the entry gone on purge;
// then installed by dpkg into such a root before and after the engines, whose user gets the state folder.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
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

// The state the check starts from. It differs from kSaved only in the closing SWPCV=1, which is
// what pressing OK in the dialog has to add; the saved file is compared whole, so the order of the
// fields counts too.
const std::string kParameter = "#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=1#PRP=#ENP=1#DBG=F#";
const std::string kSaved = "#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=1#PRP=#ENP=1#DBG=F#SWPCV=1#";
// Another server's entries, which the package must keep byte for byte.
const std::string kForeignEntries = "# kept as it is\n[progid other.server]\nclass={11111111-2222-3333-4444-555555555555}\n";
// Searched for in each dependency with case ignored. The names are prefixes after an optional
// "lib", so "libqt6widgets6" and "libx11-6" match while "libc6" and "libsnmp40" do not. Any
// package whose name merely begins with one of them matches as well, "libglib2.0-0" through
// "libgl" for example.
const std::regex kToolkit(R"(\b(lib)?(qt6?|x11|xcb|gl|glx|egl|opengl|icu|fontconfig|freetype|wayland)[-a-z0-9]*)",
                          std::regex::icase);

// Runs the command through the shell and strips the trailing newlines, so the result can be put
// into a file name. The exit code is not looked at: a command that prints nothing gives an empty
// string.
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
  // A variable that is set but empty counts as unset, so the folder compiled in is used.
  const char* env = std::getenv("QUORVEL_PACKAGE_DIR");
  const fs::path dir = env != nullptr && *env != '\0' ? fs::path(env) : fs::path(QUORVEL_PACKAGE_DIR);
  const std::string arch = lineOf("dpkg --print-architecture");
  // The version macro is a string literal and joins its neighbours at compile time; on a 64-bit PC
  // the name comes out as quorvel_<version>_amd64.deb. The names must match those on disk exactly,
  // so packages of another version or architecture count as missing.
  Packages p{dir / ("quorvel_" QUORVEL_VERSION_TEXT "_" + arch + ".deb"),
             dir / ("quorvel-dialog_" QUORVEL_VERSION_TEXT "_" + arch + ".deb")};
  for (const fs::path& deb : {p.quorvel, p.dialog}) {
    // Both packages are needed. The first one missing ends the search, and only that one is named
    // in why.
    if (!fs::exists(deb)) {
      why = deb.string() + " is missing: run scripts/package " + dir.string() + " first (scripts/test does)";
      return std::nullopt;
    }
  }
  return p;
}

// A macro and not a function, because FAIL and GTEST_SKIP return from the function they stand in,
// which has to be the test itself. Missing packages fail the run in CI and skip the test
// elsewhere. It declares why_ and p in the test's scope, so it can be used once per scope.
#define REQUIRE_PACKAGES(p)                                  \
  std::string why_;                                          \
  const std::optional<Packages> p = packages(why_);          \
  if (!p) {                                                  \
    if (test::inCi()) FAIL() << why_;                        \
    GTEST_SKIP() << why_;                                    \
  }

// Reads one control field with dpkg-deb. The check is an EXPECT because an ASSERT can only stand
// in a function returning void; after a failure the caller goes on with whatever was printed.
std::string field(const fs::path& deb, const char* name) {
  const test::ToolResult r = test::runTool({"/usr/bin/dpkg-deb", "-f", deb.string(), name});
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  std::string out = r.output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Splits a Depends field at its commas and drops the leading blanks: "libc6 (>= 2.34), libsnmp40"
// gives "libc6 (>= 2.34)" and "libsnmp40". Version limits stay in the entry, and alternatives
// joined by "|" stay one entry.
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
  // True when an entry starts with the name. The callers end the name with a space, so "libc6 " is
  // not met by "libc6-dev", and the entry must carry a version limit after the name.
  const auto names = [](const std::vector<std::string>& deps, const char* name) {
    return std::any_of(deps.begin(), deps.end(), [&](const std::string& d) { return d.rfind(name, 0) == 0; });
  };
  EXPECT_TRUE(names(check, "libsnmp40 ") && names(check, "libc6 ")) << "computed by dpkg-shlibdeps";
  for (const std::string& d : check) EXPECT_FALSE(std::regex_search(d, kToolkit)) << d;

  const std::vector<std::string> dialog = dependencies(field(p->dialog, "Depends"));
  // The whole entry is compared, so a looser relation such as ">=" fails: the dialog has to be
  // tied to exactly this version of the check.
  EXPECT_NE(std::find(dialog.begin(), dialog.end(), "quorvel (= " QUORVEL_VERSION_TEXT ")"), dialog.end());
  EXPECT_TRUE(names(dialog, "libqt6widgets6 "));
}

TEST(Packages, LintianFindsNoError) {
  REQUIRE_PACKAGES(p);
  QUORVEL_REQUIRE_PROGRAM("/usr/bin/lintian");
  // Only tags of error level make lintian exit with a failure; warnings do not. A display limit of
  // 0 lifts the cap on repeated tags, so a failure prints them all.
  const test::ToolResult r = test::runTool(
      {"/usr/bin/lintian", "--fail-on", "error", "--tag-display-limit", "0", p->quorvel.string(), p->dialog.string()},
      std::chrono::seconds(240));
  EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
  EXPECT_EQ(r.output.find("E: "), std::string::npos) << r.output;
}

// A root of the test's own: packages unpacked into it, their control files beside it.
class Root {
 public:
  // Keeps a reference to the scratch folder, which therefore has to outlive this object.
  explicit Root(const ScratchDir& dir) : dir_(dir), root_(dir / "root") { fs::create_directories(root_); }

  const fs::path& path() const { return root_; }
  // The leading slash has to go: joining a path with an absolute one discards the left side, and
  // "/etc/quorvel" would then mean the machine's own folder instead of the one in the root.
  fs::path operator/(const std::string& inside) const { return root_ / fs::path(inside).relative_path(); }

  // May be called again for the same package; its files are then listed twice, which removeFiles
  // tolerates. A failed ASSERT leaves only this function, not the test that called it.
  void unpack(const fs::path& deb, const std::string& name) {
    ASSERT_EQ(test::runTool({"/usr/bin/dpkg-deb", "-x", deb.string(), root_.string()}).exitCode, 0);
    ASSERT_EQ(test::runTool({"/usr/bin/dpkg-deb", "-e", deb.string(), control(name).string()}).exitCode, 0);
    const test::ToolResult listed = test::runTool({"/usr/bin/dpkg-deb", "-c", deb.string()});
    std::istringstream in(listed.output);
    for (std::string line; std::getline(in, line);) {
      // A listing line ends in the packaged path, as in "... ./usr/bin/quorvel-host". Skipping the
      // blank and the dot stores "/usr/bin/quorvel-host"; folders keep their closing slash.
      const size_t dot = line.find(" ./");
      if (dot != std::string::npos) files_[name].push_back(line.substr(dot + 2));
    }
  }

  // What dpkg does on removal: the package's files go, folders left empty go too.
  void removeFiles(const std::string& name) {
    std::vector<std::string> listed = files_[name];
    // A folder is a prefix of what lies in it, so descending order puts "/usr/bin/x" before
    // "/usr/bin/". Each folder is thus looked at after its contents are gone.
    std::sort(listed.rbegin(), listed.rend());  // deepest first
    for (const std::string& file : listed) {
      const fs::path p = *this / file;
      std::error_code ignored;
      // The status is taken without following links, so a link to a folder is removed as a link. A
      // folder that still holds something, from another package or made by a script, stays.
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

  // The maintainer script as dpkg runs it for a root other than /, with that root's database.
  HostRun script(const std::string& name, const std::string& script, const std::string& argument) const {
    return HostProcess("/bin/sh", {(control(name) / script).string(), argument},
                       {{"DPKG_ROOT", root_.string()},
                        {"DPKG_ADMINDIR", (root_ / "var/lib/dpkg").string()},
                        {"DPKG_MAINTSCRIPT_PACKAGE", name},
                        {"DPKG_MAINTSCRIPT_NAME", script}},
                       dir_.path(), name + "." + script)
        .wait();
  }

  // Finds a packaged file by the end of its path, for files whose folder depends on the
  // architecture. The result starts with a slash and is relative to the root; it is empty when
  // nothing matches. Starting the argument with a slash makes it match whole path components.
  std::string file(const std::string& packaged) const {
    for (const auto& [name, listed] : files_)
      for (const std::string& f : listed)
        if (f.size() >= packaged.size() && f.compare(f.size() - packaged.size(), packaged.size(), packaged) == 0)
          return f;
    return {};
  }

 private:
  // Beside the root and one folder per package, so the control files never mix with the unpacked
  // ones.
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

  // The monitoring plugin from the root, as an engine runs it: it links the check, so it maps
  // neither the library nor a toolkit.
  const fs::path pluginState = dir / "plugin-state";
  const HostRun plugin = HostProcess((root / root.file("/check_quorvel")).string(),
                                     {"-H", "127.0.0.1", "-p", std::to_string(agent.port()), "--state", pluginState.string()},
                                     {{"QUORVEL_REGISTRY", registry.string()}, {"LD_DEBUG", "libs"}}, dir.path(), "plugin")
                             .wait();
  EXPECT_EQ(plugin.exitCode, 0) << plugin.out;
  EXPECT_EQ(plugin.out.rfind("PORTS OK - 4 interfaces | ", 0), 0u) << plugin.out;
  EXPECT_EQ(plugin.err.find("libquorvel"), std::string::npos) << plugin.err;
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

// The engines' packages make the user nagios, which Icinga 2 and Nagios run their checks as.
const char* const kEnginePackages[] = {"icinga2-common", "nagios4-common"};

// "user:group mode" of a path, by the names this process sees; "missing" when there is none.
std::string ownerOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  const passwd* user = ::getpwuid(st.st_uid);
  const group* grp = ::getgrgid(st.st_gid);
  std::ostringstream out;
  out << (user != nullptr ? user->pw_name : std::to_string(st.st_uid)) << ':'
      << (grp != nullptr ? grp->gr_name : std::to_string(st.st_gid)) << ' ' << std::oct << (st.st_mode & 07777);
  return out.str();
}

// A bind mount in this process's own mount namespace, undone with the object.
class BindMount {
 public:
  BindMount(const fs::path& from, const fs::path& onto) : onto_(onto) {
    mounted_ = ::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~BindMount() {
    if (mounted_) ::umount2(onto_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path onto_;
  bool mounted_ = false;
  std::string error_;
};

// A root of the test's own with a dpkg database of its own. dpkg installs into it and runs the
// maintainer scripts outside it with DPKG_ROOT, as for a root without a shell of its own.
class DpkgRoot {
 public:
  explicit DpkgRoot(fs::path path) : root_(std::move(path)) {
    for (const char* folder : {"info", "updates", "triggers"}) fs::create_directories(root_ / "var/lib/dpkg" / folder);
    writeFile(root_ / "var/lib/dpkg/status", "");
    writeFile(root_ / "var/lib/dpkg/available", "");
  }

  const fs::path& path() const { return root_; }
  fs::path state() const { return root_ / "var/lib/quorvel"; }

  test::ToolResult dpkg(const std::vector<std::string>& args) const {
    test::ChildOptions o;
    o.argv = {"/usr/bin/dpkg", "--root=" + root_.string(), "--force-script-chrootless",
              "--log=" + (root_ / "dpkg.log").string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.environment = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"DPKG_ROOT", std::nullopt},
                     {"DPKG_ADMINDIR", std::nullopt}, {"DEBIAN_FRONTEND", "noninteractive"}};
    return test::runCaptured(std::move(o), std::chrono::seconds(120));
  }

 private:
  fs::path root_;
};

// Builds DIR/NAME.deb: its control fields, a postinst when given, and the folders it ships.
fs::path buildPackage(const fs::path& dir, const std::string& name, const std::string& fields,
                      const std::string& postinst, const std::vector<std::string>& folders) {
  const fs::path tree = dir / ("tree-" + name);
  fs::create_directories(tree / "DEBIAN");
  writeFile(tree / "DEBIAN/control", "Package: " + name + "\n" + fields +
                                         "Maintainer: quorvel tests <tests@example.org>\n"
                                         "Description: stand-in of the quorvel package tests\n .\n");
  if (!postinst.empty()) {
    writeFile(tree / "DEBIAN/postinst", postinst);
    fs::permissions(tree / "DEBIAN/postinst", fs::perms(0755));
  }
  for (const std::string& folder : folders) fs::create_directories(tree / fs::path(folder).relative_path());
  const fs::path deb = dir / (name + ".deb");
  const test::ToolResult built = test::runTool({"/usr/bin/dpkg-deb", "--root-owner-group", "-b", tree.string(), deb.string()});
  EXPECT_EQ(built.exitCode, 0) << built.output << built.errors;
  return deb;
}

std::string installedVersion(const std::string& package) {
  const test::ToolResult r = test::runTool({"/usr/bin/dpkg-query", "-W", "-f", "${Version}", package});
  return r.exitCode == 0 ? r.output : std::string();
}

// quorvel and an engine's package installed by dpkg in either order, into roots of the test's own,
// in a mount namespace whose /etc/passwd and /etc/group are copies: without nagios until a
// stand-in of the engine's package makes that user, as the machine's package does in its postinst.
class PackagesInOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    packages_ = packages(why);
    if (packages_ && ::geteuid() != 0) why = "dpkg --root and a mount namespace of the test's own need root";
    const passwd* nagios = ::getpwnam("nagios");
    const group* nagiosGroup = ::getgrnam("nagios");
    if (why.empty() && (nagios == nullptr || nagiosGroup == nullptr))
      why = "no user nagios: scripts/setup installs Icinga 2 and Nagios, whose packages make it";
    for (const char* engine : kEnginePackages)
      if (why.empty() && installedVersion(engine).empty()) why = std::string(engine) + " is not installed (scripts/setup)";
    if (!why.empty()) {
      if (test::inCi()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    nagiosUser_ = lineOf("getent passwd nagios");
    nagiosGroup_ = lineOf("getent group nagios");
    const std::string depends = field(packages_->quorvel, "Depends");
    for (const char* engine : kEnginePackages) engines_[engine] = enginePackage(engine);
    libraries_ = librariesPackage(depends);

    // From here on mounts are this process's alone, and vanish with it.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    withoutNagios();
    for (const char* db : {"passwd", "group"}) {
      mounts_.push_back(std::make_unique<BindMount>(dir_ / db, fs::path("/etc") / db));
      ASSERT_TRUE(mounts_.back()->mounted()) << db << ": " << mounts_.back()->error();
    }
    ASSERT_EQ(::getpwnam("nagios"), nullptr);
  }

  // The machine's user and group databases, less nagios (once mounted, rewritten in place).
  void withoutNagios() {
    for (const char* db : {"passwd", "group"}) {
      std::istringstream in(readFile(fs::path("/etc") / db));
      std::string kept;
      for (std::string line; std::getline(in, line);)
        if (line.rfind("nagios:", 0) != 0) kept += line + "\n";
      writeFile(dir_ / db, kept);
    }
  }

  // A package that ships the folders the machine's ENGINE lists and, as ENGINE's own postinst,
  // makes the user nagios when configured (with the machine's ids).
  fs::path enginePackage(const std::string& engine) {
    const std::string postinst = readFile(lineOf("dpkg-query --control-path " + engine + " postinst"));
    EXPECT_NE(postinst.find("adduser --system --group"), std::string::npos) << engine << " makes no user";
    EXPECT_NE(postinst.find(" nagios"), std::string::npos) << engine << " makes no user nagios";
    std::vector<std::string> folders;
    std::istringstream listed(test::runTool({"/usr/bin/dpkg-query", "-L", engine}).output);
    for (std::string path; std::getline(listed, path);)
      if (path.size() > 1 && path[0] == '/' && fs::is_directory(fs::symlink_status(path))) folders.push_back(path);
    EXPECT_FALSE(folders.empty()) << engine;
    return buildPackage(dir_.path(), engine, "Version: " + installedVersion(engine) + "\nArchitecture: all\n",
                        "#!/bin/sh\nset -e\nif [ \"$1\" = configure ] && ! getent passwd nagios >/dev/null; then\n"
                        "  echo '" + nagiosUser_ + "' >> /etc/passwd\n  echo '" + nagiosGroup_ + "' >> /etc/group\nfi\n",
                        folders);
  }

  // What quorvel depends on, provided at the versions the machine has: the root needs no libraries
  // of its own, the scripts run outside it.
  fs::path librariesPackage(const std::string& depends) {
    std::string provides;
    for (std::string d : dependencies(depends)) {
      d = d.substr(0, d.find_first_of(" |:"));
      provides += (provides.empty() ? "" : ", ") + d + " (= " + installedVersion(d) + ")";
    }
    return buildPackage(dir_.path(), "machine-libraries", "Version: 1\nArchitecture: all\nProvides: " + provides + "\n", "", {});
  }

  void install(const DpkgRoot& root, const std::vector<fs::path>& debs, const std::string& expect = "") {
    std::vector<std::string> args{"-i"};
    for (const fs::path& deb : debs) args.push_back(deb.string());
    const test::ToolResult r = root.dpkg(args);
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    if (!expect.empty()) {
      EXPECT_NE(r.output.find(expect), std::string::npos) << r.output << r.errors;
    }
  }

  void installQuorvel(const DpkgRoot& root) { install(root, {libraries_, packages_->quorvel}); }
  void installEngine(const DpkgRoot& root, const std::string& engine, bool triggers) {
    install(root, {engines_.at(engine)}, triggers ? "Processing triggers for quorvel (" QUORVEL_VERSION_TEXT ")" : "");
  }

  // check_quorvel from the root as an engine runs it: as nagios, without HOME, its state in the
  // default folder /var/lib/quorvel (the root's, mounted over the machine's /var/lib for the run).
  HostRun checkAsNagios(const DpkgRoot& root) {
    reliability::FakeSwitch agent("1213");
    const passwd* nagios = ::getpwnam("nagios");
    if (nagios == nullptr) return {};
    const BindMount varLib(root.path() / "var/lib", "/var/lib");
    EXPECT_TRUE(varLib.mounted()) << varLib.error();
    return HostProcess((root.path() / "usr/lib/nagios/plugins/check_quorvel").string(),
                       {"-H", "127.0.0.1", "-p", std::to_string(agent.port()), "--state-id", "h1!s1"},
                       {{"HOME", ""}, {"XDG_STATE_HOME", ""},
                        {"QUORVEL_REGISTRY", (root.path() / "etc/quorvel/registry").string()}},
                       dir_.path(), "check", test::RunAs{nagios->pw_uid, nagios->pw_gid})
        .wait();
  }

  // Others must reach the roots: check_quorvel runs from there as nagios.
  ScratchDir dir_{"packages", true};
  std::optional<Packages> packages_;
  std::string nagiosUser_;
  std::string nagiosGroup_;
  std::map<std::string, fs::path> engines_;
  fs::path libraries_;
  std::vector<std::unique_ptr<BindMount>> mounts_;
};

// Installing quorvel before the engine left the state folder root's, and every check as nagios
// UNKNOWN "no state folder". Now the engine's package triggers quorvel, which gives it the folder.
TEST_F(PackagesInOrder, TheStateFolderIsTheEnginesUsersWhicheverComesFirst) {
  enum class Order { EngineFirst, EngineLater, EngineLaterAsAptInstalls };
  const std::pair<Order, const char*> orders[] = {{Order::EngineFirst, "first"},
                                                  {Order::EngineLater, "later (dpkg -i)"},
                                                  {Order::EngineLaterAsAptInstalls, "later, as apt runs dpkg"}};
  for (const char* engine : kEnginePackages) {
    for (const auto& [order, name] : orders) {
      SCOPED_TRACE(std::string(engine) + " " + name);
      withoutNagios();
      const DpkgRoot root(dir_ / (std::string(engine) + "-" + std::to_string(static_cast<int>(order))));
      if (order == Order::EngineFirst) {
        installEngine(root, engine, false);
        ASSERT_NE(::getpwnam("nagios"), nullptr) << "the engine's package made the user";
        installQuorvel(root);
      } else {
        installQuorvel(root);
        EXPECT_EQ(ownerOf(root.state()), "root:root 750") << "no engine, no user nagios yet";
        if (order == Order::EngineLater) {
          installEngine(root, engine, true);
        } else {
          // apt unpacks and configures without triggers, then has dpkg process the pending ones.
          for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
                   {"--no-triggers", "--unpack", engines_.at(engine).string()},
                   {"--no-triggers", "--configure", engine},
                   {"--configure", "--pending"}}) {
            const test::ToolResult r = root.dpkg(step);
            EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
          }
        }
      }
      // 0750: neither group nor others may write, so a check as root trusts nagios's folder.
      EXPECT_EQ(ownerOf(root.state()), "nagios:nagios 750");

      const HostRun checked = checkAsNagios(root);
      EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
      EXPECT_EQ(checked.out.rfind("PORTS OK - 4 interfaces | ", 0), 0u) << checked.out << checked.err;
      bool kept = false;  // the state file, beside its lock file
      for (const fs::directory_entry& e : fs::directory_iterator(root.state())) {
        EXPECT_EQ(ownerOf(e.path()).rfind("nagios:", 0), 0u) << e.path();
        kept = kept || e.path().extension() != ".lock";
      }
      EXPECT_TRUE(kept) << "the check kept its state in the package's folder";
    }
  }
}

// The administrator's say over the folder: a dpkg-statoverride is applied, and a folder they
// changed by hand is left as it is, when the engine comes or comes again and when quorvel is
// installed again.
TEST_F(PackagesInOrder, AnAdministratorsStateFolderStaysTheirs) {
  struct Case {
    const char* what;
    bool afterEngine;  // changed once nagios has the folder
    std::vector<std::string> change;
    const char* expected;
  };
  const Case cases[] = {
      {"a dpkg-statoverride", false, {"dpkg-statoverride", "--add", "root", "adm", "0710"}, "root:adm 710"},
      {"a mode of their own", false, {"chmod", "0700"}, "root:root 700"},
      {"another account's folder", false, {"chown", "daemon:daemon"}, "daemon:daemon 750"},
      {"nagios's folder made tighter", true, {"chmod", "0700"}, "nagios:nagios 700"},
  };
  const std::string engine = kEnginePackages[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    withoutNagios();
    const DpkgRoot root(dir_ / c.what);
    installQuorvel(root);
    if (c.afterEngine) installEngine(root, engine, true);
    std::vector<std::string> change = c.change;
    if (change[0] == "dpkg-statoverride") {
      change.insert(change.begin() + 1, "--root=" + root.path().string());
      change.push_back("/var/lib/quorvel");  // not applied until quorvel applies it
    } else {
      change.push_back(root.state().string());
    }
    change[0] = lineOf("command -v " + change[0]);
    const test::ToolResult changed = test::runTool(change);
    ASSERT_EQ(changed.exitCode, 0) << changed.output << changed.errors;

    installEngine(root, engine, true);
    EXPECT_EQ(ownerOf(root.state()), c.expected) << "when the engine came";
    installEngine(root, engine, true);
    installQuorvel(root);
    EXPECT_EQ(ownerOf(root.state()), c.expected) << "when both were installed again";

    if (change[0].find("dpkg-statoverride") != std::string::npos) {
      // The override outlives a purge, and a new folder is made as it says.
      const test::ToolResult purged = root.dpkg({"--purge", "quorvel"});
      EXPECT_EQ(purged.exitCode, 0) << purged.output << purged.errors;
      EXPECT_EQ(ownerOf(root.state()), "missing");
      installQuorvel(root);
      EXPECT_EQ(ownerOf(root.state()), c.expected) << "made again after a purge";
    }
  }
}

}  // namespace
}  // namespace quorvel::testing
