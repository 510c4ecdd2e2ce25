// quorvel-host and check_quorvel against snmpsim: exit codes, the stored state, encodings and
// owners kept, states of others refused, and the plugin's verdicts and output (concurrent checks
// and kills mid-write: concurrency_tests.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <pwd.h>
#include <random>
#include <thread>

#include "agent_fixture.h"
#include "support/udp_relay.h"

namespace quorvel::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(HostAgent, ExitCodesFollowTheCheckAndTheStateHoldsItsParameter) {
  writeFile(state, dialogString("F", "T") + "\n");
  HostRun r = check();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "25 interfaces\n");
  EXPECT_EQ(readFile(state), dialogString("F", "T") + "@@PSTAT=" + kStatus + "#" + kIndexes);

  agent->setInteger("1.3.6.1.2.1.2.2.1.8.5", 2, kCommunity);
  r = check();
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "25 interfaces - Port 5 changed from up to down\r\n");
  EXPECT_EQ(readFile(state), dialogString("F", "T") + "@@PSTAT=" + kStatus + "#" + kIndexes);  // no reset: kept

  std::string down = kStatus;
  down[4] = '2';
  writeFile(state, dialogString("T", "T") + "@@PSTAT=" + kStatus + "#");
  r = check();
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(readFile(state), dialogString("T", "T") + "@@PSTAT=" + down + "#" + kIndexes);
  r = check();
  EXPECT_EQ(r.exitCode, 0);

  // A range past the last interface: the poll's error report, exit 3, the state untouched.
  const std::string typo = "#PTYPE=ALL#COMS=" + kCommunity + "#IRG=1-30#@@PSTAT=" + down + "#";
  writeFile(state, typo);
  r = check();
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(startsWith(r.out, "ERR "));
  EXPECT_EQ(readFile(state), typo);
}

// --port names the agent's port over QUORVEL_SNMP_PORT (nothing answers at 9), and a --timeout
// the check stays well within changes nothing.
TEST_F(HostAgent, ThePortOptionNamesTheAgentsPort) {
  writeFile(state, dialogString("F", "T"));
  std::map<std::string, std::string> e = env();
  e["QUORVEL_SNMP_PORT"] = "9";
  const HostRun r = runHost(checkArgs({"--port", std::to_string(agent->port()), "--timeout", "30"}), e, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "25 interfaces\n");
  EXPECT_EQ(readFile(state), dialogString("F", "T") + "@@PSTAT=" + kStatus + "#" + kIndexes);
}

TEST_F(HostAgent, SecretsStayOutOfItsOutputAndTrace) {
  writeFile(state, dialogString());
  const HostRun r = check({"--trace", "--timeout", "30"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("COM CHECK: RES: 25 interfaces"), std::string::npos) << r.err;
  for (const std::string& secret : {kCommunity, std::string("pass-word-1"), std::string("cGFzcy13b3JkLTE=")}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
  }
}

// The first changed interface is called "ERR uplink": its change report is no failure.
TEST_F(HostAgent, AChangeReportIsNeverTakenForAFailure) {
  std::string data = readFile(test::fixturePath("snmpsim/switch24.snmprec"));
  const std::string port5 = "1.3.6.1.2.1.2.2.1.2.5|4|Port 5\n";
  ASSERT_NE(data.find(port5), std::string::npos);
  // The new name is in place before the first check, so the baseline already belongs to "ERR
  // uplink". The later report then starts with the same "ERR " as a real error report, and the
  // exit code has to tell them apart: 2 here, 3 for a failure.
  data.replace(data.find(port5), port5.size(), "1.3.6.1.2.1.2.2.1.2.5|4|ERR uplink\n");
  agent->replaceData(kCommunity, data);
  writeFile(state, dialogString("T"));
  ASSERT_EQ(check().exitCode, 0);
  agent->setInteger("1.3.6.1.2.1.2.2.1.8.5", 2, kCommunity);
  const HostRun r = check();
  EXPECT_EQ(r.out, "ERR uplink changed from up to down\r\n");
  EXPECT_EQ(r.exitCode, 2) << "a change, not a failed check";
}

// A state carried over from a Windows host keeps its accented letters, in its own encoding.
TEST_F(HostAgent, AWindows1252StateStaysWindows1252) {
  const std::string configured = "#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=" + kCommunity +
                                 "#IRG=ALL#USR=J\xfcrgen M\xfcller \x80#PWD=#AUP=0#PRP=#ENP=0#DBG=F#SWPCV=1#";
  writeFile(state, configured + "\r\n");
  const HostRun r = check();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(readFile(state), configured + "@@PSTAT=" + kStatus + "#" + kIndexes);
}

// Random bytes make a check that fails: the file stays exactly as it was.
TEST_F(HostAgent, ABinaryStateIsLeftByteForByte) {
  std::mt19937 random(13);
  // All byte values can occur, zero bytes included, so the content has to be handled by length and
  // not as a C string. The fixed seed gives the same bytes on every run.
  std::string bytes(4096, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  writeFile(state, bytes);
  std::map<std::string, std::string> e = env();
  e["QUORVEL_SNMP_TIMEOUT"] = "1";  // no community the agent knows
  const HostRun r = runHost(checkArgs(), e, dir.path());
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_EQ(readFile(state), bytes);
}

// A check run by hand as root must not take the state away from the daemon's user, in the
// daemon's folder.
TEST_F(HostAgent, ARootRunKeepsTheOwnerAndModeOfAnotherUsersState) {
  QUORVEL_NOBODY_OR_SKIP(nobody);
  fs::create_directory(dir / "daemon");
  ASSERT_EQ(::chown((dir / "daemon").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chmod((dir / "daemon").c_str(), 0750), 0);
  state = dir / "daemon/state";
  writeFile(state, dialogString());
  ASSERT_EQ(::chown(state.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chmod(state.c_str(), 0640), 0);
  const HostRun r = check();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(state), dialogString() + "@@PSTAT=" + kStatus + "#" + kIndexes);
  struct stat st {};
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nobody->pw_gid);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat((state.string() + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid) << "the lock a root run made";
}

// Left-over or planted temporary files under the old fixed name cannot block the writes.
TEST_F(HostAgent, PlantedTemporaryFilesDoNotBlockTheWrite) {
  writeFile(state, dialogString());
  fs::create_directory(state.string() + ".tmp");
  fs::create_symlink("/etc/passwd", state.string() + ".tmp-1");
  const HostRun r = check();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(state), dialogString() + "@@PSTAT=" + kStatus + "#" + kIndexes);
  EXPECT_TRUE(fs::is_symlink(state.string() + ".tmp-1"));
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    files += entry.path().filename().string().find(".tmp") != std::string::npos;
  EXPECT_EQ(files, 2u) << "no temporary file of its own left behind";
}

TEST_F(PluginAgent, AChangeStaysCriticalUntilThePortReturns) {
  HostRun r = plugin();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "PORTS OK - 25 interfaces | " + perfdata(12, 7, 0) +
                       "\nnothing was remembered: this status is the new baseline\n");
  r = plugin();
  EXPECT_EQ(r.out, "PORTS OK - 25 interfaces | " + perfdata(12, 7, 0) + "\n");
  agent->setInteger("1.3.6.1.2.1.2.2.1.8.5", 2, kCommunity);
  for (int i = 0; i < 2; ++i) {
    r = plugin();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "PORTS CRITICAL - 1 change: Port5 changed from up to down | " + perfdata(11, 8, 1) +
                         "\nPort5 changed from up to down\n");
  }
  EXPECT_EQ(plugin({"--warning"}).exitCode, 0) << "other options: another state, a new baseline";
  agent->setInteger("1.3.6.1.2.1.2.2.1.8.5", 1, kCommunity);
  r = plugin();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "PORTS OK - 1 change: Port5 changed from down to up | " + perfdata(12, 7, 1) +
                       "\nPort5 changed from down to up\n")
      << "the port returned: shown once";
  EXPECT_EQ(plugin().out, "PORTS OK - 25 interfaces | " + perfdata(12, 7, 0) + "\n");
  // The state names the options that made it and keeps no secret.
  size_t states = 0;
  for (const auto& entry : fs::directory_iterator(dir / "states")) {
    if (entry.path().extension() != ".state") continue;
    ++states;
    const std::string kept = readFile(entry.path());
    EXPECT_EQ(kept.find(kCommunity), std::string::npos) << kept;
    EXPECT_NE(kept.find("#SWPCV=1#CHECKID=" + entry.path().stem().string() + "#@@PSTAT="), std::string::npos) << kept;
  }
  EXPECT_EQ(states, 2u);
  EXPECT_FALSE(fs::exists(dir / "trace")) << "without -v the plugin traces nothing, whatever QUORVEL_TRACE says";
}

