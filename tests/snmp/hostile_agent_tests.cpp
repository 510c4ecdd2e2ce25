// Agents that misbehave, one table of cases, each a check through quorvel-host with a state file:
// every case ends with the right result or its numbered failure within the bound, and a failed
// check leaves the state file byte for byte as it was.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/environment.h"
#include "support/agents.h"
#include "support/hostile_agents.h"
#include "support/scratch_dir.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every check here runs with QUORVEL_SNMP_TIMEOUT=1 and walks ifIndex and ifOperStatus in one
// stream, whose bound is a Timeout per column: a case that waits for the bound ends there.
constexpr int kTimeoutSeconds = 1;
constexpr auto kTimeout = std::chrono::seconds(kTimeoutSeconds);
constexpr int kStreamColumns = 2;
constexpr auto kBound = kStreamColumns * kTimeout;

// Prefix of the ifTable columns. ifOid(8, 2) gives 1.3.6.1.2.1.2.2.1.8.2, the ifOperStatus of
// interface 2. The columns used here are 1 ifIndex, 2 ifDescr, 3 ifType, 4 ifMtu and 8
// ifOperStatus.
const std::string kIf = "1.3.6.1.2.1.2.2.1";
Oid ifOid(int column, uint32_t instance) { return parseOid(kIf + "." + std::to_string(column) + "." + std::to_string(instance)); }

// Three ethernet ports, Port 1 to Port 3, all up but port 2, then ifMtu: an honest table that a
// case's twist turns hostile.
MibTable threePorts(const std::vector<int64_t>& statuses = {1, 2, 1}) {
  MibTable table;
  // Interface numbers start at 1 while the vector starts at 0, hence statuses[k - 1]. For {1, 2,
  // 1}, interface 2 gets status 2, which is down.
  for (uint32_t k = 1; k <= statuses.size(); ++k) {
    table.add(VarBind::integer(ifOid(1, k), k));
    table.add(VarBind::octets(ifOid(2, k), "Port " + std::to_string(k)));
    // Type 6 is ethernetCsmacd, the number that the case with types "6" filters on.
    table.add(VarBind::integer(ifOid(3, k), 6));
    table.add(VarBind::integer(ifOid(4, k), 1500));
    table.add(VarBind::integer(ifOid(8, k), statuses[k - 1]));
  }
  return table;
}

// True only for the bare column OID, which a walk asks for first. Later requests of the same walk
// carry an instance, as in column.1, and do not match. Only the first OID of the request is
// compared.
bool asks(const SnmpRequest& r, int column) { return !r.oids.empty() && r.oids.front() == parseOid(kIf + "." + std::to_string(column)); }

// --- The cases -------------------------------------------------------------------------------

const Access kV2{};

// What the check must end with. A failure leaves the state as it was; a success stores `stored`
// (unless it is empty: then the honest check's, made beside it without the twist).
struct Outcome {
  // Decides how `result` is compared: as a prefix for a failure, in full for a success. For a
  // failure `stored` is not looked at, since the whole state must be unchanged.
  bool failure = false;
  std::string result;  // the whole result, or for a failure what it starts with
  std::string stored;
};
Outcome failsWith(std::string prefix) { return {true, std::move(prefix), {}}; }
Outcome succeeds(std::string result, std::string stored) { return {false, std::move(result), std::move(stored)}; }
Outcome walkFails(int32_t number, const std::string& description, int label = 410) {
  return failsWith("ERR  " + std::to_string(number) + " (" + description + ") at line  " + std::to_string(label) + " ");
}
std::string didNotEnd(const std::string& cause = {}) {
  return "Timeout: the walk did not end within " + std::to_string(kStreamColumns * kTimeoutSeconds) + " seconds" +
         (cause.empty() ? "" : " (the agent kept answering with " + cause + " reports)");
}

struct Hostile {
  std::string name;
  MakeAgent agent;
  Access access;
  std::string previous;  // the remembered status list
  Outcome outcome;
  bool toTheBound = false;  // the agent holds the check until its Timeout
  std::map<std::string, std::string> environment = {};
  size_t maxRequests = 0;   // when not 0, the most requests the agent may see
  std::string types = "ALL";  // the interface types the check polls
};

