// The poll against real agents: snmpsim switches over v1, v2c and SNMPv3, and silent loopback ports.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/environment.h"
#include "common/library_values.h"
#include "common/trace.h"
#include "poll/frmmain_poll.h"
#include "snmp/manager_failures.h"
#include "snmp/netsnmp_manager.h"
#include "support/agents.h"
#include "support/scratch_dir.h"
#include "snmp/if_mib.h"

namespace quorvel::poll {
namespace {

using test::SnmpSimAgent;

// tests/fixtures/snmpsim/switch24: Ports 1 to 24, then lo; Port 5's status is writable.
constexpr const char* kSwitch24List = "1215127121152171221512711";
constexpr const char* kSwitch24Port5Down = "1215227121152171221512711";
constexpr const char* kPort5StatusOid = "1.3.6.1.2.1.2.2.1.8.5";
// tests/fixtures/snmpsim/switch52 under "6": two VLANs and two port channels first, 46 ethernet
// ports, then a loopback and a tunnel.
constexpr const char* kSwitch52EthernetList = "    1121121121121121521121121121121121121121121121  ";

const Text kUntouched = u"untouched";

struct Access {
  const char* name;
  Text version;
  Text user;  // SNMPv3 only
  int16_t authentication = 0;
  int16_t encryption = 0;
};

class PollAgentTest : public ::testing::Test {
 protected:
  void SetUp() override { QUORVEL_REQUIRE_SNMPSIM(); }

  void serve(const std::string& fixture, const std::string& timeoutSeconds = "10") {
    agent = std::make_unique<SnmpSimAgent>(SnmpSimAgent::serving(test::fixturePath(fixture)));
    env = std::make_unique<ScopedEnvironment>(std::vector<std::pair<std::string, std::optional<std::string>>>{
        {"QUORVEL_SNMP_PORT", std::to_string(agent->port())}, {"QUORVEL_SNMP_TIMEOUT", timeoutSeconds}});
  }

  // Port 5 goes down on the agent: through the write cache for community access, by a changed
  // data file for SNMPv3, which snmpsim serves from a file of its own.
  void setPort5Down(const Access& access) {
    if (access.version != u"v3") {
      agent->setInteger(kPort5StatusOid, 2);
      return;
    }
    std::string data = test::readFile(agent->dataFile(""));
    const std::string writable = std::string(kPort5StatusOid) + "|2:writecache|value=1";
    const size_t at = data.find(writable);
    ASSERT_NE(at, std::string::npos);
    data.replace(at, writable.size(), std::string(kPort5StatusOid) + "|2|2");
    agent->replaceData("", data);
  }

  std::string poll(frmmain& form, const Access& a, const Text& types, const Text& previous) {
    return toUtf8(form.snmp_getData(u"127.0.0.1", a.version, u"public", a.user, fromUtf8(test::kAuthPassword),
                                    a.authentication, a.encryption, fromUtf8(test::kPrivPassword), types, u"ALL",
                                    previous, newStatus, false));
  }

