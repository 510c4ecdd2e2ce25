// Starting, probing and stopping the test agents; every process is ours and is stopped by pid.
#include "agents.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/files.h"
#include "scratch_dir.h"


namespace quorvel::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::runtime_error error(const std::string& what) { return std::runtime_error(what); }

// Tools and agents print nothing about missing MIB files and read no user configuration.
const std::map<std::string, std::string>& quietSnmpEnvironment() {
  static const std::map<std::string, std::string> env{{"MIBS", ""}, {"MIBDIRS", "/nonexistent"},
                                                      {"SNMPCONFPATH", "/nonexistent"}};
  return env;
}

// Starts an agent that dies with the thread that started it, so a test that crashes or is killed
// leaves no agent behind. `asNobody`: the child becomes nobody:nogroup before exec, as snmpsim
// insists when started by root (its own switch would clear the signal).
pid_t spawnLogged(std::vector<std::string> argv, const fs::path& log,
                  const std::map<std::string, std::string>& overrides, bool asNobody = false) {
  ChildOptions options;
  options.argv = std::move(argv);
  for (const auto& [k, v] : quietSnmpEnvironment()) options.environment.emplace(k, v);
  for (const auto& [k, v] : overrides) options.environment[k] = v;
  options.out = Redirect{-1, log, true};
  options.err = options.out;
  options.endWithStarter = true;
  if (asNobody) {
    const passwd* pw = ::getpwnam("nobody");
    const group* gr = ::getgrnam("nogroup");
    if (!pw || !gr) throw error("user nobody or group nogroup missing");
    options.runAs = RunAs{pw->pw_uid, gr->gr_gid};
  }
  return startChild(options);
}