// A report loop after the discovery: one request, sent ten times a Timeout up to the stream's
// bound, and followed twice after a resynchronising report.
constexpr size_t kDiscoveryAndOneLoopedRequest = 1 + 10 * kStreamColumns + 2;

// --- Twists ----------------------------------------------------------------------------------

Twist onFirstRequestOf(int column, std::function<void(const SnmpRequest&, SnmpReply&)> change) {
  return [=](const SnmpRequest& r, SnmpReply honest) {
    if (asks(r, column)) change(r, honest);
    return std::vector<SnmpReply>{honest};
  };
}

// Takes the table by value, so the hole is made in a copy.
MibTable without(MibTable table, int column, uint32_t instance) {
  table.remove(ifOid(column, instance));
  return table;
}

std::vector<Hostile> cases() {
  const std::string pollOf3 = "121";
  std::vector<Hostile> c;
  // Datagrams that are no answer are dropped and the wait goes on.
  c.push_back({"StrayDatagramsOnly", responder(threePorts(), strays(false)), kV2, "222", walkFails(1001, didNotEnd()),
               true});
  c.push_back({"StrayDatagramsBeforeTheAnswer", responder(threePorts(), strays(true)), kV2, "222",
               succeeds("Port 1 changed from down to up\r\nPort 3 changed from down to up\r\n", pollOf3)});
  c.push_back({"ForgedAnswerFromAnotherPortOnIpv6", responder(threePorts(), forgedFromAnotherPort(), true), kV2, "222",
               succeeds("Port 1 changed from down to up\r\nPort 3 changed from down to up\r\n", pollOf3)});
  // Answers that do not move the walk on fail it; only a real end ends it.
  c.push_back({"TheColumnsOwnOid",
               responder(threePorts(), onFirstRequestOf(1, [](const SnmpRequest& r, SnmpReply& a) {
                           a.varbinds = {VarBind::integer(r.oids.front(), 1)};
                         })),
               kV2, "222",
               walkFails(1010, "The agent returned an OID that does not increase: 1.3.6.1.2.1.2.2.1.1 after "
                               "1.3.6.1.2.1.2.2.1.1")});
  c.push_back({"TheRequestedOidAgain",
               responder(threePorts(), eachBinding(
                                           [](const Oid& asked) {
                                             const Oid status = parseOid(kIf + ".8");
                                             return asked.size() > status.size() &&
                                                    std::equal(status.begin(), status.end(), asked.begin());
                                           },
                                           [](const Oid& asked, VarBind& answer) { answer = VarBind::integer(asked, 1); })),
               kV2, "222",
               walkFails(1010, "The agent returned an OID that does not increase: 1.3.6.1.2.1.2.2.1.8.1 after "
                               "1.3.6.1.2.1.2.2.1.8.1", 560),
               false, {{"QUORVEL_SNMP_MAX_REPETITIONS", "1"}}});
  c.push_back({"EmptyBindingList",
               responder(threePorts(), onFirstRequestOf(1, [](const SnmpRequest&, SnmpReply& a) { a.varbinds.clear(); })),
               kV2, "222", walkFails(1022, "The agent answered without any variable binding")});
  c.push_back({"NoSuchObjectInTheColumn",
               responder(threePorts(), eachBinding([](const Oid& asked) { return asked == parseOid(kIf + ".8"); },
                                                   [](const Oid& asked, VarBind& answer) {
                                                     answer = VarBind::of(asked, ber::NoSuchObject);
                                                   })),
               kV2, "222",
               walkFails(1023, "The agent answered noSuchObject at 1.3.6.1.2.1.2.2.1.8 inside the walked column", 560)});
  c.push_back({"GetNextAnsweredWithTwoBindings",
               responder(threePorts(), onFirstRequestOf(1, [](const SnmpRequest&, SnmpReply& a) {
                           a.varbinds.push_back(VarBind::integer(ifOid(1, 2), 2));
                         })),
               kV2, "222",
               walkFails(1024, "The agent's answer does not match the request: 3 bindings for the request's 2"),
               false, {{"QUORVEL_SNMP_MAX_REPETITIONS", "0"}}});
  c.push_back({"ShortGetBulkAnswers",
               responder(threePorts(),
                         [](const SnmpRequest&, SnmpReply honest) {
                           honest.varbinds.resize(1);
                           return std::vector<SnmpReply>{honest};
                         }),
               kV2, "222", succeeds("Port 1 changed from down to up\r\nPort 3 changed from down to up\r\n", pollOf3)});
  // Integer columns hold integers.
  c.push_back({"OctetStringInIfOperStatus", responder(threePorts(), valueOf(8, 2, ber::OctetString, "2")), kV2, "222",
               walkFails(1025, "The agent returned a value of the wrong type: OCTET STRING in the integer column "
                               "ifOperStatus at 1.3.6.1.2.1.2.2.1.8.2", 560)});
  c.push_back({"Counter64InIfIndex", responder(threePorts(), valueOf(1, 3, ber::Counter64, ber::unsignedInteger(3))),
               kV2, "222",
               walkFails(1025, "The agent returned a value of the wrong type: Counter64 in the integer column ifIndex "
                               "at 1.3.6.1.2.1.2.2.1.1.3")});
  c.push_back({"ObjectIdentifierInIfType", responder(threePorts(), valueOf(3, 1, ber::ObjectId, ber::oid({1, 3, 6}))),
               kV2, "222",
               walkFails(1025, "The agent returned a value of the wrong type: OBJECT IDENTIFIER in the integer column "
                               "ifType at 1.3.6.1.2.1.2.2.1.3.1", 510),
               false, {}, 0, "6"});
  c.push_back({"Gauge32BeyondInteger32InIfOperStatus",
               responder(threePorts(), valueOf(8, 1, ber::Gauge32, ber::unsignedInteger(4294967295u))), kV2, "222",
               walkFails(1025, "The agent returned a value of the wrong type: Gauge32 4294967295 in the integer column "
                               "ifOperStatus at 1.3.6.1.2.1.2.2.1.8.1", 560)});
  c.push_back({"Gauge32InIfOperStatusReadsAsItsNumber",
               responder(threePorts(), valueOf(8, 2, ber::Gauge32, ber::unsignedInteger(1))), kV2, "121",
               succeeds("Port 2 changed from down to up\r\n", "111")});
  // Statuses that are no digit are unknown.
  c.push_back({"Statuses10And255AndMinus1", responder(threePorts({10, 255, -1})), kV2, "121",
               succeeds("Port 1 changed from up to unknown (0)\r\nPort 2 changed from down to unknown (0)\r\n"
                        "Port 3 changed from up to unknown (0)\r\n",
                        "000")});
  // Rows are joined by interface: a hole blames the right port.
  c.push_back({"HoleInIfOperStatus", responder(without(threePorts(), 8, 2)), kV2, "121",
               succeeds("Port 2 changed from down to unknown (0)\r\n", "101")});
  c.push_back({"HoleInIfDescr", responder(without(threePorts({1, 2, 2}), 2, 2)), kV2, "121",
               succeeds("Port 3 changed from up to down\r\n", "122")});
  c.push_back({"ControlCharactersInIfDescr",
               responder(threePorts(), valueOf(2, 2, ber::OctetString, "Port 2\r\nERR forged\x1b[0m\x7f")), kV2, "111",
               succeeds("Port 2??ERR forged?[0m? changed from up to down\r\n", pollOf3)});

  // SNMPv3: report loops at each security level end at the bound.
  const auto snmpdPort = [] { return snmpd().port(); };
  for (const auto& [user, level] : {std::pair{"noauth", "NoAuthNoPriv"}, {"md5none", "AuthNoPriv"}, {"shaaes", "AuthPriv"}}) {
    c.push_back({std::string("UnknownEngineIdLoop") + level, relayTo(snmpdPort, otherEngine), v3Access(user), "2",
                 walkFails(1001, didNotEnd("unknownEngineID")), true, {}, kDiscoveryAndOneLoopedRequest});
    c.push_back({std::string("NotInTimeWindowLoop") + level, notInTimeWindowLoop(), v3Access(user), "2",
                 walkFails(1001, didNotEnd("notInTimeWindow")), true, {}, kDiscoveryAndOneLoopedRequest});
  }
  // Bad digests are dropped; if nothing else comes, the walk fails as authentication does.
  c.push_back({"BadDigestsOnly", relayTo(snmpdPort, nullptr, badDigests(false)), v3Access("md5none"), "2",
               walkFails(1004, "SNMPv3 authentication failure (wrong authentication password or protocol)"), true});
  c.push_back({"BadDigestBeforeEachAnswer", relayTo(snmpdPort, nullptr, badDigests(true)), v3Access("md5none"), "2",
               succeeds({}, {})});
  c.push_back({"EmptyEngineId", relayTo(snmpdPort, nullptr, emptyEngineId), v3Access("md5none"), "2",
               failsWith("ERR: SNMPv3 discovery failed: the agent answered with an empty engine ID")});
  // A wrong password says so, whichever agent answers: snmpd with a report, snmpsim with an
  // answer that fails authentication.
  c.push_back({"WrongPasswordAtSnmpd", relayTo(snmpdPort), v3Access("md5none", "wrong-auth-pass"), "2",
               walkFails(1004, "SNMPv3 authentication failure (wrong authentication password or protocol)")});
  c.push_back({"WrongPasswordAtSnmpSim", relayTo([] { return snmpSim().port(); }),
               v3Access("shaaes", "wrong-auth-pass"), "2",
               walkFails(1004, "SNMPv3 authentication failure (wrong authentication password or protocol)"), true});
  // Each answer within the Timeout, the walk not: snmpsim's delay variation, 50 ms an object.
  c.push_back({"SlowAnswers", relayTo([] { return slowSnmpSim().port(); }), kV2, "2", walkFails(1001, didNotEnd()),
               true, {{"QUORVEL_SNMP_MAX_REPETITIONS", "3"}}});
  return c;
}