// check_quorvel links the check: alone in a folder, with no registry anywhere and no library beside
// it, it checks the switch, and the loader maps no libquorvel.so (LD_DEBUG names every object it
// loads, dlopen's too).
TEST_F(PluginAgent, ChecksWithNoRegistryAndNoLibraryAnywhere) {
  const fs::path alone = dir / "alone/check_quorvel";
  fs::create_directories(alone.parent_path());
  fs::copy_file(QUORVEL_PLUGIN_PATH, alone);
  std::map<std::string, std::string> e = env();
  e["QUORVEL_REGISTRY"] = (dir / "no-registry").string();
  e["HOME"] = "";
  e["XDG_CONFIG_HOME"] = "";
  e["LD_DEBUG"] = "files";
  const HostRun r = HostProcess(alone.string(),
                                {"-H", "127.0.0.1", "-p", std::to_string(agent->port()), "-C", kCommunity, "--state-dir",
                                 (dir / "states").string()},
                                e, dir.path(), "alone")
                        .wait();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(startsWith(r.out, "PORTS OK - 25 interfaces | ")) << r.out;
  EXPECT_NE(r.err.find("file=libnetsnmp.so"), std::string::npos) << "the loader's trace is there";
  EXPECT_EQ(r.err.find("libquorvel"), std::string::npos) << r.err;
}

// Sees every file or folder in the watched folders that any process opens or reads, from the
// watch's making on (inotify: no process needs tracing).
class OpenWatch {
 public:
  explicit OpenWatch(const std::vector<fs::path>& folders) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!fd_) throw std::runtime_error("inotify_init1 failed");
    for (const fs::path& folder : folders) {
      const int wd = ::inotify_add_watch(fd_.get(), folder.c_str(), IN_OPEN | IN_ACCESS);
      if (wd < 0) throw std::runtime_error("cannot watch " + folder.string());
      folders_[wd] = folder;
    }
  }

  // The paths opened or read since the last call, each once, in the order first seen.
  std::vector<std::string> seen() {
    std::vector<std::string> paths;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_.get(), buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const fs::path folder = folders_.at(event->wd);
        const std::string path = event->len > 0 ? (folder / event->name).string() : folder.string();
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return paths;
  }

 private:
  UniqueFd fd_;
  std::map<int, fs::path> folders_;
};

