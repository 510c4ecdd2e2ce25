// Checks of the 52-interface switch (snmpsim) through libquorvel.so while a relay on loopback
// loses, delays, freezes, misdirects or forges the datagrams between them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>

#include "check_object.h"
#include "params/params.h"
#include "support/agents.h"
#include "support/udp_relay.h"

namespace quorvel::reliability {
namespace {
using namespace std::chrono_literals;
using com::Variant;
using test::UdpRelay;
using test::Verdict;
using test::withIntegerValues;
using test::withRequestIdChanged;

// SetUp hands this to the plug-in, and the delays and time bounds below are computed from it, so
// at 2 the late answers come after 2500 ms and the slow ones after 300 ms.
constexpr int kTimeoutSeconds = 2;
// There is no @@PSTAT in it, so a status found after a check was stored by that check, and a
// failed check has to leave the string equal to this one.
const Text kParameter =
    u"#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=0#PRP=#ENP=0#DBG=F#SWPCV=1#";

// switch52's statuses by position (tests/fixtures/README.md).
Text switch52Status() {
  // One character per interface: 4 here, 46 from the loop and 2 at the end make 52. In the loop
  // k=3 gives 2, k=17 gives 5 (17 is no multiple of 3) and k=1 gives 1.
  Text list = u"1712";
  for (int k = 1; k <= 46; ++k) list += k % 3 == 0 ? u'2' : k == 17 ? u'5' : u'1';
  return list + u"15";
}

// The process id keeps test processes that run side by side from writing to, or removing, each
// other's trace.
std::string traceFile() {
  static const std::string path = "/tmp/quorvel-reliability-trace-" + std::to_string(::getpid());
  return path;
}

// One agent serves a whole suite, while each test loads the library anew. A derived suite inherits
// the set-up and tear-down and so starts an agent of its own.
class NetworkFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // agent_ then stays null, and SetUp stops each test before its body could use it.
    if (!test::missingProgram(test::kSnmpSimDaemon).empty()) return;
    startAgent();
  }
  static void startAgent() {
    // The old agent is gone before the new one starts; with the assignment alone, both would exist
    // for a moment.
    agent_.reset();
    agent_ = std::make_unique<test::SnmpSimAgent>(test::SnmpSimAgent::serving(test::fixturePath("snmpsim/switch52.snmprec")));
  }
  static void TearDownTestSuite() {
    agent_.reset();
    ::unlink(traceFile().c_str());
  }

  void SetUp() override {
    QUORVEL_REQUIRE_SNMPSIM();
    ASSERT_TRUE(agent_);
    ASSERT_TRUE(library_.loaded());
    ::setenv("QUORVEL_SNMP_TIMEOUT", std::to_string(kTimeoutSeconds).c_str(), 1);
    ::setenv("QUORVEL_TRACE", traceFile().c_str(), 1);
  }

  // A check object whose manager talks to the relay (the port is read when its manager is made).
  com::ComPtr<IDispatch> objectThrough(const UdpRelay& relay, const Text& parameter = kParameter) {
    ::setenv("QUORVEL_SNMP_PORT", std::to_string(relay.port()).c_str(), 1);
    com::ComPtr<IDispatch> object = library_.create();
    EXPECT_TRUE(object);
    put(object.get(), u"qx_hostname", Variant::fromText(u"127.0.0.1"));
    put(object.get(), u"qx_parameter", Variant::fromText(parameter));
    return object;
  }

  static std::unique_ptr<test::SnmpSimAgent> agent_;
  // Outlives the objects a test body creates, since those are locals of the body and are released
  // before the fixture is destroyed.
  PluginLibrary library_;
};
std::unique_ptr<test::SnmpSimAgent> NetworkFaults::agent_;

TEST_F(NetworkFaults, AFifthOfTheRequestsLostStillGivesOneHundredGoodChecks) {
  // A new seed for each run; the trace below shows it with a failure, so the same sequence can be
  // drawn again.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("drop seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::bernoulli_distribution lose(0.2);
  // The verdict function refers to the generator and the distribution, so both are declared before
  // the relay and outlive it.
  UdpRelay relay(
      agent_->port(), [&](uint64_t, const std::string&) { return Verdict::lost(lose(random)); }, nullptr);
  // The same object runs all 100 checks, so from the second on each check starts from the status
  // the one before it stored.
  auto object = objectThrough(relay);
  const Text expected = switch52Status();
  for (int k = 1; k <= 100; ++k) {
    SCOPED_TRACE("check " + std::to_string(k));
    const CheckRun run = check(object.get());
    // Asserted before the outcome, so that a failed check shows its error text.
    ASSERT_EQ(toUtf8(text(object.get(), u"qx_result")), "52 interfaces");
    ASSERT_TRUE(run.outcome);
    ASSERT_EQ(toUtf8(GetParamValue(text(object.get(), u"qx_parameter"), u"@@PSTAT")), toUtf8(expected));
  }
  // A check takes at least 6 answered requests, 100 checks about 600. With a fifth lost that is
  // about 750 sent and 150 dropped. The share then has a standard deviation near 0.015, so the
  // tolerance of 0.06 is about four of them.
  const double share = double(relay.dropped()) / double(relay.requests());
  EXPECT_GT(relay.dropped(), 50u) << "the relay lost datagrams";
  EXPECT_NEAR(share, 0.2, 0.06) << relay.dropped() << " of " << relay.requests();
}