// --- The check -------------------------------------------------------------------------------

std::string base64(const std::string& text) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    // The cast to uint8_t comes before the shift, since a negative char would set the upper bits
    // and spoil the group.
    uint32_t n = static_cast<uint8_t>(text[i]) << 16;
    if (i + 1 < text.size()) n |= static_cast<uint8_t>(text[i + 1]) << 8;
    if (i + 2 < text.size()) n |= static_cast<uint8_t>(text[i + 2]);
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    // Padding depends on how many bytes the last group has. "a" gives n = 0x610000 and the output
    // "YQ=="; an empty text gives an empty string.
    out += i + 1 < text.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < text.size() ? digits[n & 63] : '=';
  }
  return out;
}

std::string stateOf(const Access& a, const std::string& types, const std::string& previous) {
  return "#PTYPE=" + types + "#ITNP=F#SVER=" + a.version + "#RPS=T#COMS=public#IRG=ALL#USR=" + a.user +
         "#PWD=" + base64(a.password) + "#AUP=" + std::to_string(a.authProtocol) + "#PRP=" + base64(a.privPassword) +
         "#ENP=" + std::to_string(a.privAlgorithm) + "#DBG=F#@@PSTAT=" + previous + "#";
}

std::string storedList(const std::string& state) {
  const size_t at = state.find("#@@PSTAT=");
  if (at == std::string::npos) return {};
  // 9 is the length of "#@@PSTAT=". The list runs to the next #, or to the end of the text if
  // there is none; a state without the key gives an empty list.
  const size_t from = at + 9;
  return state.substr(from, state.find('#', from) - from);
}

