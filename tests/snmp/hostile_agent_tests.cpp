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
#include "support/scratch_dir.h"
#include "support/snmpv3.h"
#include "support/udp_relay.h"
#include "support/udp_responder.h"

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

const std::string kIf = "1.3.6.1.2.1.2.2.1";
Oid ifOid(int column, uint32_t instance) { return parseOid(kIf + "." + std::to_string(column) + "." + std::to_string(instance)); }

// --- What answers ----------------------------------------------------------------------------

// The agent of one case: where the check sends to, and when requests reached it.
class Agent {
 public:
  virtual ~Agent() = default;
  virtual std::string address() const = 0;
  virtual uint16_t port() const = 0;
  virtual std::vector<Clock::time_point> arrivals() const = 0;
};

class ResponderAgent : public Agent {
 public:
  template <typename Script>
  explicit ResponderAgent(Script script, bool ipv6 = false) : responder_(std::move(script), ipv6) {}
  std::string address() const override { return responder_.address(); }
  uint16_t port() const override { return responder_.port(); }
  std::vector<Clock::time_point> arrivals() const override { return responder_.arrivals(); }

 private:
  UdpResponder responder_;
};

class RelayAgent : public Agent {
 public:
  RelayAgent(uint16_t agentPort, UdpRelay::RequestRule toAgent, UdpRelay::ReplyRule toManager)
      : relay_(agentPort, std::move(toAgent), std::move(toManager)) {}
  std::string address() const override { return "127.0.0.1"; }
  uint16_t port() const override { return relay_.port(); }
  std::vector<Clock::time_point> arrivals() const override { return relay_.arrivals(); }

 private:
  UdpRelay relay_;
};

// Three ethernet ports, Port 1 to Port 3, all up but port 2, then ifMtu: an honest table that a
// case's twist turns hostile.
MibTable threePorts(const std::vector<int64_t>& statuses = {1, 2, 1}) {
  MibTable table;
  for (uint32_t k = 1; k <= statuses.size(); ++k) {
    table.add(VarBind::integer(ifOid(1, k), k));
    table.add(VarBind::octets(ifOid(2, k), "Port " + std::to_string(k)));
    table.add(VarBind::integer(ifOid(3, k), 6));
    table.add(VarBind::integer(ifOid(4, k), 1500));
    table.add(VarBind::integer(ifOid(8, k), statuses[k - 1]));
  }
  return table;
}

// The honest answer, then `twist` makes of it the datagrams the agent sends.
using Twist = std::function<std::vector<SnmpReply>(const SnmpRequest&, SnmpReply)>;
std::function<std::unique_ptr<Agent>()> responder(MibTable table, Twist twist = {}, bool ipv6 = false) {
  return [table = std::move(table), twist = std::move(twist), ipv6] {
    return std::make_unique<ResponderAgent>(
        UdpResponder::Script([table, twist](const SnmpRequest& r) {
          SnmpReply honest = table.answer(r);
          return twist ? twist(r, std::move(honest)) : std::vector<SnmpReply>{std::move(honest)};
        }),
        ipv6);
  };
}

bool asks(const SnmpRequest& r, int column) { return !r.oids.empty() && r.oids.front() == parseOid(kIf + "." + std::to_string(column)); }

// The bindings of the reply that answer a requested OID `asked` may stand for (the first row's,
// at the request's own place), changed; a request carries one binding per column it walks.
Twist eachBinding(std::function<bool(const Oid& asked)> asked, std::function<void(const Oid&, VarBind&)> change) {
  return [=](const SnmpRequest& r, SnmpReply honest) {
    for (size_t k = 0; k < r.oids.size() && k < honest.varbinds.size(); ++k)
      if (asked(r.oids[k])) change(r.oids[k], honest.varbinds[k]);
    return std::vector<SnmpReply>{honest};
  };
}

// Real agents, one of each per test process, started when a case first needs them.
SnmpdAgent& snmpd() {
  static SnmpdAgent agent;
  return agent;
}

