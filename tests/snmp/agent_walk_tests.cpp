// Walks against snmpsim and snmpd, checked against what net-snmp's own tools print for the same agent.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/environment.h"
#include "common/failure.h"
#include "common/text.h"
#include "snmp/if_mib.h"
#include "snmp/netsnmp_manager.h"
#include "support/agents.h"

namespace quorvel::test {
namespace {

using snmp::SnmpManager;

// Compares what a manager walks with what net-snmp's command-line tools print for the same agent
// and column. An Access describes one way in, built by plain or v3Access. From it
// expectSameAsTools sets up the manager through managerOn and configure and the tool through
// toolArgs, then compares both lists value by value. The later tests use walkValues alone and
// check request counts, value texts and changes on the agent against known numbers.
const std::vector<std::string> kColumns{snmp::oidOf(snmp::kIfIndex), snmp::oidOf(snmp::kIfDescr),
                                        snmp::oidOf(snmp::kIfType), snmp::oidOf(snmp::kIfOperStatus)};

// The settings stay in the environment only until this function returns, so the manager has to be
// made in here. The second argument is the key extension, not a timeout as in agent_manager.h. No
// host is set, so configure has to follow before the first walk.
std::unique_ptr<SnmpManager> managerOn(uint16_t port, const char* keyExtension = "reeder",
                                       const char* maxRepetitions = nullptr) {
  ScopedEnvironment env({{"QUORVEL_SNMP_PORT", std::to_string(port)},
                 {"QUORVEL_SNMP_TIMEOUT", "20"},  // per try 5 s: no resends on a busy machine
                 {"QUORVEL_SNMP_AES_KEY_EXTENSION", keyExtension},
                 {"QUORVEL_SNMP_MAX_REPETITIONS", maxRepetitions ? std::optional<std::string>(maxRepetitions)
                                                                 : std::nullopt}});
  return snmp::makeNetSnmpManager();
}

// Gives the values in the order of the walk, without those of an earlier walk by the same manager.
// A Failure passes through to the caller.
std::vector<std::string> walkValues(SnmpManager& manager, const std::string& oid) {
  manager.Walk(fromUtf8(oid));
  std::vector<std::string> values;
  for (int i = 0; i < manager.ObjCount(); ++i) values.push_back(toUtf8(manager.ObjValue(i)));
  return values;
}

// snmp(bulk)walk -On -Oqv prints one value a line; strings come quoted.
std::vector<std::string> toolValues(std::vector<std::string> argv) {
  auto result = runTool(argv);
  // EXPECT and not ASSERT, because ASSERT works only in functions that return void.
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  std::vector<std::string> values;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    // Brings the tool's text into the manager's form: quotes around a string go, "" becomes an
    // empty value, and .1.3.6 becomes 1.3.6. The size check keeps out a line that is a single
    // quote mark, where size() - 2 would wrap around.
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
    if (line.starts_with('.')) line = line.substr(1);
    values.push_back(line);
  }
  return values;
}

// One way to reach an agent: the manager's settings and the matching tool arguments.
struct Access {
  std::string label;
  int version = 2;
  std::string community = "public";
  // Used for version 3 only. An empty authProto or privProto in it lowers the security level given
  // to the tool.
  V3User user;
  int authProtocol = 0;
  int privAlgorithm = 0;
  // Matters for algorithms 4 and 5, which take their extension from the process setting.
  const char* keyExtension = "reeder";
  std::string toolPriv;  // net-snmp's name for the privacy protocol
};

// The port is not set here because managerOn has already passed it through the environment.
void configure(SnmpManager& m, const Access& a, const std::string& host) {
  m.setRemoteHost(fromUtf8(host));
  m.setCommunity(fromUtf8(a.community));
  m.setSNMPVersion(::quorvel::snmp::SnmpVersion{a.version});
  m.setStoreWalkObjects(true);
  if (a.version == 3) {
    m.setUser(fromUtf8(a.user.name));
    m.setAuthenticationPassword(fromUtf8(a.user.authPassword));
    m.setEncryptionPassword(fromUtf8(a.user.privPassword));
    m.setAuthenticationProtocol(::quorvel::snmp::AuthenticationProtocol{a.authProtocol});
    m.setEncryptionAlgorithm(::quorvel::snmp::EncryptionAlgorithm{a.privAlgorithm});
  }
}

std::vector<std::string> toolArgs(const Access& a, const std::string& target, const std::string& oid) {
  // SNMPv1 has no GetBulk, hence snmpwalk for it. The tool waits 5 seconds for an answer and
  // retries once.
  std::vector<std::string> args{a.version == 1 ? kSnmpWalk : kSnmpBulkWalk, "-On", "-Oqv", "-t", "5", "-r", "1"};
  if (a.version == 1) {
    args.insert(args.end(), {"-v1", "-c", a.community});
  } else if (a.version == 2) {
    args.insert(args.end(), {"-v2c", "-c", a.community});
  } else {
    args.insert(args.end(), {"-v3", "-u", a.user.name});
    // The level follows from the protocols the user has: none gives noAuthNoPriv, a hash alone
    // authNoPriv, both authPriv.
    if (a.user.authProto.empty()) {
      args.insert(args.end(), {"-l", "noAuthNoPriv"});
    } else if (a.user.privProto.empty()) {
      args.insert(args.end(), {"-l", "authNoPriv", "-a", a.user.authProto, "-A", a.user.authPassword});
    } else {
      args.insert(args.end(), {"-l", "authPriv", "-a", a.user.authProto, "-A", a.user.authPassword, "-x",
                               a.toolPriv, "-X", a.user.privPassword});
    }
  }
  args.push_back(target);
  args.push_back(oid);
  return args;
}

Access plain(int version) {
  Access a;
  a.label = version == 1 ? "v1" : "v2c";
  a.version = version;
  return a;
}

Access v3Access(const V3User& user, bool snmpsim) {
  Access a;
  a.label = "v3 " + user.name;
  a.version = 3;
  a.community = "";
  a.user = user;
  const std::string& h = user.authProto;
  // Names outside this chain end as 1: MD5, and the empty name of a user without authentication,
  // for whom the number has no effect.
  a.authProtocol = h == "SHA" ? 2 : h == "SHA-224" ? 3 : h == "SHA-256" ? 4 : h == "SHA-384" ? 5 : h == "SHA-512" ? 6 : 1;
  const std::string& p = user.privProto;
  a.toolPriv = p;
  if (p == "DES") a.privAlgorithm = 1;
  if (p == "AES") a.privAlgorithm = 2;
  if (p == "3DES") a.privAlgorithm = 3;
  // The prefix also takes in suffixed names, so AES192, AES192C and AES192BLMT all give 4. The
  // suffix is handled below.
  if (p.starts_with("AES192")) a.privAlgorithm = 4;
  if (p.starts_with("AES256")) a.privAlgorithm = 5;
  if (p.size() > 3 && a.privAlgorithm >= 4) {
    // snmpsim's AES192 is net-snmp's AES192C (Reeder), its AES192BLMT net-snmp's AES192.
    bool blumenthal = snmpsim ? p.ends_with("BLMT") : !p.ends_with("C");
    // Manager and tool must derive the same key. snmpsim's AES256BLMT gives blumenthal and the
    // tool name AES256, its AES256 gives reeder and AES256C, and snmpd's AES256C gives reeder and
    // stays AES256C.
    a.keyExtension = blumenthal ? "blumenthal" : "reeder";
    a.toolPriv = p.substr(0, 6) + (blumenthal ? "" : "C");
  }
  return a;
}

std::vector<Access> accesses(const std::vector<V3User>& users, bool snmpsim) {
  std::vector<Access> all{plain(1), plain(2)};
  for (const auto& user : users) {
    // net-snmp cannot speak 3DES, so there would be no tool output to compare with.
    if (user.privProto != "3DES") all.push_back(v3Access(user, snmpsim));
  }
  return all;
}

// host is the address in the manager's form; target names the same agent in the tool's form, with
// the port and, for IPv6, the transport. An expectedRows of 0 leaves the number of rows unchecked,
// as for snmpd, whose rows are not fixed by a data file here.
void expectSameAsTools(const Access& a, uint16_t port, const std::string& host, const std::string& target,
                       size_t expectedRows) {
  SCOPED_TRACE(a.label + " via " + host);
  auto manager = managerOn(port, a.keyExtension);
  configure(*manager, a, host);
  if (a.version == 3) manager->Discover();
  for (const auto& column : kColumns) {
    SCOPED_TRACE(column);
    std::vector<std::string> ours;
    try {
      ours = walkValues(*manager, column);
    } catch (const Failure& f) {
      ADD_FAILURE() << "failure " << f.number() << ": " << toUtf8(f.description());
      // Skips the remaining columns of this access only; the caller's loop goes on with the next
      // one.
      return;
    }
    auto theirs = toolValues(toolArgs(a, target, column));
    EXPECT_EQ(ours, theirs);
    // Two empty lists are equal as well, so a known number of rows is checked separately.
    if (expectedRows) {
      EXPECT_EQ(ours.size(), expectedRows);
    }
  }
}

TEST(SnmpSimWalk, EveryVersionAndUserGivesWhatNetSnmpToolsPrint) {
  QUORVEL_REQUIRE_SNMPSIM();
  QUORVEL_REQUIRE_SNMP_TOOLS();
  SnmpSimAgent agent(SnmpSimAgent::serving(fixturePath("snmpsim/switch24.snmprec")));
  std::string target = "127.0.0.1:" + std::to_string(agent.port());
  // true selects snmpsim's spelling of the AES names in v3Access.
  for (const auto& a : accesses(snmpSimUsers(), true)) expectSameAsTools(a, agent.port(), "127.0.0.1", target, 25);
}

TEST(SnmpdWalk, EveryVersionAndUserGivesWhatNetSnmpToolsPrint) {
  QUORVEL_REQUIRE_SNMPD();
  QUORVEL_REQUIRE_SNMP_TOOLS();
  SnmpdAgent agent;
  std::string target = "127.0.0.1:" + std::to_string(agent.port());
  for (const auto& a : accesses(snmpdUsers(), false)) expectSameAsTools(a, agent.port(), "127.0.0.1", target, 0);
  EXPECT_NO_THROW(agent.flushInterfaceCache());
}

TEST(SnmpWalkIpv6, LiteralsWithAndWithoutBracketsReachAgentsOnLoopback) {
  QUORVEL_REQUIRE_SNMPSIM();
  QUORVEL_REQUIRE_SNMPD();
  QUORVEL_REQUIRE_SNMP_TOOLS();
  SnmpSimAgent sim(SnmpSimAgent::serving(fixturePath("snmpsim/switch52.snmprec"), true));
  std::string simTarget = "udp6:[::1]:" + std::to_string(sim.port());
  expectSameAsTools(plain(2), sim.port(), "::1", simTarget, 52);
  // Both spellings of the address have to lead to the same agent, so they share one tool target.
  expectSameAsTools(plain(2), sim.port(), "[::1]", simTarget, 52);

  SnmpdAgent snmpd({.ipv6 = true});
  std::string snmpdTarget = "udp6:[::1]:" + std::to_string(snmpd.port());
  auto users = snmpdUsers();
  auto shaaes = std::find_if(users.begin(), users.end(), [](const V3User& u) { return u.name == "shaaes"; });
  // The iterator is dereferenced below, so a missing user has to stop the test here.
  ASSERT_NE(shaaes, users.end());
  expectSameAsTools(v3Access(*shaaes, false), snmpd.port(), "[::1]", snmpdTarget, 0);
}

TEST(SnmpWalkHostName, LocalhostIsAskedOverIpv4) {
  QUORVEL_REQUIRE_SNMPSIM();
  SnmpSimAgent agent(SnmpSimAgent::serving(fixturePath("snmpsim/switch24.snmprec")));
  auto manager = managerOn(agent.port());
  configure(*manager, plain(2), "localhost");
  EXPECT_EQ(walkValues(*manager, snmp::oidOf(snmp::kIfDescr)).back(), "lo");
}

// GetNext and GetBulk see the same 2,000 interfaces; bulk needs about one request per 25 objects.
TEST(SnmpWalkChassis, GetNextAndGetBulkReturnTheSameObjects) {
  QUORVEL_REQUIRE_SNMPSIM();
  SnmpSimAgent agent(SnmpSimAgent::serving(fixturePath("snmpsim/chassis2000.snmprec")));
  auto bulk = managerOn(agent.port());
  // "0" turns GetBulk off for this manager.
  auto next = managerOn(agent.port(), "reeder", "0");
  configure(*bulk, plain(2), "127.0.0.1");
  configure(*next, plain(2), "127.0.0.1");
  // 2000 objects and one past the column make 2001. 2001 / 25 is 80.04, rounded up to 81, and one
  // spare request makes the limit 82.
  const uint64_t bulkLimit = static_cast<uint64_t>(std::ceil(2001.0 / 25)) + 1;
  for (const auto& column : kColumns) {
    SCOPED_TRACE(column);
    // The counter runs on over the manager's life, so each column is measured as a difference.
    auto before = bulk->requestCounter().requests;
    auto byBulk = walkValues(*bulk, column);
    auto bulkRequests = bulk->requestCounter().requests - before;
    before = next->requestCounter().requests;
    auto byNext = walkValues(*next, column);
    auto nextRequests = next->requestCounter().requests - before;
    ASSERT_EQ(byBulk.size(), 2000u);
    EXPECT_EQ(byBulk, byNext);
    EXPECT_LE(bulkRequests, bulkLimit);
    EXPECT_EQ(nextRequests, 2001u);  // one per object, and one that leaves the column
  }
  // Resends are counted apart from requests, so a lost packet would show here and not in the
  // limits above.
  EXPECT_EQ(bulk->requestCounter().retransmissions, 0u);
}

// Without Discover the first SNMPv3 walk finds the engine itself, once; requests are counted exactly.
TEST(SnmpSimWalk, V3WalkWithoutDiscoverProbesOnceAndCountsEveryRequest) {
  QUORVEL_REQUIRE_SNMPSIM();
  SnmpSimAgent agent(SnmpSimAgent::serving(fixturePath("snmpsim/switch24.snmprec")));
  auto users = snmpSimUsers();
  auto shaaes = std::find_if(users.begin(), users.end(), [](const V3User& u) { return u.name == "shaaes"; });
  ASSERT_NE(shaaes, users.end());
  auto manager = managerOn(agent.port());
  configure(*manager, v3Access(*shaaes, true), "127.0.0.1");
  EXPECT_EQ(walkValues(*manager, snmp::oidOf(snmp::kIfDescr)).size(), 25u);
  EXPECT_EQ(manager->requestCounter().requests, 3u);  // probe, 25 objects, one past the column
  EXPECT_EQ(walkValues(*manager, snmp::oidOf(snmp::kIfDescr)).size(), 25u);
  // Two more and not three, since the engine found by the first walk is kept. The first GetBulk
  // brings 25 objects, all within the column, so a second is needed to see its end.
  EXPECT_EQ(manager->requestCounter().requests, 5u);
  EXPECT_EQ(manager->requestCounter().retransmissions, 0u);
}

// Value texts as an agent sends them; the walk of the agent's last subtree ends at endOfMibView.
TEST(SnmpSimWalk, ValueTextsOfEveryKind) {
  QUORVEL_REQUIRE_SNMPSIM();
  SnmpSimAgent agent(SnmpSimAgent::serving(fixturePath("snmpsim/switch52.snmprec")));
  auto manager = managerOn(agent.port());
  configure(*manager, plain(2), "127.0.0.1");
  struct Case {
    const char* oid;
    std::vector<std::string> values;
  } cases[] = {
      {"1.3.6.1.2.1.31.1.1.1.18", {"Büro 1 – Süd", "Büro 2", ""}},  // UTF-8, Windows-1252, empty
      {"1.3.6.1.2.1.4.20.1.1", {"192.0.2.1"}},
      {"1.3.6.1.4.1.99999.2", {"-42"}},
      {"1.3.6.1.2.1.1.2", {"1.3.6.1.4.1.99999.1.52"}},
      {"1.3.6.1.2.1.1.3", {"987654321"}},
      {"1.3.6.1.2.1.2.2.1.5.20001", {}},  // an instance has no subtree: nothing to walk
  };
  // One manager runs all the cases, so the empty result of the last also shows that nothing is
  // left from the walk before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oid);
    EXPECT_EQ(walkValues(*manager, c.oid), c.values);
  }
  // Index 50 is the 51st row. Read as a signed 32-bit number, this value would come out as
  // -589934592.
  EXPECT_EQ(walkValues(*manager, "1.3.6.1.2.1.2.2.1.5").at(50), "3705032704");  // Gauge32 beyond 2^31
  // Far above 4294967295, so the value needs 64 bits all the way to its text.
  EXPECT_EQ(walkValues(*manager, "1.3.6.1.2.1.31.1.1.1.6").at(51), "205670000000000");  // Counter64
}