// Returns at most the last `bytes` bytes, enough for the end of a log in an error message. A file
// that cannot be opened gives an empty text, so the message is still raised.
std::string tail(const fs::path& file, size_t bytes = 4000) {
  std::ifstream in(file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.size() > bytes ? all.substr(all.size() - bytes) : all;
}

bool root() { return ::geteuid() == 0; }

// As root snmpsim drops to nobody: everything it reads or writes must be theirs.
void giveToNobody(const fs::path& dir) {
  if (!root()) return;
  const passwd* pw = ::getpwnam("nobody");
  const group* gr = ::getgrnam("nogroup");
  if (!pw || !gr) throw error("user nobody or group nogroup missing");
  ::chown(dir.c_str(), pw->pw_uid, gr->gr_gid);
  // The iterator lists what is in the directory but not the directory itself, which is why that
  // one is changed separately above.
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    ::chown(entry.path().c_str(), pw->pw_uid, gr->gr_gid);
}

// Readable by others: as root snmpsim drops to nobody.
fs::path makeWorkDir(const std::string& what) { return makeScratchFolder(what, true); }

void removeWorkDir(const fs::path& dir) {
  // Setting the variable, to any value, keeps the directories so that logs can be read after a
  // run.
  if (dir.empty() || std::getenv("QUORVEL_KEEP_AGENT_DIRS")) return;
  std::error_code ec;
  // Errors go into `ec` and are dropped: the destructors call this, and an exception leaving a
  // destructor would end the process.
  fs::remove_all(dir, ec);
}

std::string endpoint(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Polls with snmpget until the agent answers or `limit` passes.
bool waitUntilAnswering(pid_t pid, const std::vector<std::string>& probe, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // An agent that has ended will not answer any more, so there is no use in waiting out the
    // limit, and the caller can try another port at once.
    if (exited(pid)) return false;
    try {
      // runTool throws if the tool cannot start or takes longer than five seconds. Both count as
      // no answer yet, and the loop goes on until the deadline.
      if (runTool(probe, 5s).exitCode == 0) return true;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace

fs::path fixturePath(const std::string& relative) { return fs::path(QUORVEL_FIXTURES_DIR) / relative; }

bool inCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// An empty result means that the program is there and executable; otherwise the text is the
// message to show.
std::string missingProgram(const std::string& path) {
  if (::access(path.c_str(), X_OK) == 0) return {};
  return path + " is not installed (scripts/setup installs it)";
}

// Returns a port that could be bound on loopback for IPv4 and, where available, IPv6. The sockets
// close on return, so the port was free at that moment but is not reserved; the agents therefore
// take a new one for each attempt.
uint16_t freeUdpPort() {
  static std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Ephemeral ports are the kernel's to hand out to clients; agents take ones below them.
    uint16_t port = static_cast<uint16_t>(std::uniform_int_distribution<int>(20000, 30999)(random));
    UniqueFd v4(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = htons(port);
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A port in use goes back to the loop for another random one, up to 50 times.
    if (::bind(v4.get(), reinterpret_cast<sockaddr*>(&a4), sizeof a4) != 0) continue;
    UniqueFd v6(::socket(AF_INET6, SOCK_DGRAM, 0));
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(port);
    a6.sin6_addr = in6addr_loopback;
    // On a machine without IPv6 the socket cannot be made, and the IPv4 result alone decides.
    if (v6.get() >= 0 && ::bind(v6.get(), reinterpret_cast<sockaddr*>(&a6), sizeof a6) != 0) continue;
    return port;
  }
  throw error("no free UDP port on loopback");
}

ToolResult runTool(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  ChildOptions options;
  options.argv = argv;
  for (const auto& [k, v] : quietSnmpEnvironment()) options.environment.emplace(k, v);
  return runCaptured(std::move(options), limit);
}

// One user for each combination, 17 in all: noauth, and for each of the two authentication
// protocols one without privacy and seven with. The name is both parts in lower case, so SHA with
// AES192BLMT is "shaaes192blmt".
std::vector<V3User> snmpSimUsers() {
  std::vector<V3User> users{{"noauth", "", "", "", ""}};
  for (std::string auth : {"MD5", "SHA"}) {
    std::string lower = auth == "MD5" ? "md5" : "sha";
    users.push_back({lower + "none", auth, kAuthPassword, "", ""});
    for (std::string priv : {"DES", "AES", "AES192", "AES256", "AES192BLMT", "AES256BLMT", "3DES"}) {
      std::string name = priv;
      // tolower is defined for the values of unsigned char and EOF, hence the cast first.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      users.push_back({lower + name, auth, kAuthPassword, priv, kPrivPassword});
    }
  }
  return users;
}

std::vector<V3User> snmpdUsers() {
  std::vector<V3User> users{{"noauth", "", "", "", ""}};
  for (std::string auth : {"MD5", "SHA"}) {
    std::string lower = auth == "MD5" ? "md5" : "sha";
    users.push_back({lower + "none", auth, kAuthPassword, "", ""});
    for (std::string priv : {"DES", "AES", "AES192", "AES256", "AES192C", "AES256C"}) {
      std::string name = priv;
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      users.push_back({lower + name, auth, kAuthPassword, priv, kPrivPassword});
    }
  }
  // Each SHA-2 hash with AES; SHA-224 also with both extensions of an AES256 key, which its
  // 28 bytes are too short for.
  for (std::string bits : {"224", "256", "384", "512"})
    users.push_back({"sha" + bits + "aes", "SHA-" + bits, kAuthPassword, "AES", kPrivPassword});
  users.push_back({"sha224aes256", "SHA-224", kAuthPassword, "AES256", kPrivPassword});
  users.push_back({"sha224aes256c", "SHA-224", kAuthPassword, "AES256C", kPrivPassword});
  return users;
}

// The same data file answers the community "public" and SNMPv3 requests, so a test can compare
// versions on equal data.
SnmpSimOptions SnmpSimAgent::serving(const fs::path& data, bool ipv6) {
  SnmpSimOptions options;
  options.communities = {{"public", data}};
  options.v3Data = data;
  options.ipv6 = ipv6;
  return options;
}

SnmpSimAgent::SnmpSimAgent(SnmpSimOptions options) {
  if (auto why = missingProgram(kSnmpSimDaemon); !why.empty()) throw error(why);
  workDir_ = makeWorkDir("snmpsim");
  dataDir_ = workDir_ / "data";
  fs::create_directories(dataDir_);
  fs::create_directories(workDir_ / "cache");
  for (const auto& [community, file] : options.communities) {
    // The file name is the community name: a request with the community "public" is answered from
    // public.snmprec.
    fs::copy_file(file, dataDir_ / (community + ".snmprec"), fs::copy_options::overwrite_existing);
    files_.emplace_back(community, dataDir_ / (community + ".snmprec"));
  }
  if (!options.v3Data.empty()) {
    // Requests without a context name are served by transport domain and source address.
    auto dir = dataDir_ / "1.3.6.1.6.1.1.0";
    fs::create_directories(dir);
    fs::copy_file(options.v3Data, dir / "127.0.0.1.snmprec", fs::copy_options::overwrite_existing);
    // The SNMPv3 data is listed under an empty community name, so dataFile and replaceData reach
    // it with "".
    files_.emplace_back("", dir / "127.0.0.1.snmprec");
  }
  // This must follow the copying, since it changes the owner of what exists at the time.
  giveToNobody(workDir_);

  // The probe uses the first community, or the user noauth if there is none; in that case v3Users
  // has to contain noauth. Address and OID are added for each attempt, because the port changes.
  std::vector<std::string> probe;
  if (!options.communities.empty())
    probe = {kSnmpGet, "-v2c", "-c", options.communities.front().first, "-t", "0.3", "-r", "0"};
  else
    probe = {kSnmpGet, "-v3", "-l", "noAuthNoPriv", "-u", "noauth", "-t", "0.3", "-r", "0"};

  std::string engineId = options.engineId;
  if (engineId.empty()) {
    static std::mt19937_64 random(std::random_device{}());
    // Sixteen hex digits and the closing null.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random()));
    engineId = std::string("80001f8880") + hex + "00";
  }
  std::string lastLog;
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = freeUdpPort();
    std::vector<std::string> argv{kPython, kSnmpSimDaemon, "--data-dir=" + dataDir_.string(),
                                  "--cache-dir=" + (workDir_ / "cache").string(), "--logging-method=null"};
    // Users and endpoints belong to the engine section that --v3-engine-id opens.
    argv.push_back("--v3-engine-id=" + engineId);
    // The key and protocol options apply to the user named before them, so each user's options
    // must stay together and in this order.
    for (const auto& user : options.v3Users) {
      argv.push_back("--v3-user=" + user.name);
      if (!user.authProto.empty()) {
        argv.push_back("--v3-auth-key=" + user.authPassword);
        argv.push_back("--v3-auth-proto=" + user.authProto);
      }
      if (!user.privProto.empty()) {
        argv.push_back("--v3-priv-key=" + user.privPassword);
        argv.push_back("--v3-priv-proto=" + user.privProto);
      }
    }
    argv.push_back("--agent-udpv4-endpoint=" + endpoint(port_));
    if (options.ipv6) argv.push_back("--agent-udpv6-endpoint=[::1]:" + std::to_string(port_));
    // A log for each attempt, so the error at the end quotes the last one alone.
    auto log = workDir_ / ("snmpsim-" + std::to_string(attempt) + ".log");
    pid_ = spawnLogged(argv, log, {}, root());
    auto check = probe;
    check.push_back(endpoint(port_));
    check.push_back("1.3.6.1.2.1.1.1.0");
    if (waitUntilAnswering(pid_, check, 30s)) return;
    stopProcess(pid_);
    pid_ = -1;
    lastLog = tail(log);
  }
  // The destructor does not run when a constructor throws, so the directory is removed here.
  removeWorkDir(workDir_);
  throw error("snmpsim did not answer: " + lastLog);
}

SnmpSimAgent::~SnmpSimAgent() {
  // The agent is stopped first, so that it cannot write into the directory while it is being
  // removed.
  stopProcess(pid_);
  removeWorkDir(workDir_);
}

fs::path SnmpSimAgent::dataFile(const std::string& community) const {
  for (const auto& [name, file] : files_)
    if (name == community) return file;
  throw error("no data file for community '" + community + "'");
}

// Changes the value through the running agent with an SNMP set, not in the file, so the
// community's data must allow writing to that OID. A refusal raises an error with the tool's own
// message.
void SnmpSimAgent::setInteger(const std::string& oid, long value, const std::string& community) const {
  auto result = runTool({kSnmpSet, "-v2c", "-c", community, "-t", "3", "-r", "1", endpoint(port_), oid, "i",
                         std::to_string(value)});
  if (result.exitCode != 0) throw error("snmpset " + oid + " failed: " + result.errors);
}

// The new content is written beside the old file and then renamed over it. The agent thus finds
// either the whole old file or the whole new one, never a part.
void SnmpSimAgent::replaceData(const std::string& community, const std::string& content) const {
  auto file = dataFile(community);
  auto before = fs::last_write_time(file);
  auto temporary = file;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw error("cannot write " + temporary.string());
  }
  // The new file belongs to the account running the tests, so an agent running as nobody needs the
  // read permission for others.
  fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read);
  fs::rename(temporary, file);
  // snmpsim re-reads a file whose modification time changed: make sure it does.
  auto now = fs::file_time_type::clock::now();
  // The new time must differ from the old even when compared in whole seconds. If the old file is
  // from second 100 and it is now 100.4, the time becomes 102; at 105 it simply becomes 105.
  fs::last_write_time(file, now > before + 1s ? now : before + 2s);
}

SnmpdAgent::SnmpdAgent(SnmpdOptions options) {
  if (auto why = missingProgram(kSnmpd); !why.empty()) throw error(why);
  workDir_ = makeWorkDir("snmpd");
  std::string lastLog;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The configuration file stays the same for all three attempts; port, persistent directory and
    // log are new each time, so nothing from a failed start carries over.
    port_ = freeUdpPort();
    auto persist = workDir_ / ("persist-" + std::to_string(attempt));
    fs::create_directories(persist);
    std::string listen = "udp:" + endpoint(port_);
    if (options.ipv6) listen += ",udp6:[::1]:" + std::to_string(port_);
    auto log = workDir_ / ("snmpd-" + std::to_string(attempt) + ".log");
    // -f keeps snmpd in the foreground: if it went to the background, the pid held here would be
    // that of a process already gone. -C with -c makes it read the given configuration and no
    // default one, and -Lo sends its messages to standard output, that is, into the log.
    pid_ = spawnLogged({kSnmpd, "-f", "-Lo", "-C", "-c", options.config.string(), "-I", "-smux", listen}, log,
                       {{"SNMP_PERSISTENT_DIR", persist.string()}});
    // The probe asks as "public" with SNMPv2c, so the configuration has to let that community read
    // the system description.
    if (waitUntilAnswering(pid_,
                           {kSnmpGet, "-v2c", "-c", "public", "-t", "0.3", "-r", "0", endpoint(port_),
                            "1.3.6.1.2.1.1.1.0"},
                           20s))
      return;
    stopProcess(pid_);
    pid_ = -1;
    lastLog = tail(log);
  }
  removeWorkDir(workDir_);
  throw error("snmpd did not answer: " + lastLog);
}

SnmpdAgent::~SnmpdAgent() {
  stopProcess(pid_);
  removeWorkDir(workDir_);
}

// snmpd answers the interface table from a cache. The OID is nsCacheStatus followed by the OID of
// that table, 1.3.6.1.2.1.2.2, so other caches are left alone, and the value 3 marks the cache as
// empty. The next request then reads the interfaces afresh. The configuration must let the
// community "private" write.
void SnmpdAgent::flushInterfaceCache() const {
  auto result = runTool({kSnmpSet, "-v2c", "-c", "private", "-t", "3", "-r", "1", endpoint(port_),
                         "1.3.6.1.4.1.8072.1.5.3.1.3.1.3.6.1.2.1.2.2", "i", "3"});
  if (result.exitCode != 0) throw error("nsCacheStatus flush failed: " + result.errors);
}

}  // namespace quorvel::test