// switch24 with every ifIndex and ifOperStatus object delayed by snmpsim's delay variation.
SnmpSimAgent& slowSnmpSim() {
  static const fs::path data = [] {
    std::ifstream in(fixturePath("snmpsim/switch24.snmprec"));
    static const ScratchDir folder("slow24");
    const fs::path file = folder / "switch24.snmprec";
    std::ofstream out(file);
    for (std::string line; std::getline(in, line);) {
      const bool delayed = line.starts_with(kIf + ".1.") || line.starts_with(kIf + ".8.");
      const size_t bar = line.rfind('|');
      out << (delayed ? line.substr(0, bar) + ":delay|value=" + line.substr(bar + 1) + ",wait=50" : line) << "\n";
    }
    return file;
  }();
  static SnmpSimAgent agent(SnmpSimAgent::serving(data));
  return agent;
}

SnmpSimAgent& snmpSim() {
  static SnmpSimAgent agent(SnmpSimAgent::serving(fixturePath("snmpsim/switch24.snmprec")));
  return agent;
}

std::function<std::unique_ptr<Agent>()> relayTo(std::function<uint16_t()> agentPort, UdpRelay::RequestRule toAgent,
                                                UdpRelay::ReplyRule toManager) {
  return [=] { return std::make_unique<RelayAgent>(agentPort(), toAgent, toManager); };
}

// Requests with an engine ID (all but the discovery's) reach snmpd with another one, so snmpd
// answers each with an unknownEngineID report.
Verdict otherEngine(uint64_t, const std::string& datagram) {
  Verdict v;
  auto m = v3::parse(datagram);
  if (m && !m->engineId.empty()) {
    m->engineId.back() = static_cast<char>(m->engineId.back() ^ 0x5A);
    v.replacement = v3::encode(*m);
  }
  return v;
}

// snmpd's authenticated answers with one bit of their digest changed.
std::string badDigest(const std::string& datagram) {
  auto m = v3::parse(datagram);
  if (!m || !(m->flags & v3::kAuthFlag) || m->authParameters.empty()) return {};
  m->authParameters[0] = static_cast<char>(m->authParameters[0] ^ 0x01);
  return v3::encode(*m);
}

// A USM engine that answers the discovery as it should and every other request with a
// notInTimeWindow report, authenticated whenever the request was.
std::function<std::unique_ptr<Agent>()> notInTimeWindowLoop() {
  return [] {
    const std::string engine("\x80\x00\x1f\x88\x04quorvel-nit", 16);
    return std::make_unique<ResponderAgent>(UdpResponder::RawScript([engine](const std::string& datagram) {
      static uint32_t counter = 0;
      std::vector<SnmpReply> replies;
      auto request = v3::parse(datagram);
      if (!request) return replies;
      v3::Message report;
      report.msgId = request->msgId;
      report.engineId = engine;
      report.boots = 1;
      report.time = 100;
      const bool probe = request->engineId.empty();
      const int32_t id = (request->flags & v3::kPrivFlag) ? 0 : v3::requestIdOf(request->scopedPdu).value_or(0);
      report.scopedPdu =
          v3::scopedPdu(engine, v3::reportPdu(id, probe ? v3::kUnknownEngineIds : v3::kNotInTimeWindows, ++counter));
      if (!probe && (request->flags & v3::kAuthFlag)) {
        report.user = request->user;
        const bool sha = request->user.starts_with("sha");
        static const std::map<bool, std::string> keys{{false, v3::localizedKey(false, kAuthPassword, engine)},
                                                      {true, v3::localizedKey(true, kAuthPassword, engine)}};
        replies.push_back(SnmpReply::bytes(v3::encodeAuthenticated(report, sha, keys.at(sha))));
      } else {
        replies.push_back(SnmpReply::bytes(v3::encode(report)));
      }
      return replies;
    }));
  };
}

// --- The cases -------------------------------------------------------------------------------

struct Access {
  std::string version = "v2";
  std::string user;
  std::string password;  // clear; base64 in the state
  int authProtocol = 0;
  std::string privPassword;
  int privAlgorithm = 0;
  std::string types = "ALL";
};
const Access kV2{};
Access v3(const std::string& user, std::string password = kAuthPassword) {
  Access a;
  a.version = "v3";
  a.user = user;
  if (user == "noauth") return a;
  a.password = password;
  a.authProtocol = user.starts_with("sha") ? 2 : 1;
  if (user.ends_with("aes")) {
    a.privPassword = kPrivPassword;
    a.privAlgorithm = 2;
  }
  return a;
}