// net-snmp is set up with what a check needs and nothing more: over SNMPv2c and SNMPv3,
// check_quorvel and the library (through quorvel-host) open no file of net-snmp's own, neither
// its configuration, nor MIB modules, persistent files or certificates, wherever the environment
// puts them. net-snmp's own snmpget, in the same environment, reads them: the folders are where
// net-snmp looks.
TEST_F(PluginAgent, NetSnmpReadsNoneOfItsOwnFiles) {
  QUORVEL_REQUIRE_SNMP_TOOLS();
  const fs::path home = dir / "snmp-home";
  const fs::path conf = home / "conf", mibs = home / "mibs", persist = home / "persist";
  std::vector<fs::path> folders = {home, conf, mibs, persist, home / ".snmp"};
  for (const fs::path& base : {conf, home / ".snmp"})
    for (const char* sub : {"tls", "tls/certs", "tls/ca-certs", "tls/private"}) folders.push_back(base / sub);
  for (const fs::path& folder : folders) fs::create_directories(folder);
  for (const fs::path& file : {conf / "snmp.conf", conf / "snmpapp.conf", conf / "quorvel.conf",
                               home / ".snmp/snmp.conf", persist / "snmpapp.conf"})
    writeFile(file, "# net-snmp reads this when it reads its configuration\n");
  const fs::path marker = mibs / "QUORVEL-MARKER-MIB.txt";
  writeFile(marker, "QUORVEL-MARKER-MIB DEFINITIONS ::= BEGIN\nEND\n");

  test::SnmpSimAgent v3(test::SnmpSimAgent::serving(test::fixturePath("snmpsim/switch24.snmprec")));
  std::map<std::string, std::string> e = env();
  e["QUORVEL_REGISTRY"] = registry.string();
  e["HOME"] = home.string();
  e["SNMPCONFPATH"] = conf.string();
  e["SNMP_PERSISTENT_DIR"] = persist.string();
  e["MIBDIRS"] = mibs.string();
  e["MIBS"] = "ALL";
  e["MIBFILES"] = marker.string();
  e["QUORVEL_AUTHPASSWD"] = test::kAuthPassword;
  e["QUORVEL_PRIVPASSWD"] = test::kPrivPassword;
  OpenWatch watch(folders);

  const HostRun tool = HostProcess(test::kSnmpGet, {"-v2c", "-c", kCommunity, "127.0.0.1:" + std::to_string(agent->port()),
                                                    "1.3.6.1.2.1.1.3.0"},
                                   e, dir.path(), "snmpget")
                           .wait(std::chrono::seconds(30));
  EXPECT_EQ(tool.exitCode, 0) << tool.err;
  const std::vector<std::string> toolRead = watch.seen();
  for (const fs::path& file : {marker, conf / "snmp.conf"})
    EXPECT_NE(std::find(toolRead.begin(), toolRead.end(), file.string()), toolRead.end()) << file;

  const std::string states = (dir / "states").string();
  const std::string v3Port = std::to_string(v3.port());
  HostRun r = runPlugin({"-H", "127.0.0.1", "-p", std::to_string(agent->port()), "-C", kCommunity, "--state-dir", states},
                        e, dir.path());
  EXPECT_TRUE(startsWith(r.out, "PORTS OK - 25 interfaces | "));
  r = runPlugin({"-H", "127.0.0.1", "-p", v3Port, "-P", "3", "-U", "shaaes", "-a", "SHA", "-x", "AES", "--state-dir",
                 states},
                e, dir.path());
  EXPECT_TRUE(startsWith(r.out, "PORTS OK - 25 interfaces | "));
  writeFile(state, dialogString());
  r = runHost(checkArgs(), e, dir.path());
  EXPECT_EQ(r.out, "25 interfaces\n") << r.err;
  writeFile(state, "#PTYPE=ALL#ITNP=F#SVER=v3#RPS=F#COMS=#IRG=ALL#USR=shaaes#PWD=cXVvcnZlbC1hdXRoLXBhc3M=#AUP=2"
                   "#PRP=cXVvcnZlbC1wcml2LXBhc3M=#ENP=2#DBG=F#SWPCV=1#");
  e["QUORVEL_SNMP_PORT"] = v3Port;
  r = runHost(checkArgs(), e, dir.path());
  EXPECT_EQ(r.out, "25 interfaces\n") << r.err;
  EXPECT_EQ(watch.seen(), std::vector<std::string>{});
}

// A check run by hand as root gives the state it creates to the owner of the daemon's folder.
TEST_F(PluginAgent, ARootRunGivesANewStateToTheFoldersOwner) {
  QUORVEL_NOBODY_OR_SKIP(nobody);
  // The folder is made and handed over before the first run, so the plugin finds an owner that
  // differs from its own user.
  fs::create_directory(dir / "states");
  ASSERT_EQ(::chown((dir / "states").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(plugin().exitCode, 0);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir / "states")) {
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid) << entry.path();
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 2u) << "the state and its lock";
}

// A state in a folder open to all (sticky, as /tmp) that nobody made its own and forged: a check
// as root takes nothing from it, and writes nothing, not even a lock.
TEST_F(PluginAgent, AStateAnotherUserPlantedIsRefused) {
  QUORVEL_NOBODY_OR_SKIP(nobody);
  fs::create_directory(dir / "states");
  ASSERT_EQ(::chmod((dir / "states").c_str(), 01777), 0);
  ASSERT_EQ(plugin().exitCode, 0);
  fs::path planted;
  for (const auto& entry : fs::directory_iterator(dir / "states"))
    if (entry.path().extension() == ".state") planted = entry.path();
  ASSERT_FALSE(planted.empty());
  std::string forged = readFile(planted);
  forged.replace(forged.find("@@PSTAT=") + 8, 4, "2222");
  writeFile(planted, forged);
  ASSERT_EQ(::chown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
  fs::remove(planted.string() + ".lock");

  const HostRun r = plugin();
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "PORTS UNKNOWN - the state file " + planted.string() + " is owned by nobody (uid " +
                       std::to_string(nobody->pw_uid) +
                       ") with mode 0666: a state file must belong to root; it is neither read nor written\n");
  EXPECT_EQ(readFile(planted), forged);
  struct stat st {};
  ASSERT_EQ(::stat(planted.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_FALSE(fs::exists(planted.string() + ".lock"));
}

// Two checks of other options on one --state file, taken in turns: the second is refused and
// the file stays the first's, so the first still reports its port going down.
TEST_F(PluginAgent, ASecondCheckOfOtherOptionsOnOneStateFileIsRefused) {
  const fs::path shared = dir / "shared.state";
  const std::vector<std::string> first{"--range", "1-12", "--state", shared.string()};
  const std::vector<std::string> second{"--range", "13-24", "--state", shared.string()};
  HostRun r = plugin(first);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("\nnothing was remembered: this status is the new baseline\n"), std::string::npos) << r.out;
  const std::string kept = readFile(shared);
  const std::string refusal = "PORTS UNKNOWN - the state file " + shared.string() +
                              " belongs to a check with other options; remove it to take a new baseline with these "
                              "options, or give each check its own --state\n";
  r = plugin(second);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, refusal);
  EXPECT_EQ(readFile(shared), kept);
  agent->setInteger("1.3.6.1.2.1.2.2.1.8.5", 2, kCommunity);
  r = plugin(first);
  EXPECT_EQ(r.exitCode, 2) << r.out;
  EXPECT_TRUE(startsWith(r.out, "PORTS CRITICAL - 1 change: Port5 changed from up to down | ")) << r.out;
  EXPECT_EQ(plugin(second).out, refusal);
}

