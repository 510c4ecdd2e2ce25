// The misbehaving agents' parts: snmpsim's delay variation written into a copy of a fixture,
// SNMPv3 messages rewritten on their way or answered with reports.
#include "hostile_agents.h"

#include <filesystem>
#include <fstream>
#include <map>

#include "scratch_dir.h"
#include "snmpv3.h"

namespace quorvel::test {
namespace {

const std::string kIf = "1.3.6.1.2.1.2.2.1";

}  // namespace

Access v3Access(const std::string& user, std::string password) {
  Access a;
  a.version = "v3";
  a.user = user;
  if (user == "noauth") return a;
  a.password = std::move(password);
  a.authProtocol = user.starts_with("sha") ? 2 : 1;
  if (user.ends_with("aes")) {
    a.privPassword = kPrivPassword;
    a.privAlgorithm = 2;
  }
  return a;
}

MakeAgent responder(MibTable table, Twist twist, bool ipv6) {
  return [table = std::move(table), twist = std::move(twist), ipv6] {
    return std::make_unique<ResponderAgent>(
        UdpResponder::Script([table, twist](const SnmpRequest& r) {
          SnmpReply honest = table.answer(r);
          return twist ? twist(r, std::move(honest)) : std::vector<SnmpReply>{std::move(honest)};
        }),
        ipv6);
  };
}

MakeAgent relayTo(std::function<uint16_t()> agentPort, UdpRelay::RequestRule toAgent, UdpRelay::ReplyRule toManager) {
  return [=] { return std::make_unique<RelayAgent>(agentPort(), toAgent, toManager); };
}

SnmpdAgent& snmpd() {
  static SnmpdAgent agent;
  return agent;
}

SnmpSimAgent& snmpSim() {
  static SnmpSimAgent agent(SnmpSimAgent::serving(fixturePath("snmpsim/switch24.snmprec")));
  return agent;
}

const std::filesystem::path& slowSwitch24() {
  static const std::filesystem::path data = [] {
    std::ifstream in(fixturePath("snmpsim/switch24.snmprec"));
    static const ScratchDir folder("slow24");
    const std::filesystem::path file = folder / "switch24.snmprec";
    std::ofstream out(file);
    for (std::string line; std::getline(in, line);) {
      const bool delayed = line.starts_with(kIf + ".1.") || line.starts_with(kIf + ".8.");
      const size_t bar = line.rfind('|');
      out << (delayed ? line.substr(0, bar) + ":delay|value=" + line.substr(bar + 1) + ",wait=50" : line) << "\n";
    }
    return file;
  }();
  return data;
}

SnmpSimAgent& slowSnmpSim() {
  static SnmpSimAgent agent(SnmpSimAgent::serving(slowSwitch24()));
  return agent;
}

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
    for (auto& vb : otherId.varbinds)
      if (vb.type == ber::Integer) vb.content = ber::integer(2);
    std::vector<SnmpReply> out{otherType, badBer, otherId};
    if (thenTheAnswer) out.push_back(honest);
    return out;
  };
}

Twist eachBinding(std::function<bool(const Oid& asked)> asked, std::function<void(const Oid&, VarBind&)> change) {
  return [=](const SnmpRequest& r, SnmpReply honest) {
    for (size_t k = 0; k < r.oids.size() && k < honest.varbinds.size(); ++k)
      if (asked(r.oids[k])) change(r.oids[k], honest.varbinds[k]);
    return std::vector<SnmpReply>{honest};
  };
}

Twist valueOf(int column, uint32_t instance, uint8_t type, std::string content) {
  const Oid at = parseOid(kIf + "." + std::to_string(column) + "." + std::to_string(instance));
  return [=](const SnmpRequest&, SnmpReply honest) {
    for (auto& vb : honest.varbinds)
      if (vb.oid == at) vb = VarBind::of(vb.oid, type, content);
    return std::vector<SnmpReply>{honest};
  };
}

Twist forgedFromAnotherPort() {
  return [](const SnmpRequest&, SnmpReply honest) {
    SnmpReply forged = honest;
    for (auto& vb : forged.varbinds)
      if (vb.type == ber::Integer) vb.content = ber::integer(2);
    forged.fromAnotherPort = true;
    return std::vector<SnmpReply>{forged, honest};
  };
}

Verdict otherEngine(uint64_t, const std::string& datagram) {
  Verdict v;
  auto m = v3::parse(datagram);
  if (m && !m->engineId.empty()) {
    m->engineId.back() = static_cast<char>(m->engineId.back() ^ 0x5A);
    v.replacement = v3::encode(*m);
  }
  return v;
}

UdpRelay::ReplyRule badDigests(bool beforeIt) {
  return [beforeIt](uint64_t, const std::string& datagram) {
    Verdict v;
    auto m = v3::parse(datagram);
    if (!m || !(m->flags & v3::kAuthFlag) || m->authParameters.empty()) return v;
    m->authParameters[0] = static_cast<char>(m->authParameters[0] ^ 0x01);
    (beforeIt ? v.forgery : v.replacement) = v3::encode(*m);
    return v;
  };
}

Verdict emptyEngineId(uint64_t, const std::string& datagram) {
  Verdict v;
  if (auto m = v3::parse(datagram); m && !(m->flags & v3::kAuthFlag)) {
    m->engineId.clear();
    v.replacement = v3::encode(*m);
  }
  return v;
}

MakeAgent notInTimeWindowLoop() {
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

}  // namespace quorvel::test
