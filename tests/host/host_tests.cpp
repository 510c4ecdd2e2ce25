// quorvel-host and check_quorvel without an agent: command lines, registration, exit 3, the state
// file's rules (whose it may be among them), the display probe, the watchdog and core dumps.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "free_account.h"
#include "host_runner.h"

namespace quorvel::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fails at step 130 (the password does not decode), before any poll.
const std::string kUndecodable = "#PTYPE=ALL#ITNP=F#SVER=v2#COMS=hidden-community#IRG=ALL#USR=J\xfcrgen#PWD=====#";

// Gives each test a scratch folder and, in it, a registry file where the library is already
// registered. The tests start the built programs as child processes: run() starts quorvel-host,
// check() its check command against this registry, and plugin() check_quorvel. All three helpers
// pass through env(), which pins the variables that would otherwise leak in from the machine. A
// run is judged by its exit code, its two output streams and the files it leaves behind.
class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registers through the host program itself, not by writing the file by hand. The fatal
    // assertion matters: when SetUp fails this way, GoogleTest skips the test body, so no test
    // runs against an empty registry.
    const HostRun r = run({"register", "--registry", registry.string(), QUORVEL_LIBRARY_PATH});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    // emplace() leaves a key alone that is already there, so values a test passes in win over
    // these defaults. The empty value makes HostProcess remove the variable, which keeps a
    // registry set on the machine away from the child.
    extra.emplace("QUORVEL_REGISTRY", "");
    extra.emplace("QUORVEL_TRACE", (dir / "trace").string());
    // Keeps a poll that gets no answer down to about a second; a test that needs another value
    // passes its own.
    extra.emplace("QUORVEL_SNMP_TIMEOUT", "1");
    extra.emplace("QUORVEL_SNMP_PORT", "9");  // nothing answers there
    return extra;
  }
  HostRun run(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
    // The output goes to run.out and run.err in the scratch folder, truncated by each run. That is
    // enough for runs one after another, as runHost waits and reads both files before it returns.
    return runHost(args, env(std::move(extra)), dir.path());
  }
  HostRun check(const fs::path& state, std::vector<std::string> extra = {}, std::map<std::string, std::string> e = {}) {
    // The extra options go between the state and the address, so the address stays last:
    // {"--trace"} gives check --registry R --state S --trace 127.0.0.1.
    std::vector<std::string> args{"check", "--registry", registry.string(), "--state", state.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("127.0.0.1");
    return run(args, std::move(e));
  }
  HostRun plugin(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
    // Must come before env(): once the key is present, env() does not replace it with the empty
    // value that would remove it. A test's own QUORVEL_REGISTRY in `extra` is there earlier still
    // and beats both.
    extra.emplace("QUORVEL_REGISTRY", registry.string());
    return runPlugin(args, env(std::move(extra)), dir.path());
  }

  // Declared before registry, whose initializer uses it: members are built in the order of their
  // declaration.
  ScratchDir dir;
  fs::path registry = dir / "registry";
};

TEST_F(Host, EveryCommandHasHelp) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--help"}, "usage: quorvel-host COMMAND"},
      {{"register", "--help"}, "usage: quorvel-host register [--registry FILE | --system] LIBRARY"},
      {{"unregister", "--help"}, "quorvel-host unregister [--registry FILE | --system] LIBRARY"},
      {{"check", "--help"},
       "usage: quorvel-host check [--registry FILE] --state FILE [--timeout SECONDS] [--port PORT] [--trace] ADDRESS"},
      {{"configure", "--help"},
       "usage: quorvel-host configure [--registry FILE] --state FILE [--timeout SECONDS] [SETTINGS] [ADDRESS]"},
      {{"reset", "--help"}, "usage: quorvel-host reset --state FILE"},
  };
  for (const auto& [args, usage] : cases) {
    const HostRun r = run(args);
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_NE(r.out.find(usage), std::string::npos) << r.out;
  }
}