// An empty --state file, made beforehand with its owner and mode, holds no options yet: the
// first check takes its baseline there, and the next one reads it.
TEST_F(PluginAgent, AnEmptyStateFileMadeBeforehandTakesTheBaseline) {
  const fs::path made = dir / "made.state";
  for (const char* content : {"", "\n"}) {
    SCOPED_TRACE(content[0] ? "a line end" : "empty");
    writeFile(made, content);
    ASSERT_EQ(::chmod(made.c_str(), 0600), 0);
    HostRun r = plugin({"--state", made.string()});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("\nnothing was remembered: this status is the new baseline\n"), std::string::npos) << r.out;
    agent->setInteger("1.3.6.1.2.1.2.2.1.8.5", 2, kCommunity);
    r = plugin({"--state", made.string()});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    agent->setInteger("1.3.6.1.2.1.2.2.1.8.5", 1, kCommunity);
  }
}

TEST_F(PluginAgent, WithResetAChangeIsReportedOnceAndOkOnUpLetsAPortReturn) {
  const std::vector<std::string> options{"--reset", "--ok-on-up", "--state-id", "sw!ports"};
  ASSERT_EQ(plugin(options).exitCode, 0);
  agent->setInteger("1.3.6.1.2.1.2.2.1.8.5", 2, kCommunity);
  HostRun r = plugin(options);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(startsWith(r.out, "PORTS CRITICAL - 1 change: Port5 changed from up to down | "));
  r = plugin(options);
  EXPECT_EQ(r.exitCode, 0) << "reported once: the new status is the remembered one";
  agent->setInteger("1.3.6.1.2.1.2.2.1.8.5", 1, kCommunity);
  r = plugin(options);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "PORTS OK - 1 change: Port5 changed from down to up | " + perfdata(12, 7, 1) +
                       "\nPort5 changed from down to up\n");
}