  std::unique_ptr<SnmpSimAgent> agent;
  std::unique_ptr<ScopedEnvironment> env;
  Text newStatus = kUntouched;
  std::shared_ptr<MemoryTraceSink> sink = std::make_shared<MemoryTraceSink>();
  ScopedTraceSink scopedSink{sink};
};

class PollAgentAccessTest : public PollAgentTest, public ::testing::WithParamInterface<Access> {};

TEST_P(PollAgentAccessTest, FirstPollThenAChangeMadeOnTheAgent) {
  const Access& access = GetParam();
  serve("snmpsim/switch24.snmprec");
  frmmain form;

  ASSERT_EQ(poll(form, access, u"ALL", u""), "");
  EXPECT_EQ(toUtf8(newStatus), kSwitch24List);
  EXPECT_EQ(nrInterfaces(), 25);
  EXPECT_EQ(nrPortsInRange(), 25);
  EXPECT_EQ(nrPortsSelected(), 25);
  const Text first = newStatus;

  setPort5Down(access);
  EXPECT_EQ(poll(form, access, u"ALL", first), "Port 5 changed from up to down\r\n");
  EXPECT_EQ(toUtf8(newStatus), kSwitch24Port5Down);
  // Compared with the list it is given: the new list is quiet, the old one still reports.
  const Text second = newStatus;
  EXPECT_EQ(poll(form, access, u"ALL", second), "");
  EXPECT_EQ(poll(form, access, u"ALL", first), "Port 5 changed from up to down\r\n");
}

INSTANTIATE_TEST_SUITE_P(Versions, PollAgentAccessTest,
                         ::testing::Values(Access{"v1", u"v1", u""}, Access{"v2c", u"v2", u""},
                                           Access{"v3ShaAes", u"v3", u"shaaes", 2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PollAgentTest, EthernetFilterOnTheMixedSwitch) {
  serve("snmpsim/switch52.snmprec");
  frmmain form;
  ASSERT_EQ(poll(form, {"v2c", u"v2", u""}, u"6", u""), "");
  EXPECT_EQ(toUtf8(newStatus), kSwitch52EthernetList);
  EXPECT_EQ(nrInterfaces(), 52);
  EXPECT_EQ(nrPortsInRange(), 52);
  EXPECT_EQ(nrPortsSelected(), 46);
}

TEST(PollWithoutAgent, DiscoveryWhereNothingAnswers) {
  // No agent at all: a loopback port that nothing is bound to.
  ScopedEnvironment settings({{"QUORVEL_SNMP_PORT", std::to_string(test::freeUdpPort())}, {"QUORVEL_SNMP_TIMEOUT", "1"}});
  auto sink = std::make_shared<MemoryTraceSink>();
  ScopedTraceSink scopedSink(sink);
  frmmain form;
  setNrInterfaces(31);
  setNrPortsInRange(32);
  setNrPortsSelected(33);
  Text newStatus = kUntouched;
  const std::string result =
      toUtf8(form.snmp_getData(u"127.0.0.1", u"v3", u"public", u"shaaes", fromUtf8(test::kAuthPassword), 2, 2,
                               fromUtf8(test::kPrivPassword), u"ALL", u"ALL", u"1111", newStatus, false));
  ASSERT_GT(result.size(), 5u);
  EXPECT_EQ(result.rfind("ERR: ", 0), 0u) << result;
  EXPECT_EQ(result.find("ERR  "), std::string::npos) << result;
  EXPECT_EQ(newStatus, kUntouched);
  EXPECT_EQ(nrInterfaces(), 31);
  EXPECT_EQ(nrPortsInRange(), 32);
  EXPECT_EQ(nrPortsSelected(), 33);
  const auto lines = sink->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "SwitchPort:" + result);
}

// Passes every call to the net-snmp manager, running a hook before each walk.
class HookedManager : public snmp::SnmpManager {
 public:
  HookedManager(std::unique_ptr<snmp::SnmpManager> inner, std::function<void(const Text&)> beforeWalk)
      : inner_(std::move(inner)), beforeWalk_(std::move(beforeWalk)) {}

  void setRemoteHost(const Text& v) override { inner_->setRemoteHost(v); }
  void setCommunity(const Text& v) override { inner_->setCommunity(v); }
  void setSNMPVersion(snmp::SnmpVersion v) override { inner_->setSNMPVersion(v); }
  void setUser(const Text& v) override { inner_->setUser(v); }
  void setAuthenticationPassword(const Text& v) override { inner_->setAuthenticationPassword(v); }
  void setEncryptionPassword(const Text& v) override { inner_->setEncryptionPassword(v); }
  void setAuthenticationProtocol(snmp::AuthenticationProtocol v) override { inner_->setAuthenticationProtocol(v); }
  void setEncryptionAlgorithm(snmp::EncryptionAlgorithm v) override { inner_->setEncryptionAlgorithm(v); }
  void setStoreWalkObjects(bool v) override { inner_->setStoreWalkObjects(v); }
  void Discover() override { inner_->Discover(); }
  // Not passed on: each walk makes its own requests, after its hook.
  void planWalks(const std::vector<Text>&) override {}
  void Walk(const Text& oid) override {
    beforeWalk_(oid);
    inner_->Walk(oid);
  }
  int16_t ObjCount() const override { return inner_->ObjCount(); }
  Text ObjValue(int32_t index) const override { return inner_->ObjValue(index); }
  Text ObjId(int32_t index) const override { return inner_->ObjId(index); }
  int32_t RemotePort() const override { return inner_->RemotePort(); }
  int32_t Timeout() const override { return inner_->Timeout(); }
  int32_t WalkLimit() const override { return inner_->WalkLimit(); }
  int32_t LocalPort() const override { return inner_->LocalPort(); }
  snmp::RequestCounter requestCounter() const override { return inner_->requestCounter(); }

 private:
  std::unique_ptr<snmp::SnmpManager> inner_;
  std::function<void(const Text&)> beforeWalk_;
};

// Holds the agent stopped (SIGSTOP) from a point on, and lets it go on again at the end.
class PausedAgent {
 public:
  explicit PausedAgent(pid_t pid) : pid_(pid) {}
  ~PausedAgent() {
    if (paused_) ::kill(pid_, SIGCONT);
  }
  PausedAgent(const PausedAgent&) = delete;
  PausedAgent& operator=(const PausedAgent&) = delete;
  void pause() {
    ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
    paused_ = true;
  }

 private:
  pid_t pid_;
  bool paused_ = false;
};

TEST_F(PollAgentTest, StatusWalkTimingOutAfterDiscoveryEndsInTheErrorReport) {
  serve("snmpsim/switch24.snmprec", "2");
  PausedAgent paused(agent->pid());
  frmmain form([&] {
    return std::make_unique<HookedManager>(snmp::makeNetSnmpManager(), [&](const Text& oid) {
      if (oid == snmp::kIfOperStatus.oid) paused.pause();
    });
  });
  const std::string report = poll(form, {"v3ShaAes", u"v3", u"shaaes", 2, 2}, u"ALL", u"");
  // Not a list of zeros: the time-out itself, at the status walk, after the 25 ifIndex objects.
  const std::string head = "ERR  " + std::to_string(snmp::manager_failure::Timeout) + " (";
  EXPECT_EQ(report.rfind(head, 0), 0u) << report;
  EXPECT_NE(report.find(") at line  560  - SNMPMgr1.ObjValue(i)="), std::string::npos) << report;
  const std::string tail = "  -  i=25";
  ASSERT_GE(report.size(), tail.size());
  EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << report;
  EXPECT_EQ(newStatus, kUntouched);
  EXPECT_EQ(nrInterfaces(), 25);
  EXPECT_EQ(nrPortsInRange(), 0);
}

// For a well-formed agent, joining the columns by instance changes nothing: every row's
// description, type and status in the debug trace, and the status list, are what pairing the
// four walks by position gives, byte for byte.
TEST_F(PollAgentTest, WellFormedFixturesGiveWhatPairingTheWalksByPositionGives) {
  for (const char* fixture : {"snmpsim/switch24.snmprec", "snmpsim/switch52.snmprec", "snmpsim/chassis2000.snmprec"}) {
    SCOPED_TRACE(fixture);
    env.reset();  // the last fixture's settings go before the next one's come
    serve(fixture);
    frmmain form;
    sink->clear();
    newStatus = kUntouched;
    ASSERT_EQ(toUtf8(form.snmp_getData(u"127.0.0.1", u"v2", u"public", u"", u"", 0, 0, u"", u"ALL", u"ALL", u"",
                                       newStatus, true)),
              "");
    std::vector<std::string> rows;
    for (const auto& line : sink->lines())
      if (line.starts_with("Interface ")) rows.push_back(line);

    auto m = snmp::makeNetSnmpManager();
    m->setRemoteHost(u"127.0.0.1");
    m->setCommunity(u"public");
    std::map<std::u16string_view, std::vector<std::string>> columns;
    for (const snmp::IfColumn& column : {snmp::kIfDescr, snmp::kIfType, snmp::kIfOperStatus}) {
      m->Walk(Text(column.oid));
      for (int i = 0; i < m->ObjCount(); ++i) columns[column.oid].push_back(toUtf8(m->ObjValue(i)));
    }
    const auto& descr = columns[snmp::kIfDescr.oid];
    const auto& type = columns[snmp::kIfType.oid];
    const auto& status = columns[snmp::kIfOperStatus.oid];
    std::vector<std::string> byPosition;
    std::string list;
    for (size_t i = 0; i < descr.size(); ++i) {
      byPosition.push_back("Interface " + std::to_string(i + 1) + ":" + descr[i] + " - type=" + type[i] +
                           " - status=" + status[i]);
      list += status[i].front();
    }
    EXPECT_EQ(rows, byPosition);
    EXPECT_EQ(toUtf8(newStatus), list);
  }
}

}  // namespace
}  // namespace quorvel::poll
