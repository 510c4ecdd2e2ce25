// Agents that misbehave, for the hostile suite and the stream differential: what answers (a
// scripted responder, a relay before a real agent), how the check reaches it, and the twists,
// relay rules and SNMPv3 report loops that make an honest agent hostile.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agents.h"
#include "udp_relay.h"
#include "udp_responder.h"

namespace quorvel::test {

// How the check reaches the agent: the poll's version text and the SNMPv3 user's settings (the
// poll's numbers: authentication 1 MD5, 2 SHA; privacy 2 AES).
struct Access {
  std::string version = "v2";
  std::string user;
  std::string password;  // authentication, clear
  int authProtocol = 0;
  std::string privPassword;
  int privAlgorithm = 0;
};
// A fixture user ("noauth", "md5none", "shaaes", ...) with the fixtures' passwords, or `password`.
Access v3Access(const std::string& user, std::string password = kAuthPassword);

// --- What answers ----------------------------------------------------------------------------

// Where the check sends to, and when requests reached it.
class Agent {
 public:
  virtual ~Agent() = default;
  virtual std::string address() const = 0;
  virtual uint16_t port() const = 0;
  virtual std::vector<std::chrono::steady_clock::time_point> arrivals() const = 0;
};

class ResponderAgent : public Agent {
 public:
  template <typename Script>
  explicit ResponderAgent(Script script, bool ipv6 = false) : responder_(std::move(script), ipv6) {}
  std::string address() const override { return responder_.address(); }
  uint16_t port() const override { return responder_.port(); }
  std::vector<std::chrono::steady_clock::time_point> arrivals() const override { return responder_.arrivals(); }

 private:
  UdpResponder responder_;
};

class RelayAgent : public Agent {
 public:
  RelayAgent(uint16_t agentPort, UdpRelay::RequestRule toAgent, UdpRelay::ReplyRule toManager)
      : relay_(agentPort, std::move(toAgent), std::move(toManager)) {}
  std::string address() const override { return "127.0.0.1"; }
  uint16_t port() const override { return relay_.port(); }
  std::vector<std::chrono::steady_clock::time_point> arrivals() const override { return relay_.arrivals(); }

 private:
  UdpRelay relay_;
};

// A case's agent, made afresh for each check.
using MakeAgent = std::function<std::unique_ptr<Agent>()>;

// The honest answer of `table`, then `twist` makes of it the datagrams the agent sends.
using Twist = std::function<std::vector<SnmpReply>(const SnmpRequest&, SnmpReply)>;
MakeAgent responder(MibTable table, Twist twist = {}, bool ipv6 = false);
// A relay before the agent on `agentPort()` (asked when the agent is made: real agents start late).
MakeAgent relayTo(std::function<uint16_t()> agentPort, UdpRelay::RequestRule toAgent = nullptr,
                  UdpRelay::ReplyRule toManager = nullptr);

// Real agents, one of each per test process, started when a case first needs them (on the
// test's own thread).
SnmpdAgent& snmpd();
// switch24.
SnmpSimAgent& snmpSim();
// switch24 with every ifIndex and ifOperStatus object delayed 50 ms by snmpsim's delay variation,
// and an snmpsim serving it.
const std::filesystem::path& slowSwitch24();
SnmpSimAgent& slowSnmpSim();

// --- Twists ----------------------------------------------------------------------------------

// Datagrams that are no answer: a GetRequest PDU with the request's id, bad BER, and a response
// with another id whose integers are all 2 (so that taking it would show); then, if asked, the answer.
Twist strays(bool thenTheAnswer);
// The bindings of the reply that answer a requested OID `asked` picks (the first row's, at the
// request's own place), changed; a request carries one binding per column it walks.
Twist eachBinding(std::function<bool(const Oid& asked)> asked, std::function<void(const Oid&, VarBind&)> change);
// The object at 1.3.6.1.2.1.2.2.1.<column>.<instance> with another type and content.
Twist valueOf(int column, uint32_t instance, uint8_t type, std::string content);
// Each answer forged first from another port of the agent, every integer 2, then sent as it is.
Twist forgedFromAnotherPort();

// --- SNMPv3 ----------------------------------------------------------------------------------

// A request rule: requests with an engine ID (all but the discovery's) reach the agent with
// another one, so snmpd answers each with an unknownEngineID report.
Verdict otherEngine(uint64_t, const std::string& datagram);
// A reply rule: every authenticated answer with one bit of its digest changed, in place of the
// answer or (`beforeIt`) sent before it.
UdpRelay::ReplyRule badDigests(bool beforeIt);
// A reply rule: the discovery's report (the answer without authentication) with an empty engine ID.
Verdict emptyEngineId(uint64_t, const std::string& datagram);
// A USM engine that answers the discovery as it should and every other request with a
// notInTimeWindow report, authenticated whenever the request was.
MakeAgent notInTimeWindowLoop();

}  // namespace quorvel::test