TEST_F(NetworkFaults, LossesOneAfterAnotherDoNotLengthenTheWaitBeforeAResend) {
  // Every request's first send is lost, its resend answered at once. Were an answer timed from
  // the first send, each loss would double the next wait (0.2, 0.4, 0.8, 1.6 s...) and the five
  // requests of this walk (52 rows at 12 a request) would not end within the walk's 4 s.
  ::setenv("QUORVEL_SNMP_MAX_REPETITIONS", "12", 1);
  UdpRelay relay(
      agent_->port(), [](uint64_t n, const std::string&) { return Verdict::lost(n % 2 == 1); }, nullptr);
  auto object = objectThrough(relay);
  const CheckRun run = check(object.get());
  ::unsetenv("QUORVEL_SNMP_MAX_REPETITIONS");
  EXPECT_EQ(toUtf8(text(object.get(), u"qx_result")), "52 interfaces");
  EXPECT_TRUE(run.outcome);
  EXPECT_GE(relay.dropped(), 5u);
}

TEST_F(NetworkFaults, AnAgentStoppedInTheMiddleOfAWalkFailsTheCheckAndLeavesTheParameter) {
  struct Case {
    // 52 rows at 25 a request, ifIndex and ifOperStatus side by side in each: requests 1-3 walk
    // both, and neither column is complete before the last, so the failure is the first walk's.
    uint64_t stopAtRequest;
    const char* label;
    int signal;  // SIGSTOP freezes the agent; SIGKILL, last, ends it
  };
  for (const Case c : {Case{2, "410", SIGSTOP}, Case{3, "410", SIGSTOP}, Case{3, "410", SIGKILL}}) {
    SCOPED_TRACE(std::string(c.label) + (c.signal == SIGKILL ? " killed" : " frozen"));
    const pid_t pid = agent_->pid();
    bool frozen = false;
    UdpRelay relay(
        agent_->port(),
        [&](uint64_t n, const std::string&) {
          if (n == c.stopAtRequest && !frozen) {
            ::kill(pid, c.signal);
            frozen = true;
          }
          return Verdict{};
        },
        nullptr);
    // A remembered status that differs from the switch's, with reset on: a wrongly finished
    // check would rewrite it.
    const Text before = SetParamValue(SetParamValue(kParameter, u"RPS", u"T"), u"@@PSTAT", Text(52, u'1'));
    auto object = objectThrough(relay, before);
    const CheckRun run = check(object.get());
    if (c.signal == SIGSTOP) ::kill(pid, SIGCONT);
    EXPECT_TRUE(frozen);
    EXPECT_FALSE(run.outcome);
    const std::string result = toUtf8(text(object.get(), u"qx_result"));
    EXPECT_TRUE(result.starts_with("ERR  1001 (")) << result;
    EXPECT_NE(result.find(std::string(") at line  ") + c.label + "  - "), std::string::npos) << result;
    const com::Variant after = com::getProperty(object.get(), u"qx_parameter");
    ASSERT_EQ(after.type(), VT_BSTR);
    EXPECT_EQ(com::bstrText(after->bstrVal), before) << "byte for byte as it was";
  }
  startAgent();  // for the tests after this one in the same process
}

TEST_F(NetworkFaults, AnAgentSlowerThanTheTimeoutFailsWithinTimeoutAndOneSecond) {
  UdpRelay relay(agent_->port(), nullptr, [](uint64_t, const std::string&) {
    return Verdict::after(std::chrono::milliseconds(kTimeoutSeconds * 1000 + 500));
  });
  auto object = objectThrough(relay);
  const CheckRun run = check(object.get());
  EXPECT_FALSE(run.outcome);
  const std::string result = toUtf8(text(object.get(), u"qx_result"));
  EXPECT_TRUE(result.starts_with("ERR  1001 (Timeout")) << result;
  EXPECT_NE(result.find(") at line  410  - "), std::string::npos) << result;
  // Between 1950 and 3000 ms: the 50 ms allow for timer and rounding differences, since the
  // duration is cut to whole milliseconds.
  EXPECT_GE(run.took, std::chrono::seconds(kTimeoutSeconds) - 50ms);
  EXPECT_LE(run.took, std::chrono::seconds(kTimeoutSeconds + 1)) << "one time-out, not several";
  EXPECT_EQ(text(object.get(), u"qx_parameter"), kParameter);
}