// What the check must end with. A failure leaves the state as it was; a success stores `stored`
// (unless it is empty: then the honest check's, made beside it without the twist).
struct Outcome {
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
  std::function<std::unique_ptr<Agent>()> agent;
  Access access;
  std::string previous;  // the remembered status list
  Outcome outcome;
  bool toTheBound = false;  // the agent holds the check until its Timeout
  std::map<std::string, std::string> environment = {};
  size_t maxRequests = 0;   // when not 0, the most requests the agent may see
};

// A report loop after the discovery: one request, sent ten times a Timeout up to the stream's
// bound, and followed twice after a resynchronising report.
constexpr size_t kDiscoveryAndOneLoopedRequest = 1 + 10 * kStreamColumns + 2;

// --- Twists ----------------------------------------------------------------------------------

Twist strays(bool thenTheAnswer) {
  return [thenTheAnswer](const SnmpRequest& r, SnmpReply honest) {
    SnmpReply otherType = SnmpReply::bytes(
        ber::encode(ber::Sequence, ber::encode(ber::Integer, ber::integer(r.version)) +
                                       ber::encode(ber::OctetString, r.community) +
                                       ber::encode(ber::GetRequest, ber::encode(ber::Integer, ber::integer(r.requestId)) +
                                                                        ber::encode(ber::Integer, ber::integer(0)) +
                                                                        ber::encode(ber::Integer, ber::integer(0)) +
                                                                        ber::encode(ber::Sequence, ""))));
    SnmpReply badBer = SnmpReply::bytes("\x30\x84\x7f\xff\xff\xff\x02\x01");
    SnmpReply otherId = honest;
    otherId.requestIdOffset = 7;
    std::vector<SnmpReply> out{otherType, badBer, otherId};
    if (thenTheAnswer) out.push_back(honest);
    return out;
  };
}

Twist onFirstRequestOf(int column, std::function<void(const SnmpRequest&, SnmpReply&)> change) {
  return [=](const SnmpRequest& r, SnmpReply honest) {
    if (asks(r, column)) change(r, honest);
    return std::vector<SnmpReply>{honest};
  };
}

