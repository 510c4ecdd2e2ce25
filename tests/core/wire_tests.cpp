// The reader over the net-snmp manager against a scripted responder: sysUpTime.0 rides in the
// stream's first request as a non-repeater, and is taken only as TimeTicks of its own instance.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/port_table.h"
#include "snmp/if_mib.h"
#include "snmp/netsnmp_manager.h"
#include "support/udp_responder.h"

namespace quorvel::test {
namespace {

// Runs the net-snmp manager over UDP on the loopback address and checks both the table it reads
// and the requests it sent. switchOf builds the agent's objects, the responder answers each
// request from them and records it, and the recorded list is examined once the read is over. The
// uptime sits between two other system scalars, so a GetNext past a missing one lands on a real
// object that must not be mistaken for it.
MibTable switchOf(std::optional<VarBind> uptime) {
  MibTable t;
  t.add(VarBind::octets(parseOid("1.3.6.1.2.1.1.1.0"), "a switch"));
  if (uptime) t.add(*uptime);
  t.add(VarBind::octets(parseOid("1.3.6.1.2.1.1.4.0"), "noc"));
  for (uint32_t k = 1; k <= 3; ++k) {
    t.add(VarBind::integer(parseOid("1.3.6.1.2.1.2.2.1.1." + std::to_string(k)), k));
    t.add(VarBind::integer(parseOid("1.3.6.1.2.1.2.2.1.8." + std::to_string(k)), 1));
  }
  // An object behind the last status row: a walk off the end of column 8 meets another column
  // here, not the end of the table.
  t.add(VarBind::integer(parseOid("1.3.6.1.2.1.2.2.1.10.1"), 5));
  return t;
}

TEST(ReaderOnTheWire, SysUpTimeRidesInTheFirstRequest) {
  const Oid instance = parseOid("1.3.6.1.2.1.1.3.0");
  // The value 4294967295 is the largest 32-bit one and must come through without a sign.
  const struct Case {
    const char* name;
    std::optional<VarBind> uptime;
    int version;
    std::optional<uint32_t> read;
  } cases[] = {
      {"TimeTicks", VarBind::of(instance, ber::TimeTicks, ber::unsignedInteger(4294967295u)), 2, 4294967295u},
      {"TimeTicks by GetNext", VarBind::of(instance, ber::TimeTicks, ber::unsignedInteger(12345)), 1, 12345u},
      {"an INTEGER is no uptime", VarBind::integer(instance, 5), 2, std::nullopt},
      {"another instance", VarBind::of(parseOid("1.3.6.1.2.1.1.3.1"), ber::TimeTicks, ber::unsignedInteger(7)), 2,
       std::nullopt},
      {"none: the next object is sysContact", std::nullopt, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the responder, whose callback refers to it, so it is destroyed after it.
    const MibTable table = switchOf(c.uptime);
    UdpResponder responder([&](const SnmpRequest& r) { return std::vector{table.answer(r)}; });
    snmp::ManagerSettings settings;
    settings.port = responder.port();
    settings.timeout = 2;
    auto m = snmp::makeNetSnmpManager({.settings = settings});
    m->setRemoteHost(u"127.0.0.1");
    m->setCommunity(u"public");
    m->setSNMPVersion(snmp::SnmpVersion{c.version});
    const core::PortTable read = core::readTable(*m, {{&snmp::kIfIndex, &snmp::kIfOperStatus}, true, 0});
    EXPECT_EQ(read.firstFailure(), nullptr);
    EXPECT_EQ(read.rows(), 3u);
    EXPECT_EQ(read.sysUpTime(), c.read);
    const std::vector<SnmpRequest> requests = responder.requests();
    ASSERT_FALSE(requests.empty());
    // The request names the object without its instance; the successor of 1.3.6.1.2.1.1.3 is
    // instance .0 if the agent has it.
    EXPECT_EQ(requests[0].oids.front(), parseOid("1.3.6.1.2.1.1.3")) << "the scalar first";
    // SNMPv1 has no GetBulk, so its read may take several requests.
    if (c.version == 2) {
      EXPECT_EQ(requests.size(), 1u) << "three rows of two columns and the uptime in one answer";
      EXPECT_EQ(requests[0].nonRepeaters, 1);
    }
    for (size_t k = 1; k < requests.size(); ++k)
      EXPECT_NE(requests[k].oids.front(), parseOid("1.3.6.1.2.1.1.3")) << "asked once";
  }
}

}  // namespace
}  // namespace quorvel::test