struct CheckRun {
  int exitCode = -1;
  std::string result;
  std::string errors;  // the host's standard error
  std::string state;
  bool killed = false;
};

class HostileAgents : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE_SNMPD();
    QUORVEL_REQUIRE_SNMPSIM();
    // Each test registers the library in a registry of its own, in its temporary directory, and
    // must do so before the first check. A failed assertion here keeps the test body from running.
    const ToolResult r = runTool({QUORVEL_HOST_PATH, "register", "--registry", registry_, QUORVEL_LIBRARY_PATH});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed removal cannot turn a finished
    // test into a failed one.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // One check of `agent` with this state; killed, and marked so, if it outlives the bound and two Timeouts more.
  CheckRun check(const Agent& agent, const std::string& state, const std::map<std::string, std::string>& extra,
            const std::string& tag) {
    const fs::path file = dir_ / (tag + ".state");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << state;
    std::vector<std::pair<std::string, std::optional<std::string>>> env{
        {"QUORVEL_SNMP_PORT", std::to_string(agent.port())},
        {"QUORVEL_SNMP_TIMEOUT", std::to_string(kTimeoutSeconds)},
        {"QUORVEL_SNMP_MAX_REPETITIONS", std::nullopt},
        {"QUORVEL_TRACE", (dir_ / "trace").string()}};
    for (const auto& [k, v] : extra) env.emplace_back(k, v);
    ScopedEnvironment scoped(env);
    CheckRun run;
    try {
      const ToolResult r = runTool({QUORVEL_HOST_PATH, "check", "--registry", registry_, "--state", file.string(),
                                    agent.address()},
                                   kBound + 2 * kTimeout);
      run.exitCode = r.exitCode;
      run.result = r.output;
      run.errors = r.errors;
    } catch (const std::runtime_error&) {
      run.killed = true;
    }
    std::ifstream in(file, std::ios::binary);
    run.state.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
  }

  const ScratchDir scratch_{"hostile"};
  const fs::path dir_ = scratch_.path();
  const std::string registry_ = (dir_ / "registry").string();
};