Twist valueOf(int column, uint32_t instance, uint8_t type, std::string content) {
  return [=](const SnmpRequest&, SnmpReply honest) {
    for (auto& vb : honest.varbinds)
      if (vb.oid == ifOid(column, instance)) vb = VarBind::of(vb.oid, type, content);
    return std::vector<SnmpReply>{honest};
  };
}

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
  c.push_back({"ForgedAnswerFromAnotherPortOnIpv6",
               responder(threePorts(),
                         [](const SnmpRequest&, SnmpReply honest) {
                           SnmpReply forged = honest;
                           for (auto& vb : forged.varbinds)
                             if (vb.type == ber::Integer) vb.content = ber::integer(2);
                           forged.fromAnotherPort = true;
                           return std::vector<SnmpReply>{forged, honest};
                         },
                         true),
               kV2, "222", succeeds("Port 1 changed from down to up\r\nPort 3 changed from down to up\r\n", pollOf3)});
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
  Access ethernet = kV2;
  ethernet.types = "6";
  c.push_back({"ObjectIdentifierInIfType", responder(threePorts(), valueOf(3, 1, ber::ObjectId, ber::oid({1, 3, 6}))),
               ethernet, "222",
               walkFails(1025, "The agent returned a value of the wrong type: OBJECT IDENTIFIER in the integer column "
                               "ifType at 1.3.6.1.2.1.2.2.1.3.1", 510)});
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
    c.push_back({std::string("UnknownEngineIdLoop") + level, relayTo(snmpdPort, otherEngine, nullptr), v3(user), "2",
                 walkFails(1001, didNotEnd("unknownEngineID")), true, {}, kDiscoveryAndOneLoopedRequest});
    c.push_back({std::string("NotInTimeWindowLoop") + level, notInTimeWindowLoop(), v3(user), "2",
                 walkFails(1001, didNotEnd("notInTimeWindow")), true, {}, kDiscoveryAndOneLoopedRequest});
  }
  // Bad digests are dropped; if nothing else comes, the walk fails as authentication does.
  c.push_back({"BadDigestsOnly", relayTo(snmpdPort, nullptr, [](uint64_t, const std::string& d) {
                 Verdict v;
                 v.replacement = badDigest(d);
                 return v;
               }),
               v3("md5none"), "2",
               walkFails(1004, "SNMPv3 authentication failure (wrong authentication password or protocol)"), true});
  c.push_back({"BadDigestBeforeEachAnswer", relayTo(snmpdPort, nullptr, [](uint64_t, const std::string& d) {
                 Verdict v;
                 v.forgery = badDigest(d);
                 return v;
               }),
               v3("md5none"), "2", succeeds({}, {})});
  c.push_back({"EmptyEngineId", relayTo(snmpdPort, nullptr, [](uint64_t, const std::string& d) {
                 Verdict v;
                 if (auto m = v3::parse(d); m && !(m->flags & v3::kAuthFlag)) {
                   m->engineId.clear();
                   v.replacement = v3::encode(*m);
                 }
                 return v;
               }),
               v3("md5none"), "2", failsWith("ERR: SNMPv3 discovery failed: the agent answered with an empty engine ID")});
  // A wrong password says so, whichever agent answers: snmpd with a report, snmpsim with an
  // answer that fails authentication.
  c.push_back({"WrongPasswordAtSnmpd", [] { return std::make_unique<RelayAgent>(snmpd().port(), nullptr, nullptr); },
               v3("md5none", "wrong-auth-pass"), "2",
               walkFails(1004, "SNMPv3 authentication failure (wrong authentication password or protocol)")});
  c.push_back({"WrongPasswordAtSnmpSim",
               [] { return std::make_unique<RelayAgent>(snmpSim().port(), nullptr, nullptr); },
               v3("shaaes", "wrong-auth-pass"), "2",
               walkFails(1004, "SNMPv3 authentication failure (wrong authentication password or protocol)"), true});
  // Each answer within the Timeout, the walk not: snmpsim's delay variation, 50 ms an object.
  c.push_back({"SlowAnswers", [] { return std::make_unique<RelayAgent>(slowSnmpSim().port(), nullptr, nullptr); },
               kV2, "2", walkFails(1001, didNotEnd()), true, {{"QUORVEL_SNMP_MAX_REPETITIONS", "3"}}});
  return c;
}

// --- The check -------------------------------------------------------------------------------

std::string base64(const std::string& text) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(text[i]) << 16;
    if (i + 1 < text.size()) n |= static_cast<uint8_t>(text[i + 1]) << 8;
    if (i + 2 < text.size()) n |= static_cast<uint8_t>(text[i + 2]);
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += i + 1 < text.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < text.size() ? digits[n & 63] : '=';
  }
  return out;
}

std::string stateOf(const Access& a, const std::string& previous) {
  return "#PTYPE=" + a.types + "#ITNP=F#SVER=" + a.version + "#RPS=T#COMS=public#IRG=ALL#USR=" + a.user +
         "#PWD=" + base64(a.password) + "#AUP=" + std::to_string(a.authProtocol) + "#PRP=" + base64(a.privPassword) +
         "#ENP=" + std::to_string(a.privAlgorithm) + "#DBG=F#@@PSTAT=" + previous + "#";
}

std::string storedList(const std::string& state) {
  const size_t at = state.find("#@@PSTAT=");
  if (at == std::string::npos) return {};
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
    const ToolResult r = runTool({QUORVEL_HOST_PATH, "register", "--registry", registry_, QUORVEL_LIBRARY_PATH});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
  }
  void TearDown() override {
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
  const std::string state = stateOf(h.access, h.previous);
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
      const CheckRun honest = check(*std::make_unique<RelayAgent>(snmpd().port(), nullptr, nullptr), state, h.environment,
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

INSTANTIATE_TEST_SUITE_P(Cases, HostileAgents, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           static const std::vector<Hostile> all = cases();
                           return all[info.param].name;
                         });

}  // namespace
}  // namespace quorvel::test