TEST_F(NetworkFaults, AnAgentSlowerThanARetransmissionButWithinTheTimeoutIsWaitedFor) {
  // Resends go out before the answer comes; the first answer still counts. Each walk (three
  // requests here) ends well within its Timeout, which bounds the walk as a whole.
  UdpRelay relay(agent_->port(), nullptr, [](uint64_t, const std::string&) {
    // 300 ms a reply, so a walk of three requests takes about 900 ms of its 2000.
    return Verdict::after(std::chrono::milliseconds(kTimeoutSeconds * 150));
  });
  auto object = objectThrough(relay);
  const CheckRun run = check(object.get());
  EXPECT_EQ(toUtf8(text(object.get(), u"qx_result")), "52 interfaces");
  EXPECT_TRUE(run.outcome);
  EXPECT_EQ(GetParamValue(text(object.get(), u"qx_parameter"), u"@@PSTAT"), switch52Status());
}

struct Misdirection {
  // Also becomes the suffix of the test's name, so it may hold only letters, digits and
  // underscores.
  const char* name;
  const char* elsewhere;  // the other socket's address
  bool fromElsewhere;     // the reply comes from another address or port
  int requestIdDelta;     // the reply carries another request id
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the
// struct's bytes.
void PrintTo(const Misdirection& m, std::ostream* out) { *out << m.name; }

class MisdirectedReplies : public NetworkFaults, public ::testing::WithParamInterface<Misdirection> {
 protected:
  // The reply as the case misdirects it.
  static std::string misdirected(const std::string& reply) {
    // With a delta of 0 the reply stays as it is, so the sender's address or port is the only
    // thing wrong with it.
    const std::string changed = GetParam().requestIdDelta == 0 ? reply : withRequestIdChanged(reply, GetParam().requestIdDelta);
    EXPECT_FALSE(changed.empty());
    return changed;
  }
};

TEST_P(MisdirectedReplies, AreIgnored) {
  const Misdirection m = GetParam();
  {
    SCOPED_TRACE("only misdirected replies: the walk times out");
    UdpRelay relay(
        agent_->port(), nullptr,
        [&](uint64_t, const std::string& reply) {
          Verdict v;
          // Either way no proper reply gets through: the real one leaves from the other socket, or
          // it is dropped and the altered copy goes in its place.
          if (m.fromElsewhere) {
            v.fromElsewhere = true;
          } else {
            v.drop = true;
            v.forgery = misdirected(reply);
          }
          return v;
        },
        m.elsewhere);
    auto object = objectThrough(relay);
    const CheckRun run = check(object.get());
    EXPECT_FALSE(run.outcome);
    const std::string result = toUtf8(text(object.get(), u"qx_result"));
    EXPECT_TRUE(result.starts_with("ERR  1001 (Timeout")) << result;
    EXPECT_EQ(text(object.get(), u"qx_parameter"), kParameter);
  }
  {
    SCOPED_TRACE("a forged reply first, every status down; the real one 100 ms later");
    UdpRelay relay(
        agent_->port(), nullptr,
        [&](uint64_t, const std::string& reply) {
          Verdict v;
          // Had the check accepted this reply, the stored status could not match the switch's,
          // which begins 1712.
          v.forgery = misdirected(withIntegerValues(reply, 2));
          v.forgeryFromElsewhere = m.fromElsewhere;
          v.delay = 100ms;
          return v;
        },
        m.elsewhere);
    auto object = objectThrough(relay);
    const CheckRun run = check(object.get());
    EXPECT_EQ(toUtf8(text(object.get(), u"qx_result")), "52 interfaces");
    EXPECT_TRUE(run.outcome);
    EXPECT_EQ(toUtf8(GetParamValue(text(object.get(), u"qx_parameter"), u"@@PSTAT")), toUtf8(switch52Status()));
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, MisdirectedReplies,
                         ::testing::Values(Misdirection{"OtherPort", "127.0.0.1", true, 0},
                                           Misdirection{"OtherAddress", "127.0.0.2", true, 0},
                                           Misdirection{"WrongRequestId", "127.0.0.1", false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::reliability