// A status changed on the agent (writecache, or a swapped data file) shows in the next walk.
TEST(SnmpSimWalk, AgentChangesAreSeenByTheNextWalk) {
  QUORVEL_REQUIRE_SNMPSIM();
  QUORVEL_REQUIRE_SNMP_TOOLS();
  SnmpSimAgent agent(SnmpSimAgent::serving(fixturePath("snmpsim/switch24.snmprec")));
  auto manager = managerOn(agent.port());
  configure(*manager, plain(2), "127.0.0.1");
  // Rows count from 0, so at(4) is interface 5, whose status is the object set in the next step.
  EXPECT_EQ(walkValues(*manager, snmp::oidOf(snmp::kIfOperStatus)).at(4), "1");
  agent.setInteger("1.3.6.1.2.1.2.2.1.8.5", 2);
  EXPECT_EQ(walkValues(*manager, snmp::oidOf(snmp::kIfOperStatus)).at(4), "2");

  // A swapped data file is read at the next request: Port 3 goes down, Port 24 disappears.
  std::ifstream in(agent.dataFile("public"));
  std::string content, line;
  while (std::getline(in, line)) {
    // The fields are OID, type and value: type 2 is an INTEGER, and the value 2 means down.
    if (line.starts_with("1.3.6.1.2.1.2.2.1.8.3|")) line = "1.3.6.1.2.1.2.2.1.8.3|2|2";
    // Drops interface 24 from every column of the interface table. The dot in ".24|" keeps an
    // index such as 124 from matching, and the prefix leaves other tables alone.
    if (line.find("1.3.6.1.2.1.2.2.1.") == 0 && line.find(".24|") != std::string::npos) continue;
    content += line + "\n";
  }
  agent.replaceData("public", content);
  auto status = walkValues(*manager, snmp::oidOf(snmp::kIfOperStatus));
  // 25 rows less the dropped one. Port 3 comes before the gap, so it is still at index 2.
  ASSERT_EQ(status.size(), 24u);
  EXPECT_EQ(status.at(2), "2");
}

}  // namespace
}  // namespace quorvel::test