TEST_F(Host, UsageErrorsExitWithTheirCommandsFailureCode) {
  const fs::path s = dir / "s";
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{}, 3},
      {{"frobnicate"}, 3},
      {{"check", "127.0.0.1"}, 3},                                     // no --state
      {{"check", "--state", "", "127.0.0.1"}, 3},                      // an empty name is no file
      {{"check", "--state=", "127.0.0.1"}, 3},
      {{"check", "--state", s.string()}, 3},                           // no address
      {{"check", "--state", s.string(), "--timeout", "x", "a"}, 3},
      {{"check", "--state", s.string(), "--timeout", "0", "a"}, 3},    // no time at all
      {{"check", "--state", s.string(), "--port", "0", "a"}, 3},
      {{"check", "--state", s.string(), "--port=65536", "a"}, 3},
      {{"check", "--state", s.string(), "--colour", "a"}, 3},
      {{"configure", "--state", s.string(), "-C", "secret"}, 3},       // secrets never on its command line
      {{"configure", "--state", s.string(), "-P", "3"}, 3},            // no user
      {{"configure", "--state", "", "--reset"}, 3},
      {{"reset"}, 3},
      {{"register"}, 1},
      {{"unregister", "a", "b"}, 1},
      {{"register", "--system", "--registry", "r", "lib.so"}, 1},
  };
  for (const auto& [args, code] : cases) {
    const HostRun r = run(args);
    EXPECT_EQ(r.exitCode, code) << (args.empty() ? "" : args.back());
    EXPECT_NE(r.err.find("usage: quorvel-host"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(s));
}

TEST_F(Host, RegistrationFollowsTheRegistryOptionOrTheEnvironment) {
  // SetUp made this registry. The entry holds the canonical path, so the expected value is
  // resolved the same way; a build path with a symbolic link or ".." in it would not match
  // otherwise.
  EXPECT_NE(readFile(registry).find("library=" + fs::canonical(QUORVEL_LIBRARY_PATH).string()), std::string::npos);
  const fs::path other = dir / "other-registry";
  // No --registry here: the variable given by the test replaces the empty default of env() and
  // chooses the file.
  HostRun r = run({"register", QUORVEL_LIBRARY_PATH}, {{"QUORVEL_REGISTRY", other.string()}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Both ways of naming the registry must write the same bytes for the same library.
  EXPECT_EQ(readFile(other), readFile(registry));
  r = run({"unregister", QUORVEL_LIBRARY_PATH}, {{"QUORVEL_REGISTRY", other.string()}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Unregistering the single entry removes the registry file itself and does not leave an empty
  // one.
  EXPECT_FALSE(fs::exists(other));
  r = run({"register", "--registry", registry.string(), (dir / "missing.so").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("missing.so"), std::string::npos);
}

TEST_F(Host, ACheckWithoutRegistrationExitsThreeAndLeavesTheState) {
  const fs::path state = dir / "state";
  writeFile(state, kUndecodable);
  // The registry named here does not exist. The missing registration is what gets reported,
  // although "x" is not a usable address either and the state would fail at step 130.
  const HostRun r = run({"check", "--registry", (dir / "empty-registry").string(), "--state", state.string(), "x"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("quorvel.duvozeviz is not registered"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(state), kUndecodable);
}

// A registry that cannot be read (here a link to itself, which root cannot read either) is named
// once, after where the class was looked for and how to register it.
TEST_F(Host, ARegistryThatCannotBeReadIsNamedOnceBesideWhereTheClassWasLookedFor) {
  const fs::path state = dir / "state";
  writeFile(state, kUndecodable);
  const fs::path loop = dir / "loop-registry";
  fs::create_symlink(loop.filename(), loop);
  const HostRun r = run({"check", "--registry", loop.string(), "--state", state.string(), "x"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err, "quorvel-host: quorvel.duvozeviz is not registered in " + loop.string() +
                       " (run: quorvel-host register LIBRARY, or for every user and daemon: quorvel-host register "
                       "--system LIBRARY); cannot read the registry " + loop.string() +
                       ": Too many levels of symbolic links\n");
  EXPECT_EQ(readFile(state), kUndecodable);
}

// A failed check leaves the file byte for byte: its line end, its Windows-1252 letters, its mode.
TEST_F(Host, AFailureTextExitsThreeAndLeavesTheStateByteForByte) {
  const fs::path state = dir / "state";
  // The trailing line end is part of the test: decoding a state drops one line end, so a check
  // that wrote its decoded text back would lose it. The mode set below differs from the 0600 that
  // configure gives a new file, so replacing the file would show as well.
  writeFile(state, kUndecodable + "\n");
  ::chmod(state.c_str(), 0644);
  const HostRun r = check(state, {"--trace"});
  EXPECT_EQ(r.exitCode, 3);
  // Compared as a whole: with --trace on, the trace goes to standard error, and standard output
  // still holds nothing but the failure text.
  EXPECT_EQ(r.out, "ERR: Invalid procedure call or argument (5) at 130\n");
  EXPECT_NE(r.err.find("reset = FALSE\nERROR ERR: Invalid procedure call or argument (5) at 130\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(readFile(state), kUndecodable + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Nothing of the state's secrets is shown.
  EXPECT_EQ((r.out + r.err).find("hidden-community"), std::string::npos);
}

TEST_F(Host, AMissingOrEmptyStateIsNotConfigured) {
  const fs::path missing = dir / "never-written";
  // The manager appends a line here for each Discover and Walk; no line, no request.
  const fs::path requests = dir / "requests";
  HostRun r = check(missing, {"--timeout", "1"}, {{"QUORVEL_SNMP_REQUEST_REPORT", requests.string()}});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("not configured: " + missing.string() + " does not exist"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("quorvel-host configure --state"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(requests)) << "no SNMP request was made";
  EXPECT_FALSE(fs::exists(missing));
  const fs::path empty = dir / "empty";
  writeFile(empty, "\n");
  r = check(empty);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("not configured: " + empty.string() + " is empty"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(empty), "\n");
}

// Only a regular file is a state file; nothing else is opened, and nothing hangs.
TEST_F(Host, StatePathsThatAreNotFilesAreRefused) {
  // Opening a FIFO for reading normally blocks until a writer appears, so the kind of file has to
  // be known before a plain open.
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path device = dir / "device";
  // Reading /dev/zero never reaches an end. The link is refused as a link, whatever it points to.
  fs::create_symlink("/dev/zero", device);
  const fs::path regular = dir / "regular";
  writeFile(regular, kUndecodable);
  const fs::path link = dir / "link";
  // Even a link to a good state file is refused; the message asks for the file's own name.
  fs::create_symlink(regular, link);
  const fs::path folder = dir / "folder";
  fs::create_directory(folder);
  const fs::path big = dir / "big";
  // The prefix has 11 bytes and the filler 16777216, so the file is 11 bytes over 16 MiB.
  writeFile(big, "#PTYPE=ALL#" + std::string(16 * 1024 * 1024, 'x'));
  const fs::path lockedByLink = dir / "lock-link";
  writeFile(lockedByLink, kUndecodable);
  // The lock file is the state's name plus ".lock". This link dangles on purpose: an open that
  // follows it with O_CREAT would create "elsewhere", which the last line of the test rules out.
  fs::create_symlink(dir / "elsewhere", lockedByLink.string() + ".lock");
  const fs::path lockedByFifo = dir / "lock-fifo";
  // The state itself does not exist here, yet the lock file is what the message names: it is
  // examined before the missing state would be reported.
  ASSERT_EQ(::mkfifo((lockedByFifo.string() + ".lock").c_str(), 0600), 0);
  const std::pair<fs::path, std::string> cases[] = {
      {fifo, "the state file " + fifo.string() + " is a FIFO, not a regular file"},
      {device, "the state file " + device.string() + " is a symbolic link, not a regular file (name the file"},
      {link, "is a symbolic link, not a regular file"},
      {folder, "is a folder, not a regular file"},
      {big, "is larger than 16 MiB"},
      {lockedByLink, "the lock file " + lockedByLink.string() + ".lock is a symbolic link"},
      {lockedByFifo, "the lock file " + lockedByFifo.string() + ".lock is a FIFO"},
  };
  for (const auto& [state, message] : cases) {
    SCOPED_TRACE(state.filename().string());
    HostProcess p({"check", "--registry", registry.string(), "--state", state.string(), "127.0.0.1"}, env(),
                  dir.path(), "refused");
    // This is why HostProcess is used directly and not run(): after 10 s the child is killed and
    // the exit code is -1, so a hang becomes a failed expectation and not a stuck test run.
    const HostRun r = p.wait(10s);  // a FIFO once held the check for ever
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(readFile(regular), kUndecodable);
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

// The library a registry names is checked before the loader maps it, and loaded through the
// descriptor that was checked: what is not a whole shared object is an activation failure with
// the reason, for registration and for quorvel-host's check alike, never a crash (a file cut short faulted
// in the loader) nor a hang (a FIFO held it in open()). check_quorvel loads no library at all.
TEST_F(Host, ALibraryThatIsNotAWholeSharedObjectIsRefusedWithTheReason) {
  const fs::path library = dir / "libquorvel.so";
  const fs::path state = dir / "state";
  writeFile(state, kUndecodable);
  const std::string built = readFile(QUORVEL_LIBRARY_PATH);
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { writeFile(library, built.substr(0, 4096)); },
       "cut short at 4096 bytes: a loadable segment ends at byte "},
      {[&] { ASSERT_EQ(::mkfifo(library.c_str(), 0600), 0); }, "not a regular file but a FIFO"},
      {[&] { writeFile(library, ""); }, "an empty file, not a shared object"},
      {[&] { writeFile(library, "not a library\n"); }, "not an ELF file"},
      {[&] { fs::create_directory(library); }, "not a regular file but a folder"},
      {[&] { fs::create_symlink("/dev/zero", library); }, "not a regular file but a character device"},
  };
  const fs::path own = dir / "own-registry";
  for (const auto& [make, why] : cases) {
    SCOPED_TRACE(why);
    fs::remove_all(library);
    fs::copy_file(QUORVEL_LIBRARY_PATH, library);
    ASSERT_EQ(run({"register", "--registry", own.string(), library.string()}).exitCode, 0);
    fs::remove(library);
    make();
    const std::string refused = "quorvel-host: cannot load " + library.string() + ": " + why;
    HostRun r = run({"register", "--registry", (dir / "other-registry").string(), library.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(startsWith(r.err, refused));
    r = run({"check", "--registry", own.string(), "--state", state.string(), "127.0.0.1"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(startsWith(r.err, refused));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(readFile(state), kUndecodable);
  EXPECT_FALSE(fs::exists(dir / "other-registry"));
}

TEST_F(Host, AMalformedSnmpSettingIsAFailureNamingIt) {
  const fs::path state = dir / "state";
  const std::string configured = "#PTYPE=ALL#ITNP=F#SVER=v2#RPS=T#COMS=public#IRG=ALL#SWPCV=1#";
  writeFile(state, configured);
  // Replaces the default "1" of env(). The setting is read when the check polls, so the error
  // comes back as a failure text on standard output, naming the variable, its value and the
  // accepted range.
  const HostRun r = check(state, {}, {{"QUORVEL_SNMP_TIMEOUT", "5s"}});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out,
            "ERR  1040 (Malformed setting QUORVEL_SNMP_TIMEOUT='5s' (expected whole seconds, 1 to 86400)) at line  90"
            "  - SNMPMgr1.ObjValue(i)=  -  i=0\n");
  EXPECT_EQ(readFile(state), configured);
}

TEST_F(Host, ConfigureWithoutADisplaySaysHowToConfigureHeadless) {
  const fs::path state = dir / "state";
  writeFile(state, kUndecodable);
  // Empty values remove a variable from the child, so these cases also hold on a desktop where
  // DISPLAY is set. For "minimal:enable_fonts" the part after the colon is Qt's plugin arguments,
  // and the message names the platform alone.
  const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
       "the dialog cannot be shown: DISPLAY is not set, WAYLAND_DISPLAY is not set"},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, "the dialog cannot be shown: QT_QPA_PLATFORM=offscreen shows no window"},
      {{{"QT_QPA_PLATFORM", "minimal:enable_fonts"}}, "QT_QPA_PLATFORM=minimal shows no window"},
      // Qt would fall back on offscreen when X11 fails: it is taken out of the list.
      {{{"QT_QPA_PLATFORM", "xcb;offscreen"}, {"DISPLAY", ""}}, "the dialog cannot be shown: DISPLAY is not set"},
  };
  for (const auto& [environment, reason] : cases) {
    const HostRun r = run({"configure", "--registry", registry.string(), "--state", state.string(), "127.0.0.1"},
                          environment);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Configure without a display by giving the settings"), std::string::npos) << r.err;
    // A dialog that could not open must not have touched the settings already stored.
    EXPECT_EQ(readFile(state), kUndecodable);
  }
}

TEST_F(Host, ConfigureFromSettingsWritesWhatTheDialogsOkWould) {
  const fs::path state = dir / "state";
  // The passwords come from the environment, as secrets have no option here. The name is given in
  // UTF-8, and a state that does not exist yet is written in UTF-8 too.
  HostRun r = run({"configure", "--state", state.string(), "-P", "3", "-U", "J\xc3\xbcrgen", "-a", "SHA", "-x", "AES",
                   "--range", "1-24", "--type", "6", "--reset", "--include-total"},
                  {{"QUORVEL_AUTHPASSWD", "quorvel-auth-pass"}, {"QUORVEL_PRIVPASSWD", "quorvel-priv-pass"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "configuration saved to " + state.string() + "\n");
  // The options turn into fields: SHA gives AUP=2, AES gives ENP=2, --reset gives RPS=T and
  // --include-total gives ITNP=T. What was not given takes its default, such as COMS=public, and
  // the passwords are stored in Base64.
  EXPECT_EQ(readFile(state),
            "#PTYPE=6#ITNP=T#SVER=v3#RPS=T#COMS=public#IRG=1-24#USR=J\xc3\xbcrgen#PWD=cXVvcnZlbC1hdXRoLXBhc3M=#AUP=2#"
            "PRP=cXVvcnZlbC1wcml2LXBhc3M=#ENP=2#DBG=F#SWPCV=1#");
  struct stat st {};
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  // The file holds secrets, so a new one is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A Windows-1252 state stays Windows-1252 while its characters fit, and becomes UTF-8 when not.
  writeFile(state, kUndecodable);
  // The old state had a user and a password, and the result has neither: configure builds a whole
  // new parameter string from its options and does not merge them into the old one. What it takes
  // over is the encoding, so the two UTF-8 bytes of the last letter become the single byte e9.
  r = run({"configure", "--state", state.string(), "--debug"}, {{"QUORVEL_COMMUNITY", "caf\xc3\xa9"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(state),
            "#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=caf\xe9#IRG=ALL#USR=#PWD=#AUP=1#PRP=#ENP=1#DBG=T#SWPCV=1#");
  // U+0416 has no place in Windows-1252, so the file changes to UTF-8 and the letter is stored as
  // d0 96.
  r = run({"configure", "--state", state.string(), "--debug"}, {{"QUORVEL_COMMUNITY", "\xd0\x96"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(state),
            "#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=\xd0\x96#IRG=ALL#USR=#PWD=#AUP=1#PRP=#ENP=1#DBG=T#SWPCV=1#");
  // The same settings a second time give the same string, and the message says that nothing
  // changed.
  r = run({"configure", "--state", state.string(), "--debug"}, {{"QUORVEL_COMMUNITY", "\xd0\x96"}});
  EXPECT_EQ(r.out, "configuration unchanged\n");
}

TEST_F(Host, ResetDropsOnlyTheRememberedStatus) {
  const fs::path state = dir / "state";
  const std::string configured = "#PTYPE=ALL#USR=J\xfcrgen#SWPCV=1#";
  writeFile(state, configured + "@@pstat=1212#@@PIDX=1-3,7#X=1#");
  HostRun r = run({"reset", "--state", state.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(state), configured + "X=1#");
  r = run({"reset", "--state", state.string()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "nothing remembered in " + state.string() + "\n");
  r = run({"reset", "--state", (dir / "missing").string()});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("not configured"), std::string::npos);
}

// check_quorvel's command line: bad options are UNKNOWN with the reason and a usage line, all
// on standard output (an engine may drop standard error).
TEST_F(Host, PluginUsageErrorsAreUnknownWithAUsageLine) {
  // "#" separates the fields of the parameter string, which is why a community that contains one
  // is refused. That case gives just the start of its message, as startsWith compares a prefix.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "PORTS UNKNOWN - -H/--hostname is required\n"},
      {{"-H", "a", "-t"}, "PORTS UNKNOWN - -t/--timeout needs a value\n"},
      {{"-H", "a", "--frobnicate"}, "PORTS UNKNOWN - unknown option --frobnicate\n"},
      {{"-H", "a", "-P", "3", "-U", "u", "-L", "authPriv", "-A", "quorvel-auth-pass"},
       "PORTS UNKNOWN - -L authPriv needs -X/--privpasswd (or QUORVEL_PRIVPASSWD)\n"},
      {{"-H", "a", "-C", "a#b"}, "PORTS UNKNOWN - -C/--community holds a \"#\""},
      {{"-H", "a", "--state", ""}, "PORTS UNKNOWN - --state needs a file name\n"},
  };
  for (const auto& [args, first] : cases) {
    const HostRun r = plugin(args);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(startsWith(r.out, first));
    EXPECT_NE(r.out.find("\nUsage: check_quorvel -H HOST"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Host, PluginHelpDocumentsEveryOptionAndVersionExitsThree) {
  HostRun r = plugin({"--help"});
  EXPECT_EQ(r.exitCode, 3);
  for (const char* option :
       {"-h, --help", "-V, --version", "-H, --hostname", "-p, --port", "-t, --timeout", "-v, --verbose", "--list",
        "-P, --protocol", "-C, --community", "-U, --secname", "-L, --seclevel", "-a, --authproto", "-A, --authpasswd",
        "-x, --privproto", "-X, --privpasswd", "--range", "--type", "--no-reset", "--reset", "--warning", "--ok-on-up",
        "--state FILE", "--state-dir", "--state-id", "--memory file|result", "--previous TEXT", "QUORVEL_COMMUNITY",
        "QUORVEL_AUTHPASSWD", "QUORVEL_PRIVPASSWD"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  EXPECT_EQ(plugin({"-h"}).out, r.out);
  r = plugin({"-V"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(startsWith(r.out, "check_quorvel 1."));
}

// The wait for the lock that another check of the same state holds ends within the check's time,
// with the lock's name (what fuser or lsof find the other check by); the state stays as it was.
TEST_F(Host, BothHostsEndTheWaitForAnotherChecksLockWithinTheirTime) {
  const fs::path state = dir / "state";
  const std::string lock = state.string() + ".lock";
  HeldLock held(lock);
  HostRun r = plugin({"-H", "127.0.0.1", "-t", "2", "--state", state.string(), "-v"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(startsWith(r.out, "PORTS UNKNOWN - another check of this service holds " + lock +
                                    "\ncheck_quorvel: SNMP v2c to 127.0.0.1:161, 2 s for the whole check\n"))
      << r.out;
  EXPECT_FALSE(fs::exists(state));
  writeFile(state, kUndecodable);
  r = check(state, {"--timeout", "2"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quorvel-host: another check of this service holds " + lock + "\n");
  EXPECT_EQ(readFile(state), kUndecodable);
}

// quorvel-host's --timeout bounds the whole check, whatever the library's SNMP time-out (here a
// switch that never answers, and 60 s an operation).
TEST_F(Host, TheHostsTimeoutEndsACheckOfASilentSwitchAndKeepsTheState) {
  const fs::path state = dir / "state";
  const std::string configured = "#PTYPE=ALL#ITNP=F#SVER=v2#RPS=T#COMS=c#IRG=ALL#USR=#PWD=#AUP=0#PRP=#ENP=0#DBG=F#@@PSTAT=1#";
  writeFile(state, configured);
  const HostRun r = check(state, {"--timeout", "2"}, {{"QUORVEL_SNMP_TIMEOUT", "60"}});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "no answer within 2 s\n");
  EXPECT_EQ(readFile(state), configured);
}

TEST_F(Host, PluginWithoutAStateFolderIsUnknown) {
  if (fs::exists("/var/lib/quorvel")) GTEST_SKIP() << "this machine has /var/lib/quorvel";
  const HostRun r = plugin({"-H", "127.0.0.1"}, {{"HOME", ""}, {"XDG_STATE_HOME", ""}});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out,
            "PORTS UNKNOWN - no state folder: /var/lib/quorvel is not writable and neither XDG_STATE_HOME nor HOME "
            "is set (give --state-dir or --state)\n");
}

// check_quorvel never replaces a state another host keeps (its settings and secrets), nor one
// that a check of other options keeps in the same --state file.
TEST_F(Host, PluginLeavesAStateItDidNotWrite) {
  const fs::path state = dir / "state";
  const std::pair<std::string, std::string> cases[] = {
      {kUndecodable, " holds a parameter string that check_quorvel did not write; it is left as it is (give "
                     "check_quorvel a state file of its own)\n"},
      {"#PTYPE=ALL#IRG=1-12#CHECKID=0123456789abcdef#@@PSTAT=1111#",
       " belongs to a check with other options; remove it to take a new baseline with these options, or give each "
       "check its own --state\n"},
  };
  for (const auto& [kept, why] : cases) {
    writeFile(state, kept);
    const HostRun r = plugin({"-H", "127.0.0.1", "--state", state.string()});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "PORTS UNKNOWN - the state file " + state.string() + why);
    EXPECT_EQ(readFile(state), kept);
  }
}

// The rule of whose a state may be, for a user who is not root: both hosts refuse the folders
// and files of others before they read or write anything, the default folder included. (Root's
// side of the rule is StateTrust's, in the unit tests.)
TEST_F(Host, AnotherUsersFoldersAndFilesAreRefused) {
  QUORVEL_NOBODY_OR_SKIP(nobody);
  const FreeAccount user = freeAccount();
  const std::string who = "uid " + std::to_string(user.uid);
  const std::string nobodyIs = "nobody (uid " + std::to_string(nobody->pw_uid) + ")";
  // A folder anyone can reach, with copies of the programs (the build tree may be private).
  const ScratchDir openDir("others", true);
  const fs::path open = fs::canonical(openDir.path());
  fs::copy_file(QUORVEL_HOST_PATH, open / "quorvel-host");
  fs::copy_file(QUORVEL_PLUGIN_PATH, open / "check_quorvel");
  const auto make = [](const fs::path& folder, uid_t owner, mode_t mode) {
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), owner, owner == 0 ? 0 : owner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
  };
  const auto place = [](const fs::path& file, uid_t owner, mode_t mode, const std::string& bytes) {
    writeFile(file, bytes);
    ASSERT_EQ(::chown(file.c_str(), owner, owner == 0 ? 0 : owner), 0);
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
  };
  const std::string configured = "#PTYPE=ALL#IRG=ALL#@@PSTAT=1212#";
  make(open / "mine", user.uid, 0700);
  place(open / "mine/state", user.uid, 0600, configured);
  make(open / "sticky", 0, 01777);
  place(open / "sticky/roots", 0, 0600, configured);
  place(open / "sticky/mine", user.uid, 0600, configured);
  place(open / "sticky/locked", user.uid, 0600, configured);
  place(open / "sticky/locked.lock", 0, 0600, "");
  make(open / "wide", user.uid, 0777);
  place(open / "wide/state", user.uid, 0600, configured);
  // The finding: XDG_STATE_HOME/quorvel made by nobody, open to all, with a state nobody planted.
  make(open / "xdg/quorvel", nobody->pw_uid, 0777);
  const std::string checkId = "#IRG=ALL#CHECKID=0123456789abcdef#@@PSTAT=2222#";
  place(open / "xdg/quorvel/planted.state", nobody->pw_uid, 0666, checkId);

  const auto reset = [&](const fs::path& state) {
    return HostProcess((open / "quorvel-host").string(), {"reset", "--state", state.string()},
                       {{"QUORVEL_TRACE", "/dev/null"}}, dir.path(), "reset", RunAs{user.uid, user.gid})
        .wait(10s);
  };
  const std::pair<fs::path, std::string> cases[] = {
      {open / "mine/state", ""},
      {open / "sticky/mine", ""},
      {open / "sticky/roots", "the state file " + (open / "sticky/roots").string() +
                                  " is owned by root (uid 0) with mode 0600: a state file must belong to " + who +
                                  "; it is neither read nor written"},
      {open / "sticky/locked", "the lock file " + (open / "sticky/locked.lock").string() +
                                   " is owned by root (uid 0) with mode 0600: a lock file must belong to " + who +
                                   "; it is neither read nor written"},
      {open / "wide/state", "the state folder " + (open / "wide").string() + " is owned by " + who +
                                " (no account) with mode 0777: group or others may write in it, and it is not "
                                "sticky; nothing in it is read or written"},
  };
  for (const auto& [state, refusal] : cases) {
    SCOPED_TRACE(state.string());
    const HostRun r = reset(state);
    if (refusal.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(readFile(state), "#PTYPE=ALL#IRG=ALL#");
    } else {
      EXPECT_EQ(r.exitCode, 3);
      EXPECT_EQ(r.err, "quorvel-host: " + refusal + "\n");
      EXPECT_EQ(readFile(state), configured);
    }
  }
  EXPECT_FALSE(fs::exists(open / "sticky/roots.lock")) << "no lock made for a state that is refused";

  const HostRun r = HostProcess((open / "check_quorvel").string(), {"-H", "127.0.0.1", "-t", "5"},
                                {{"XDG_STATE_HOME", (open / "xdg").string()}, {"HOME", ""}, {"QUORVEL_TRACE", ""}},
                                dir.path(), "plugin", RunAs{user.uid, user.gid})
                        .wait(10s);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "PORTS UNKNOWN - the state folder " + (open / "xdg/quorvel").string() + " is owned by " +
                       nobodyIs + " with mode 0777: it belongs neither to " + who +
                       " nor to root; nothing in it is read or written\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(open / "xdg/quorvel")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"planted.state"});
  EXPECT_EQ(readFile(open / "xdg/quorvel/planted.state"), checkId);
  fs::remove_all(open);
}

// The community and the passwords would be in clear in a core: both hosts are non-dumpable,
// which also gives their /proc files to root. Seen in a host run as nobody, waiting for a lock.
TEST_F(Host, BothHostsMakeThemselvesNonDumpable) {
  QUORVEL_NOBODY_OR_SKIP(nobody);
  const RunAs asNobody{nobody->pw_uid, nobody->pw_gid};
  // A folder nobody can reach, with copies of the programs (the build tree may be private).
  const ScratchDir openDir("dumpable", true);
  const fs::path open = openDir.path();
  fs::copy_file(QUORVEL_HOST_PATH, open / "quorvel-host");
  fs::copy_file(QUORVEL_PLUGIN_PATH, open / "check_quorvel");
  fs::copy_file("/bin/sleep", open / "sleep");
  const fs::path state = open / "state";
  {
    // nobody's own lock, as a check of nobody's makes it: one of root's is refused.
    HeldLock held(state.string() + ".lock");
    ASSERT_EQ(::chown((state.string() + ".lock").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const std::vector<std::pair<std::string, std::vector<std::string>>> programs{
        {"quorvel-host", {"check", "--registry", (open / "r").string(), "--state", state.string(), "127.0.0.1"}},
        {"check_quorvel", {"-H", "127.0.0.1", "-t", "20", "--state", state.string()}},
        {"sleep", {"20"}}};
    for (const auto& [program, args] : programs) {
      HostProcess p((open / program).string(), args, {{"QUORVEL_TRACE", "/dev/null"}}, dir.path(), program, asNobody);
      // /proc/<pid> belongs to the process's user, or to root when it is not dumpable.
      const fs::path environ = "/proc/" + std::to_string(p.pid()) + "/environ";
      uid_t owner = 0;
      for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(50ms);
        struct stat st {};
        if (::stat(environ.c_str(), &st) == 0) owner = st.st_uid;
        if (i > 10) break;  // past exec and the first lines of main
      }
      EXPECT_EQ(owner, program == "sleep" ? nobody->pw_uid : 0u) << program;
      p.kill();
      p.wait();
    }
  }
  fs::remove_all(open);
}

}  // namespace
}  // namespace quorvel::testing
