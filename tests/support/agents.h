// Real SNMP agents for tests: snmpsim and net-snmp's snmpd on free loopback ports, stopped by pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"

namespace quorvel::test {

// tests/fixtures/<relative>.
std::filesystem::path fixturePath(const std::string& relative);

// True when CI=true: a missing agent or tool then fails the test instead of skipping it.
bool inCi();

// Empty when the program can be run, else why not (for the skip/fail message).
std::string missingProgram(const std::string& path);

// Skips the test, or fails it under CI=true, when a program is missing.
#define QUORVEL_REQUIRE_PROGRAM(path)                                  \
  do {                                                                 \
    if (auto quorvel_why_ = ::quorvel::test::missingProgram(path);     \
        !quorvel_why_.empty()) {                                       \
      if (::quorvel::test::inCi()) FAIL() << quorvel_why_;             \
      GTEST_SKIP() << quorvel_why_;                                    \
    }                                                                  \
  } while (0)
#define QUORVEL_REQUIRE_SNMPSIM() QUORVEL_REQUIRE_PROGRAM(::quorvel::test::kSnmpSimDaemon)
#define QUORVEL_REQUIRE_SNMPD() QUORVEL_REQUIRE_PROGRAM(::quorvel::test::kSnmpd)
#define QUORVEL_REQUIRE_SNMP_TOOLS() QUORVEL_REQUIRE_PROGRAM(::quorvel::test::kSnmpBulkWalk)

inline constexpr const char* kPython = "/usr/bin/python3";
inline constexpr const char* kSnmpSimDaemon = "/usr/bin/snmpsimd";
inline constexpr const char* kSnmpd = "/usr/sbin/snmpd";
inline constexpr const char* kSnmpBulkWalk = "/usr/bin/snmpbulkwalk";
inline constexpr const char* kSnmpWalk = "/usr/bin/snmpwalk";
inline constexpr const char* kSnmpSet = "/usr/bin/snmpset";
inline constexpr const char* kSnmpGet = "/usr/bin/snmpget";

// A UDP port on 127.0.0.1 (and ::1) that nothing was bound to a moment ago.
uint16_t freeUdpPort();

// Runs an SNMP tool (no shell, no MIB files), waits at most `limit`. Throws std::runtime_error
// when it cannot start or runs too long.
ToolResult runTool(const std::vector<std::string>& argv,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));

// One SNMPv3 user. Protocol names are the agent's own: snmpsim "MD5"/"SHA" (snmpd also
// "SHA-224"/"SHA-256"/"SHA-384"/"SHA-512"),
// "DES"/"AES"/"AES192"/"AES256"/"AES192BLMT"/"AES256BLMT"/"3DES"; snmpd the same auth names and
// "DES"/"AES"/"AES192"/"AES256"/"AES192C"/"AES256C". Empty authProto: noAuthNoPriv; empty
// privProto: authNoPriv.
struct V3User {
  std::string name;
  std::string authProto;
  std::string authPassword;
  std::string privProto;
  std::string privPassword;
};

// The passwords every fixture user has.
inline constexpr const char* kAuthPassword = "quorvel-auth-pass";
inline constexpr const char* kPrivPassword = "quorvel-priv-pass";

// snmpsim's users: "noauth", then <auth><priv> for auth md5/sha and priv none/des/aes/aes192/
// aes256/aes192blmt/aes256blmt/3des ("md5none", "shaaes192", "md53des", ...). snmpsim's AES192 and
// AES256 extend the key as Cisco does (Reeder); the BLMT ones as Blumenthal's draft.
std::vector<V3User> snmpSimUsers();
// snmpd's users (tests/fixtures/snmpd/snmpd.conf): "noauth", then <auth><priv> for auth md5/sha
// and priv none/des/aes/aes192/aes256 (Blumenthal) and aes192c/aes256c (Reeder, as Cisco); then
// sha224aes, sha256aes, sha384aes, sha512aes (auth "SHA-224" ...), sha224aes256, sha224aes256c.
std::vector<V3User> snmpdUsers();

struct SnmpSimOptions {
  // Data files served to SNMPv1/v2c under a community (the file is copied as <community>.snmprec).
  std::vector<std::pair<std::string, std::filesystem::path>> communities;
  // Data file served to SNMPv3 requests without a context name (empty: none).
  std::filesystem::path v3Data;
  std::vector<V3User> v3Users = snmpSimUsers();
  bool ipv6 = false;  // also listen on [::1], same port
  // Empty: a fresh one per agent, as real agents each have their own (net-snmp caches engine
  // times by engine ID, so two agents sharing one would look like one agent rebooted).
  std::string engineId;
};

// snmpsim on 127.0.0.1:port(), its data in a fresh directory of its own. Agents are stopped by
// pid in the destructor, and die with the thread that made them if the test never gets there
// (so make them on the test's own thread, not on a short-lived helper thread). Constructors
// throw std::runtime_error, with the agent's log, when the agent does not answer.
class SnmpSimAgent {
 public:
  explicit SnmpSimAgent(SnmpSimOptions options);
  // The usual set-up: `data` served to community "public" and to SNMPv3 without a context.
  static SnmpSimOptions serving(const std::filesystem::path& data, bool ipv6 = false);
  ~SnmpSimAgent();
  SnmpSimAgent(const SnmpSimAgent&) = delete;
  SnmpSimAgent& operator=(const SnmpSimAgent&) = delete;

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& dataDir() const { return dataDir_; }
  // The served copy of a community's data file, or of the SNMPv3 file for an empty community.
  std::filesystem::path dataFile(const std::string& community) const;

  // snmpset of an INTEGER through a writecache OID (e.g. "1.3.6.1.2.1.2.2.1.8.5" of switch24).
  // Throws std::runtime_error when the agent refuses.
  void setInteger(const std::string& oid, long value, const std::string& community = "public") const;
  // Swaps a served data file for new content; snmpsim reads it at the next request.
  void replaceData(const std::string& community, const std::string& content) const;

 private:
  std::filesystem::path workDir_;
  std::filesystem::path dataDir_;
  std::vector<std::pair<std::string, std::filesystem::path>> files_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

struct SnmpdOptions {
  std::filesystem::path config = fixturePath("snmpd/snmpd.conf");
  bool ipv6 = false;  // also listen on udp6:[::1]:port()
};

// net-snmp's snmpd on 127.0.0.1:port() with the fixture users; communities "public" (read) and
// "private" (write, for nsCacheStatus).
class SnmpdAgent {
 public:
  explicit SnmpdAgent(SnmpdOptions options = {});
  ~SnmpdAgent();
  SnmpdAgent(const SnmpdAgent&) = delete;
  SnmpdAgent& operator=(const SnmpdAgent&) = delete;

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& workDir() const { return workDir_; }
  // Makes a changed interface status visible at once instead of after snmpd's 3-second cache.
  void flushInterfaceCache() const;

 private:
  std::filesystem::path workDir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace quorvel::test