TEST_P(HostileAgents, EndWithTheRightResultOrTheirFailureWithinTheBound) {
  static const std::vector<Hostile> all = cases();
  const Hostile& h = all.at(GetParam());
  const std::string state = stateOf(h.access, h.types, h.previous);
  std::unique_ptr<Agent> agent = h.agent();
  const CheckRun run = check(*agent, state, h.environment, "hostile");
  ASSERT_FALSE(run.killed) << "the check outlived the bound and two Timeouts more and had to be killed";

  if (h.outcome.failure) {
    EXPECT_TRUE(run.result.starts_with(h.outcome.result)) << run.result << run.errors;
    EXPECT_EQ(run.exitCode, 3) << run.result;
    EXPECT_EQ(run.state, state) << "a failed check changed the state";
  } else {
    Outcome expected = h.outcome;
    if (expected.stored.empty()) {
      // As the same check finds it without the hostile part in between.
      const CheckRun honest = check(*relayTo([] { return snmpd().port(); })(), state, h.environment,
                               "honest");
      ASSERT_NE(honest.exitCode, 3) << honest.result;
      expected = succeeds(honest.result, storedList(honest.state));
    }
    EXPECT_EQ(run.result, expected.result);
    EXPECT_NE(run.exitCode, 3) << run.result;
    EXPECT_EQ(storedList(run.state), expected.stored);
  }

  const auto arrivals = agent->arrivals();
  ASSERT_FALSE(arrivals.empty());
  if (h.maxRequests) {
    EXPECT_LE(arrivals.size(), h.maxRequests);
  }
  if (h.toTheBound) {
    // It waited for the bound, and sent nothing past it.
    EXPECT_GE(arrivals.back() - arrivals.front(), kBound - 200ms);
    EXPECT_LE(arrivals.back() - arrivals.front(), kBound + 100ms) << "requests after the bound";
  }
}

// Range leaves out its end, so the indexes run from 0 to the number of cases less one and all.at()
// finds each of them.
INSTANTIATE_TEST_SUITE_P(Cases, HostileAgents, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           // GoogleTest needs names that are unique and made of letters, digits
                           // and underscores, which therefore holds for the name of every case.
                           static const std::vector<Hostile> all = cases();
                           return all[info.param].name;
                         });

}  // namespace
}  // namespace quorvel::test