TEST_F(PluginAgent, SeveralChangesAndAWarning) {
  ASSERT_EQ(plugin({"--warning"}).exitCode, 0);
  std::string data = readFile(agent->dataFile(kCommunity));
  for (const char* port : {"1", "3", "8"}) {
    const std::string line = std::string("1.3.6.1.2.1.2.2.1.8.") + port + "|2|1\n";
    ASSERT_NE(data.find(line), std::string::npos) << line;
    data.replace(data.find(line), line.size(), std::string("1.3.6.1.2.1.2.2.1.8.") + port + "|2|2\n");
  }
  agent->replaceData(kCommunity, data);
  const HostRun r = plugin({"--warning"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "PORTS WARNING - 3 changes: Port1 changed from up to down (and 2 more) | " + perfdata(9, 10, 3) +
                       "\nPort1 changed from up to down\nPort3 changed from up to down\nPort8 changed from up to down\n");
}

TEST_F(PluginAgent, ARangeAndTheTypeFilterSelectWhatIsCounted) {
  const HostRun r = plugin({"--range", "20-25", "--type", "6"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(startsWith(r.out, "PORTS OK - 25 interfaces | interfaces=25;;;0 selected=5;;;0 changed=0;;;0 up=2;;;0 "
                        "down=1;;;0 testing=0;;;0 unknown=0;;;0 dormant=1;;;0 notPresent=0;;;0 lowerLayerDown=1;;;0 "));
  // A range past the last interface: the positions that are not there are missing, and watched.
  const HostRun past = plugin({"--range", "1-30"});
  EXPECT_EQ(past.exitCode, 0) << past.out;
  EXPECT_NE(past.out.find(" lowerLayerDown=3;;;0 missing=5;;;0 other=0;;;0 adminDown=7;;;0\n"), std::string::npos)
      << past.out;
  // A range that names nothing of this switch, and nothing was watched there: said in words.
  const auto states = [&] {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir / "states")) n += entry.path().extension() == ".state";
    return n;
  };
  const size_t before = states();
  const HostRun nothing = plugin({"--range", "30"});
  EXPECT_EQ(nothing.exitCode, 3);
  EXPECT_EQ(nothing.out, "PORTS UNKNOWN - the range 30 names no interface (the switch has 25)\n");
  EXPECT_EQ(states(), before);
}

TEST_F(PluginAgent, ListShowsThePositionsRangesName) {
  const HostRun r = plugin({"--list"});
  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> lines;
  for (size_t b = 0, e; b < r.out.size(); b = e + 1) lines.push_back(r.out.substr(b, (e = r.out.find('\n', b)) - b));
  ASSERT_EQ(lines.size(), 25u) << r.out;
  EXPECT_EQ(lines[0], "1: Port1 - ifIndex 1 - ifDescr Port 1 - type 6 ethernetCsmacd - admin up - oper up");
  EXPECT_EQ(lines[1], "2: Port2 - ifIndex 2 - ifDescr Port 2 - type 6 ethernetCsmacd - admin down - oper down");
  EXPECT_EQ(lines[3], "4: Port4 - ifIndex 4 - ifDescr Port 4 - type 6 ethernetCsmacd - admin up - oper dormant");
  EXPECT_EQ(lines[24], "25: lo - ifIndex 100 - ifDescr lo - type 24 softwareLoopback - admin up - oper up");
  EXPECT_FALSE(fs::exists(dir / "states")) << "a listing remembers nothing";
  const HostRun json = plugin({"--list", "--json"});
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_TRUE(startsWith(json.out, "[{\"position\":1,\"ifIndex\":1,\"name\":\"Port1\",\"descr\":\"Port 1\",\"alias\":\"\","
                                   "\"type\":6,\"typeName\":\"ethernetCsmacd\",\"admin\":\"up\",\"oper\":\"up\"},"))
      << json.out;
  EXPECT_TRUE(json.out.ends_with(",{\"position\":25,\"ifIndex\":100,\"name\":\"lo\",\"descr\":\"lo\",\"alias\":\"\","
                                 "\"type\":24,\"typeName\":\"softwareLoopback\",\"admin\":\"up\",\"oper\":\"up\"}]\n"))
      << json.out;
}

// Columns with holes: each object joins its interface by instance; a row keeps its place, and
// what an interface lacks shows as such. An empty table is said so, in both forms.
TEST_F(PluginAgent, ListJoinsColumnsWithHolesByInstance) {
  std::string data = readFile(test::fixturePath("snmpsim/switch24.snmprec"));
  for (const std::string gone : {"1.3.6.1.2.1.2.2.1.3.3|", "1.3.6.1.2.1.2.2.1.2.100|", "1.3.6.1.2.1.31.1.1.1.1.100|"}) {
    const size_t at = data.find(gone);
    ASSERT_NE(at, std::string::npos) << gone;
    data.erase(at, data.find('\n', at) + 1 - at);
  }
  agent->replaceData(kCommunity, data);
  HostRun r = plugin({"--list"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> lines;
  for (size_t b = 0, e; b < r.out.size(); b = e + 1) lines.push_back(r.out.substr(b, (e = r.out.find('\n', b)) - b));
  ASSERT_EQ(lines.size(), 25u) << r.out;
  EXPECT_EQ(lines[2], "3: Port3 - ifIndex 3 - ifDescr Port 3 - type - - admin up - oper up") << "no ifType for 3";
  EXPECT_EQ(lines[3], "4: Port4 - ifIndex 4 - ifDescr Port 4 - type 6 ethernetCsmacd - admin up - oper dormant");
  EXPECT_EQ(lines[24], "25: ifIndex 100 - ifIndex 100 - ifDescr  - type 24 softwareLoopback - admin up - oper up")
      << "no name at all for the last interface";
  std::string empty;
  for (size_t b = 0, e; b < data.size(); b = e + 1) {
    e = data.find('\n', b);
    if (data.compare(b, 18, "1.3.6.1.2.1.2.2.1.") != 0) empty += data.substr(b, e - b + 1);
  }
  agent->replaceData(kCommunity, empty);
  r = plugin({"--list"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "0 interfaces\n");
  r = plugin({"--list", "--json"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(PluginAgent, SnmpV3WithSecretsFromTheEnvironment) {
  test::SnmpSimAgent v3(test::SnmpSimAgent::serving(test::fixturePath("snmpsim/switch24.snmprec")));
  std::map<std::string, std::string> e = env();
  e["QUORVEL_REGISTRY"] = registry.string();
  e["QUORVEL_AUTHPASSWD"] = test::kAuthPassword;
  e["QUORVEL_PRIVPASSWD"] = test::kPrivPassword;
  const HostRun r = runPlugin({"-H", "127.0.0.1", "-p", std::to_string(v3.port()), "-P", "3", "-U", "shaaes", "-a",
                               "SHA", "-x", "AES", "--state-dir", (dir / "states").string(), "-v"},
                              e, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(startsWith(r.out, "PORTS OK - 25 interfaces | "));
  EXPECT_NE(r.out.find("\ncheck_quorvel: read ifOperStatus, ifAdminStatus, ifLastChange, sysUpTime in one stream: 25 "
                       "interfaces, "),
            std::string::npos)
      << "-v shows the trace";
  EXPECT_EQ(r.out.find(test::kAuthPassword), std::string::npos);
  EXPECT_EQ(r.out.find(test::kPrivPassword), std::string::npos);
}

// SHA-224 with AES256 under Reeder's key extension, fixed by -x whatever the library's setting:
// the other extension makes another key, which snmpd does not answer.
TEST_F(PluginAgent, SnmpV3Sha2AndTheKeyExtensionOfTheCheck) {
  QUORVEL_REQUIRE_SNMPD();
  test::SnmpdAgent snmpd;
  std::map<std::string, std::string> e = env();
  e["QUORVEL_REGISTRY"] = registry.string();
  e["QUORVEL_AUTHPASSWD"] = test::kAuthPassword;
  e["QUORVEL_PRIVPASSWD"] = test::kPrivPassword;
  e["QUORVEL_SNMP_AES_KEY_EXTENSION"] = "blumenthal";
  const auto run = [&](const char* privacy) {
    return runPlugin({"-H", "127.0.0.1", "-p", std::to_string(snmpd.port()), "-t", "3", "-P", "3", "-U",
                      "sha224aes256c", "-a", "SHA224", "-x", privacy, "--state-dir", (dir / "states").string()},
                     e, dir.path());
  };
  const HostRun reeder = run("AES256R");
  EXPECT_EQ(reeder.exitCode, 0) << reeder.out;
  EXPECT_TRUE(startsWith(reeder.out, "PORTS OK - ")) << reeder.out;
  const HostRun blumenthal = run("AES256B");
  EXPECT_EQ(blumenthal.exitCode, 3) << blumenthal.out;
  EXPECT_TRUE(startsWith(blumenthal.out, "PORTS UNKNOWN - the switch's answers did not end within 3 s")) << blumenthal.out;
}

TEST_F(PluginAgent, FailuresAreUnknownWithTheirOwnText) {
  // An agent that does not answer: the SNMP failure's own text, well within -t.
  const auto start = std::chrono::steady_clock::now();
  HostRun r = runPlugin({"-H", "127.0.0.1", "-p", "9", "-t", "4", "--state-dir", (dir / "states").string()},
                        {{"QUORVEL_REGISTRY", registry.string()}, {"QUORVEL_TRACE", ""}}, dir.path());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "PORTS UNKNOWN - no answer from 127.0.0.1:9 (SNMP v2c) within 4 s\n");
  // A malformed setting is named, never silently the default.
  r = plugin({}, {{"QUORVEL_SNMP_MAX_REPETITIONS", "lots"}});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "PORTS UNKNOWN - malformed setting QUORVEL_SNMP_MAX_REPETITIONS='lots' (expected a whole number, 0 "
                   "to 10000)\n");
  EXPECT_EQ(r.err, "");
}

// The last line of an output.
std::string lastLine(const std::string& out) {
  const size_t end = out.ends_with('\n') ? out.size() - 1 : out.size();
  const size_t begin = out.rfind('\n', end - 1);
  return out.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1));
}

// An output with the clock taken out of its memory line: the sysUpTime and the time a check saw,
// and the checksum over them, change from one check to the next.
std::string withoutClock(const std::string& out) {
  const std::string line = lastLine(out);
  if (!line.starts_with("quorvel-memory=2:")) return out;
  std::vector<std::string> fields;
  for (size_t b = 0, e = 0; e != std::string::npos; b = e + 1) {
    e = line.find(':', b);
    fields.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
  }
  if (fields.size() != 11) return out;
  fields[5] = fields[6] = fields[10] = "*";
  std::string stripped;
  for (const std::string& field : fields) stripped += (stripped.empty() ? "" : ":") + field;
  return out.substr(0, out.size() - line.size() - (out.ends_with('\n') ? 1 : 0)) + stripped +
         (out.ends_with('\n') ? "\n" : "");
}

// What Nagios passes for $LONGSERVICEOUTPUT$: the long output, line ends as the two characters
// "\n", the characters of illegal_macro_output_chars taken out.
std::string asNagiosPassesIt(const std::string& out) {
  std::string passed;
  for (const char c : out.substr(out.find('\n') + 1)) {
    if (c == '\n') passed += "\\n";
    else if (std::string_view("`~$&|'\"<>").find(c) == std::string_view::npos) passed += c;
  }
  if (passed.ends_with("\\n")) passed.resize(passed.size() - 2);
  return passed;
}

// The state files and the memory line that the previous release's check_quorvel wrote (through the
// library, tests/fixtures/upgrade) give this one the same baseline: no new baseline, no false
// change, and a real change still reported. They were made for 127.0.0.81:10161, which the
// identity names, so a relay there stands for the switch.
TEST_F(PluginAgent, StatesAndMemoryLinesOfThePreviousReleaseStillHold) {
  test::UdpRelay relay(agent->port(), nullptr, nullptr, "127.0.0.1", {"127.0.0.81", 10161});
  const fs::path states = dir / "states";
  fs::create_directory(states);
  fs::permissions(states, fs::perms::owner_all);
  for (const char* file : {"3e4ff0c47beea8e3.state", "57c1b53203138265.state"}) {
    fs::copy_file(test::fixturePath(std::string("upgrade/") + file), states / file);
    fs::permissions(states / file, fs::perms::owner_read | fs::perms::owner_write);
  }
  const std::string previous = readFile(test::fixturePath("upgrade/result-output.txt"));
  std::map<std::string, std::string> e = env();
  const auto check = [&](std::vector<std::string> more) {
    std::vector<std::string> args{"-H", "127.0.0.81", "-p", "10161", "-C", kCommunity};
    args.insert(args.end(), more.begin(), more.end());
    return runPlugin(args, e, dir.path());
  };
  const std::vector<std::string> ports{"--state-dir", states.string(), "--state-id", "sw1!ports"};
  const std::vector<std::string> ethernet{"--state-dir", states.string(), "--state-id", "sw1!ethernet", "--reset",
                                          "--range", "1-12,20-24", "--type", "6"};
  const std::vector<std::string> result{"--memory", "result", "--state-id", "sw1!ports", "--previous", previous};
  EXPECT_EQ(check(ports).out, "PORTS OK - 25 interfaces | " + perfdata(12, 7, 0) + "\n");
  HostRun r = check(ethernet);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(startsWith(r.out, "PORTS OK - 25 interfaces | interfaces=25;;;0 selected=17;;;0 changed=0;;;0 "))
      << r.out;
  EXPECT_EQ(r.out.find("nothing was remembered"), std::string::npos) << r.out;
  // The memory line comes back in this release's form, the same status kept.
  r = check(result);
  EXPECT_TRUE(startsWith(r.out, "PORTS OK - 25 interfaces | " + perfdata(12, 7, 0) + "\nquorvel-memory=2:3e4ff0c47beea8e3:"
                                "bcbfbchbcb2fcbhbc2bfbchb2:"))
      << r.out;
  agent->setInteger("1.3.6.1.2.1.2.2.1.8.5", 2, kCommunity);
  for (const auto& options : {ports, ethernet, result}) {
    r = check(options);
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(startsWith(r.out, "PORTS CRITICAL - 1 change: Port5 changed from up to down | ")) << r.out;
  }
}

TEST_F(PluginAgent, WithMemoryResultTheMemoryTravelsInTheOutput) {
  const std::vector<std::string> result{"--memory", "result"};
  const auto after = [&](const HostRun& previous, std::vector<std::string> more = {}) {
    std::vector<std::string> args = result;
    args.insert(args.end(), {"--previous", previous.out});
    args.insert(args.end(), more.begin(), more.end());
    return plugin(args);
  };
  const HostRun first = plugin(result);
  EXPECT_EQ(first.exitCode, 0);
  const std::string memory = lastLine(first.out);
  EXPECT_TRUE(startsWith(memory, "quorvel-memory=2:"));
  EXPECT_EQ(first.out, "PORTS OK - 25 interfaces | " + perfdata(12, 7, 0) +
                           "\nnothing was remembered (no previous result): this status is the new baseline\n" + memory +
                           "\n");
  const HostRun second = after(first);
  EXPECT_EQ(withoutClock(second.out),
            withoutClock("PORTS OK - 25 interfaces | " + perfdata(12, 7, 0) + "\n" + memory + "\n"));

  agent->setInteger("1.3.6.1.2.1.2.2.1.8.5", 2, kCommunity);
  const std::string down = "PORTS CRITICAL - 1 change: Port5 changed from up to down | " + perfdata(11, 8, 1) +
                           "\nPort5 changed from up to down\n";
  const HostRun third = after(second);
  EXPECT_EQ(third.exitCode, 2);
  EXPECT_EQ(third.out.substr(0, down.size()), down);
  const std::string held = lastLine(third.out);
  EXPECT_EQ(withoutClock(held).substr(0, withoutClock(memory).find(":*:")),
            withoutClock(memory).substr(0, withoutClock(memory).find(":*:")))
      << "without --reset the remembered status stays";
  EXPECT_NE(held.find(":_4c_20:"), std::string::npos) << "and what the check saw is kept beside it: " << held;
  EXPECT_EQ(withoutClock(plugin({"--memory", "result", "--previous", asNagiosPassesIt(third.out)}).out),
            withoutClock(third.out));

  // A failed check passes the memory on unchanged; the next one still sees the change.
  const HostRun failed = after(third, {"-C", "not-the-community", "-t", "2"});
  EXPECT_EQ(failed.exitCode, 3);
  EXPECT_TRUE(startsWith(failed.out, "PORTS UNKNOWN - no answer from 127.0.0.1:" + std::to_string(agent->port()) +
                                         " (SNMP v2c) within 2 s\n"))
      << failed.out;
  EXPECT_EQ(lastLine(failed.out), held);
  EXPECT_EQ(withoutClock(after(failed).out), withoutClock(third.out));

  // Other options: that memory means nothing here, and the output says so.
  const HostRun other = after(third, {"--reset"});
  EXPECT_EQ(other.exitCode, 0);
  EXPECT_NE(other.out.find("\nnothing was remembered (the memory in the previous result is from other options): this "
                           "status is the new baseline\n"),
            std::string::npos)
      << other.out;
  const HostRun reported = after(other, {"--reset"});
  EXPECT_EQ(reported.exitCode, 0) << "the baseline was taken with the port down";
  agent->setInteger("1.3.6.1.2.1.2.2.1.8.5", 1, kCommunity);
  const HostRun back = after(reported, {"--reset"});
  EXPECT_EQ(back.exitCode, 0) << "a port that comes up is ok, and shown";
  EXPECT_NE(back.out.find("\nPort5 changed from down to up\n"), std::string::npos) << back.out;
  EXPECT_NE(lastLine(back.out), lastLine(reported.out)) << "--reset keeps the new status";
  EXPECT_EQ(after(back, {"--reset"}).out.find("Port5 changed"), std::string::npos) << "shown once";
  EXPECT_FALSE(fs::exists(dir / "states")) << "no state file";
}

// Port 5 is pulled: the others keep their own remembered status, in either memory, and the line
// names the interface that went.
TEST_F(PluginAgent, AnInterfaceThatGoesIsNamedAndTheOthersKeepTheirStatus) {
  ASSERT_EQ(plugin().exitCode, 0);  // the state file's baseline
  const HostRun result = plugin({"--memory", "result"});
  ASSERT_EQ(result.exitCode, 0);
  EXPECT_NE(lastLine(result.out).find(":1-24,100:"), std::string::npos) << "the memory carries the interfaces";
  std::string data = readFile(agent->dataFile(kCommunity));
  std::string without;
  for (size_t b = 0, e; b < data.size(); b = e + 1) {
    e = data.find('\n', b);
    const std::string line = data.substr(b, e - b);
    const bool port5 = (line.starts_with("1.3.6.1.2.1.2.2.1.") || line.starts_with("1.3.6.1.2.1.31.1.1.1.")) &&
                       line.find(".5|") != std::string::npos && line.find(".5|") == line.find('|') - 2;
    if (!port5) without += line + "\n";
  }
  agent->replaceData(kCommunity, without);
  const std::string gone = "PORTS CRITICAL - 1 change: ifIndex 5 vanished (was up) | interfaces=24;;;0 selected=24;;;0 "
                           "changed=1;;;0 up=11;;;0 down=7;;;0 testing=0;;;0 unknown=0;;;0 dormant=3;;;0 "
                           "notPresent=0;;;0 lowerLayerDown=3;;;0 missing=0;;;0 other=0;;;0 adminDown=7;;;0\n"
                           "ifIndex 5 vanished (was up)\n";
  HostRun r = plugin();
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, gone);
  r = plugin({"--memory", "result", "--previous", result.out});
  EXPECT_EQ(r.exitCode, 2);
  // The time of the check in the memory line moves on when a second has passed since the first.
  EXPECT_EQ(withoutClock(r.out), withoutClock(gone + lastLine(result.out) + "\n"));
}

// 2,000 interfaces of which 1,600 change: the change lines are cut to the budget, the memory never.
// The watchdog's UNKNOWN carries the memory on as well: each answer held 400 ms, five rows a
// request, so that the walk outlasts -t 1 while each request is well within its time-out.
TEST_F(PluginAgent, AnUnknownAtTheEndOfTheTimeCarriesTheMemoryOn) {
  std::atomic<int> holdMs{0};
  test::UdpRelay relay(
      agent->port(), [](uint64_t, const std::string&) { return test::Verdict{}; },
      [&](uint64_t, const std::string&) { return test::Verdict::after(std::chrono::milliseconds(holdMs.load())); });
  std::map<std::string, std::string> e = env();
  e["QUORVEL_REGISTRY"] = registry.string();
  e["QUORVEL_SNMP_MAX_REPETITIONS"] = "5";
  const auto checkAfter = [&](const std::string& previous, const std::string& timeout) {
    std::vector<std::string> args{"-H", "127.0.0.1", "-p", std::to_string(relay.port()), "-C", kCommunity,
                                  "-t", timeout, "--memory", "result"};
    if (!previous.empty()) args.insert(args.end(), {"--previous", previous});
    return runPlugin(args, e, dir.path());
  };
  const HostRun first = checkAfter("", "10");
  ASSERT_EQ(first.exitCode, 0) << first.out;
  const std::string memory = lastLine(first.out);
  holdMs = 400;
  const HostRun late = checkAfter(first.out, "1");
  EXPECT_EQ(late.exitCode, 3);
  EXPECT_TRUE(startsWith(late.out, "PORTS UNKNOWN - the switch's answers did not end within 1 s\n")) << late.out;
  EXPECT_EQ(lastLine(late.out), memory) << late.out;
  holdMs = 0;
  const HostRun next = checkAfter(late.out, "10");
  EXPECT_EQ(withoutClock(next.out),
            withoutClock("PORTS OK - 25 interfaces | " + perfdata(12, 7, 0) + "\n" + memory + "\n"));
}

// -v changes nothing but the trace: a switch whose every answer takes 1.2 s is OK at -t 5 with
// and without it, after the same requests (QUORVEL_SNMP_REQUEST_REPORT) and with the same lines.
// The trace says what the plugin does (where the memory is, that a change is held) and has no
// line of the library's ("reset = ...": check_quorvel does not run the library).
TEST_F(PluginAgent, ASlowSwitchIsOkWithinTheTimeWithOrWithoutVerbose) {
  std::atomic<int> holdMs{0};
  test::UdpRelay relay(
      agent->port(), nullptr,
      [&](uint64_t, const std::string&) { return test::Verdict::after(std::chrono::milliseconds(holdMs.load())); });
  // What each operation asked: its requests, without the retransmissions, which the timing decides.
  const auto requestsOf = [](const std::string& report) {
    std::string asked;
    for (size_t b = 0, e; b < report.size(); b = e + 1) {
      e = report.find('\n', b);
      const std::string line = report.substr(b, e - b);
      asked += line.substr(0, line.find(" retransmissions")) + "\n";
    }
    return asked;
  };
  int run = 0;
  const auto check = [&](bool verbose) {
    const fs::path report = dir / ("requests-" + std::to_string(++run));
    std::vector<std::string> args{"-H", "127.0.0.1", "-p", std::to_string(relay.port()), "-C", kCommunity,
                                  "-t", "5", "--state-dir", (dir / "states").string()};
    if (verbose) args.push_back("-v");
    HostRun r = runPlugin(args, pluginEnv({{"QUORVEL_SNMP_REQUEST_REPORT", report.string()}}), dir.path());
    return std::pair{r, requestsOf(readFile(report))};
  };
  ASSERT_EQ(check(false).first.exitCode, 0);  // the baseline, at full speed
  holdMs = 1200;
  const auto [quiet, quietRequests] = check(false);
  const auto [verbose, verboseRequests] = check(true);
  EXPECT_EQ(quiet.exitCode, 0) << quiet.out;
  EXPECT_EQ(verbose.exitCode, 0) << verbose.out;
  EXPECT_EQ(quiet.out, "PORTS OK - 25 interfaces | " + perfdata(12, 7, 0) + "\n");
  std::string untraced;
  for (size_t b = 0, e; b < verbose.out.size(); b = e + 1) {
    e = verbose.out.find('\n', b);
    const std::string line = verbose.out.substr(b, e - b);
    if (!line.starts_with("check_quorvel: ")) untraced += line + "\n";
  }
  EXPECT_EQ(untraced, quiet.out);
  EXPECT_EQ(verboseRequests, quietRequests);
  EXPECT_FALSE(quietRequests.empty());
  EXPECT_NE(verbose.out.find("\ncheck_quorvel: state file " + (dir / "states").string() + "/"), std::string::npos)
      << verbose.out;
  EXPECT_NE(verbose.out.find("\ncheck_quorvel: a warning or critical change is held until the port returns "
                             "(--no-reset)\n"),
            std::string::npos)
      << verbose.out;
  EXPECT_EQ(verbose.out.find("reset = "), std::string::npos) << verbose.out;
}

TEST_F(PluginAgent, AChassisKeepsItsMemoryWithinTheOutputBudget) {
  test::SnmpSimAgent chassis(test::SnmpSimAgent::serving(test::fixturePath("snmpsim/chassis2000.snmprec")));
  const auto check = [&](const std::string& previous) {
    std::map<std::string, std::string> e = env();
    e["QUORVEL_REGISTRY"] = registry.string();
    std::vector<std::string> args{"-H", "127.0.0.1", "-p", std::to_string(chassis.port()), "-t", "60", "--memory",
                                  "result"};
    if (!previous.empty()) args.insert(args.end(), {"--previous", previous});
    return runPlugin(args, e, dir.path());
  };
  const HostRun first = check("");
  ASSERT_EQ(first.exitCode, 0) << first.out;
  const std::string memory = lastLine(first.out);
  EXPECT_LT(memory.size(), 1300u) << "the size docs/monitoring-engines.md gives";
  EXPECT_NE(first.out.find("\nthe memory line has no room for the names of 2000 interfaces: they are known by "
                           "ifIndex alone, and a renumbered one reads as vanished and appeared\n"),
            std::string::npos)
      << first.out;
  std::string data = readFile(chassis.dataFile("public"));
  for (size_t at = data.find("\n1.3.6.1.2.1.2.2.1.8."); at != std::string::npos;
       at = data.find("\n1.3.6.1.2.1.2.2.1.8.", at + 1)) {
    const size_t value = data.find('|', data.find('|', at) + 1) + 1;
    data[value] = '2';
  }
  chassis.replaceData("public", data);
  const HostRun down = check(first.out);
  EXPECT_EQ(down.exitCode, 2);
  EXPECT_LE(down.out.size(), kOutputBudgetOfNagios);
  EXPECT_TRUE(startsWith(down.out, "PORTS CRITICAL - 1600 changes: "));
  EXPECT_NE(down.out.find("\n(and "), std::string::npos);
  const std::string held = withoutClock(lastLine(down.out));
  EXPECT_EQ(held.substr(0, held.find(":*:")), withoutClock(memory).substr(0, withoutClock(memory).find(":*:")));
  const HostRun again = check(asNagiosPassesIt(down.out));
  EXPECT_EQ(withoutClock(again.out), withoutClock(down.out)) << "the memory came through whole";
}

// The chassis renumbered with scattered seven-digit indexes: 2,000 of them written out are more
// than the output can hold, so a check that must keep them (--reset, or a first check) is
// UNKNOWN and passes the previous memory on.
TEST_F(PluginAgent, AMemoryThatCannotFitIsUnknownAndCarriesTheOldOneOn) {
  test::SnmpSimAgent chassis(test::SnmpSimAgent::serving(test::fixturePath("snmpsim/chassis2000.snmprec")));
  std::map<std::string, std::string> e = env();
  e["QUORVEL_REGISTRY"] = registry.string();
  const auto check = [&](const std::string& previous) {
    return runPlugin({"-H", "127.0.0.1", "-p", std::to_string(chassis.port()), "-t", "60", "--reset", "--memory",
                      "result", "--previous", previous},
                     e, dir.path());
  };
  const HostRun first = check("");
  ASSERT_EQ(first.exitCode, 0) << first.out;
  const std::string column = "1.3.6.1.2.1.2.2.1.";
  std::string data = readFile(chassis.dataFile("public")), scattered;
  for (size_t b = 0, end; b < data.size(); b = end + 1) {
    end = data.find('\n', b);
    std::string line = data.substr(b, end - b);
    if (line.starts_with(column)) {
      const size_t bar = line.find('|');
      const size_t dot = line.rfind('.', bar);
      const std::string renumbered = std::to_string(1000000 + 2 * std::stoul(line.substr(dot + 1, bar - dot - 1)));
      const bool ifIndex = line.compare(column.size(), 2, "1.") == 0;
      // The instance, and for the ifIndex column its value as well.
      const std::string rest = ifIndex ? line.substr(bar, line.rfind('|') + 1 - bar) + renumbered : line.substr(bar);
      line = line.substr(0, dot + 1) + renumbered + rest;
    }
    scattered += line + "\n";
  }
  chassis.replaceData("public", scattered);
  const HostRun r = check(first.out);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(startsWith(r.out, "PORTS UNKNOWN - the memory of this check ("));
  EXPECT_NE(r.out.find(" bytes) does not fit into the 8192 bytes of output that the engines keep;"), std::string::npos)
      << r.out.substr(0, 300);
  EXPECT_LE(r.out.size(), kOutputBudgetOfNagios);
  EXPECT_EQ(lastLine(r.out), lastLine(first.out)) << "the previous memory, carried on";
  const HostRun never = check("");
  EXPECT_EQ(never.exitCode, 3);
  EXPECT_EQ(never.out.find("quorvel-memory="), std::string::npos) << "never a memory cut short";
}

}  // namespace
}  // namespace quorvel::testing
