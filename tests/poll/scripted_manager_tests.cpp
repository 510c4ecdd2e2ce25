// The scripted manager itself: walks, failures at chosen calls, the call record.
#include <gtest/gtest.h>

#include "snmp/manager_failures.h"
#include "snmp/scripted_manager.h"
#include "snmp/if_mib.h"

namespace quorvel::snmp {
namespace {

TEST(ScriptedSnmpManager, WalksYieldTheScriptedObjects) {
  ScriptedSnmpManager m;
  // The values are out of order on purpose: the reads below show that objects keep their scripted
  // order and are numbered from 0.
  m.setWalkNumbers(kIfIndex, {3, 1, 2});
  m.Walk(Text(kIfIndex.oid));
  ASSERT_EQ(m.ObjCount(), 3);
  EXPECT_EQ(m.ObjValue(0), u"3");
  EXPECT_EQ(m.ObjValue(2), u"2");
  // Number and description are both checked, which EXPECT_THROW cannot do. The ADD_FAILURE line is
  // reached only if the read is not refused.
  try {
    m.ObjValue(3);
    ADD_FAILURE() << "no refusal";
  } catch (const Failure& f) {
    EXPECT_EQ(f.number(), 1012);
    EXPECT_EQ(f.description(), u"Object index 3 is out of range");
  }
  EXPECT_THROW(m.ObjValue(-1), Failure);
  // The walk succeeds with no objects and replaces the three left by the walk before it.
  m.Walk(u"1.3.6.1.4.1.9");  // never scripted
  EXPECT_EQ(m.ObjCount(), 0);
  // With storing off, even a scripted column leaves nothing to read.
  m.setStoreWalkObjects(false);
  m.Walk(Text(kIfIndex.oid));
  EXPECT_EQ(m.ObjCount(), 0);
}

TEST(ScriptedSnmpManager, FailsAtExactEntriesOrWholeMembers) {
  ScriptedSnmpManager m;
  m.setWalkNumbers(kIfIndex, {1, 2});
  // The third argument lists the objects the failing walk leaves behind; here they take the place
  // of the two from the ifIndex walk.
  m.failAt("Walk 1.3.6.1.2.1.2.2.1.8", Failure(1040, u"Timeout"), {u"7"});
  m.Walk(Text(kIfIndex.oid));
  try {
    m.Walk(Text(kIfOperStatus.oid));
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.number(), 1040);
    EXPECT_EQ(f.description(), u"Timeout");
  }
  ASSERT_EQ(m.ObjCount(), 1);  // what the failed walk left
  EXPECT_EQ(m.ObjValue(0), u"7");

  // The same read succeeded just above, so the refusal comes from this entry alone.
  m.failAt("ObjValue(0)", managerFailure(manager_failure::IndexOutOfRange, "0"));
  EXPECT_THROW(m.ObjValue(0), Failure);
  // The member's name without a value also matches the put of "nowhere", which is recorded with
  // its value.
  m.failAt("RemoteHost", Failure(1, u"unknown host"));
  EXPECT_THROW(m.setRemoteHost(u"nowhere"), Failure);
  m.clearFailures();
  EXPECT_NO_THROW(m.setRemoteHost(u"somewhere"));
  EXPECT_EQ(m.remoteHost(), u"somewhere");
  m.failAt("Discover", Failure(2, u"no engine"));
  EXPECT_THROW(m.Discover(), Failure);
}

TEST(ScriptedSnmpManager, RecordsCallsInOrderWithTheirValues) {
  ScriptedSnmpManager m;
  m.setCommunity(u"c\u00e9");
  m.setSNMPVersion(::quorvel::snmp::SnmpVersion{3});
  m.setAuthenticationProtocol(::quorvel::snmp::AuthenticationProtocol{2});
  m.setStoreWalkObjects(true);
  m.Discover();
  m.Walk(Text(kIfDescr.oid));
  // Not in the expected record, since reads are recorded only after recordReads(true); the single
  // "ObjCount" there is the second call.
  m.ObjCount();
  m.recordReads(true);
  m.ObjCount();
  // A refused read is recorded all the same, as the last expected entry shows.
  EXPECT_THROW(m.ObjValue(4), Failure);
  EXPECT_EQ(m.calls(), (std::vector<std::string>{"Community=c\u00e9", "SNMPVersion=3", "AuthenticationProtocol=2",
                                                 "StoreWalkObjects=True", "Discover", "Walk 1.3.6.1.2.1.2.2.1.2",
                                                 "ObjCount", "ObjValue(4)"}));
  EXPECT_EQ(m.walks(), std::vector<std::string>{"1.3.6.1.2.1.2.2.1.2"});
  EXPECT_EQ(m.count("Discover"), 1u);
  EXPECT_EQ(m.requestCounter().requests, 2u);
}

TEST(ScriptedSnmpManager, ForwardingFactoryManagersShareOneScript) {
  ScriptedSnmpManager m;
  m.setInterfaces({{5, u"eth0", 6, 1}});
  auto factory = forwardingFactory(m);
  auto a = factory();
  auto b = factory();
  EXPECT_EQ(m.managersMade(), 2);
  // The walk goes through one manager and the read through the other: both work on the objects of
  // the one script.
  a->Walk(Text(kIfDescr.oid));
  EXPECT_EQ(b->ObjValue(0), u"eth0");
  EXPECT_EQ(b->Timeout(), 60);
  EXPECT_EQ(b->RemotePort(), 161);
}

}  // namespace
}  // namespace quorvel::snmp
