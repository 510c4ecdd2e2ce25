// Failures against real agents and against a port where nothing listens.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/environment.h"
#include "common/failure.h"
#include "common/text.h"
#include "snmp/if_mib.h"
#include "snmp/manager_failures.h"
#include "snmp/netsnmp_manager.h"
#include "agent_manager.h"
#include "support/agents.h"
#include "support/failure_number.h"

namespace quorvel::test {
namespace {

namespace mf = snmp::manager_failure;
using Clock = std::chrono::steady_clock;
using snmp::SnmpManager;

// Drives managers into failures and checks the failure number and, where it matters, the
// description, the request counters and the object count. The tests make their managers with
// managerOn, set version and credentials, and mostly run Discover or Walk inside failureNumber,
// which gives a number to compare with the manager_failure constants. Several tests keep one
// manager through good and bad settings, so the order of their steps counts. The last two look at
// the process as a whole: what reaches standard error, and two managers walking at once.
const Text kIfDescr{snmp::kIfDescr.oid};

TEST(NothingListening, WalkAndDiscoverFailAfterOneTimeout) {
  const uint16_t port = freeUdpPort();
  struct Case {
    const char* label;
    int version;
    // Null leaves the GetBulk size at its default; "0" makes a v2c walk use GetNext.
    const char* maxRepetitions;
    bool discover;
    // Kept as text because it goes into the environment as it is and again into the expected
    // description.
    const char* timeout;
  } cases[] = {{"v2c GetBulk", 2, nullptr, false, "2"}, {"v2c GetNext", 2, "0", false, "1"},
               {"v1", 1, nullptr, false, "1"},          {"v3 Discover", 3, nullptr, true, "2"},
               {"v3 Walk without Discover", 3, nullptr, false, "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = managerOn(port, c.timeout, c.maxRepetitions);
    if (c.version == 3) {
      useV3(*m, "shaaes", kAuthPassword, kPrivPassword, 2, 2);
    } else {
      m->setSNMPVersion(::quorvel::snmp::SnmpVersion{c.version});
      m->setCommunity(u"public");
    }
    auto start = Clock::now();
    std::string description;
    int number = failureNumber([&] { c.discover ? m->Discover() : m->Walk(kIfDescr); }, &description);
    auto elapsed = Clock::now() - start;
    EXPECT_EQ(number, mf::Timeout);
    EXPECT_EQ(description, "Timeout: no response from the agent within " + std::string(c.timeout) + " seconds");
    auto timeout = std::chrono::seconds(std::stoi(c.timeout));
    // A 2 second timeout may end between 1.98 and 3 seconds. Two timeouts in a row would take 4
    // and fail the upper bound.
    EXPECT_GE(elapsed, timeout - std::chrono::milliseconds(20));
    EXPECT_LE(elapsed, timeout + std::chrono::seconds(1));
    // One request and nine resends, whether the timeout is 1 or 2 seconds. For the v3 walk without
    // Discover that request is the engine probe, so the walk ends there instead of spending
    // another timeout on a request of its own.
    EXPECT_EQ(m->requestCounter().requests, 1u);
    EXPECT_EQ(m->requestCounter().retransmissions, 9u);
    EXPECT_EQ(m->ObjCount(), 0);
  }
}

TEST(SnmpSimFailures, WrongCommunityTimesOutAndThreeDesIsRefused) {
  QUORVEL_REQUIRE_SNMPSIM();
  SnmpSimAgent agent(SnmpSimAgent::serving(fixturePath("snmpsim/switch24.snmprec")));
  auto m = managerOn(agent.port(), "1");
  m->setSNMPVersion(::quorvel::snmp::SnmpVersion{2});
  m->setCommunity(u"public");
  m->Walk(kIfDescr);
  // These objects have to be there first: the zero count below then shows that a failed walk drops
  // the results of the one before.
  ASSERT_EQ(m->ObjCount(), 25);
  m->setCommunity(u"wrong");
  // The agent stays silent on a community it does not know, so a timeout is all the manager can
  // report.
  EXPECT_EQ(failureNumber([&] { m->Walk(kIfDescr); }), mf::Timeout);
  EXPECT_EQ(m->ObjCount(), 0);

  // snmpsim offers a 3DES user; net-snmp cannot speak it, and says so instead of trying DES.
  auto v3 = managerOn(agent.port(), "1");
  // Protocol 1 is MD5, which fits this user, so algorithm 3, 3DES, is the only cause of the
  // refusal.
  useV3(*v3, "md53des", kAuthPassword, kPrivPassword, 1, 3);
  std::string description;
  EXPECT_EQ(failureNumber([&] { v3->Discover(); }, &description), mf::TripleDesUnsupported);
  EXPECT_EQ(failureNumber([&] { v3->Walk(kIfDescr); }), mf::TripleDesUnsupported);
  EXPECT_EQ(description, "3DES privacy is not supported by this SNMP engine");
  // Both calls refuse before a request goes out, so neither waits for a timeout.
  EXPECT_EQ(v3->requestCounter().requests, 0u);
}

// From the second case on, one setting differs from what the agent's user has, so each number has
// a single cause. shanone uses SHA (2) without privacy, so protocol 1 there is MD5 with the right
// password. shaaes uses SHA with AES (2), so algorithm 1 there is DES.
TEST(SnmpdFailures, WrongUserWrongAuthenticationPasswordWrongProtocol) {
  QUORVEL_REQUIRE_SNMPD();
  SnmpdAgent agent;
  struct Case {
    const char* label;
    const char* user;
    // An empty priv asks for authentication without privacy, whatever privAlgorithm says.
    std::string auth, priv;
    int authProtocol, privAlgorithm;
    int32_t number;
  } cases[] = {
      {"unknown user", "nobody-here", kAuthPassword, "", 1, 1, mf::UnknownUser},
      {"wrong authentication password", "shanone", "wrong-auth-pass", "", 2, 1, mf::AuthenticationFailure},
      {"wrong authentication protocol", "shanone", kAuthPassword, "", 1, 1, mf::AuthenticationFailure},
      {"authPriv for an authNoPriv user", "shanone", kAuthPassword, kPrivPassword, 2, 2,
       mf::UnsupportedSecurityLevel},
      // snmpd does not answer a message it cannot decrypt.
      {"wrong privacy password", "shaaes", kAuthPassword, "wrong-priv-pass", 2, 2, mf::Timeout},
      {"wrong privacy algorithm", "shaaes", kAuthPassword, kPrivPassword, 2, 1, mf::Timeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = managerOn(agent.port(), "1");
    useV3(*m, c.user, c.auth, c.priv, c.authProtocol, c.privAlgorithm);
    EXPECT_NO_THROW(m->Discover());  // discovery needs no credentials
    EXPECT_EQ(failureNumber([&] { m->Walk(kIfDescr); }), c.number);
    EXPECT_EQ(m->ObjCount(), 0);
  }
  // A noAuthNoPriv user works whatever the protocol numbers say.
  auto m = managerOn(agent.port(), "2");
  // The empty passwords decide the security level, so neither number matters: 99 is none of the
  // hash numbers used in these tests, and 3 with a privacy password would be refused as 3DES.
  useV3(*m, "noauth", "", "", 99, 3);
  m->Discover();
  m->Walk(kIfDescr);
  EXPECT_GT(m->ObjCount(), 0);
}

// net-snmp keeps users' keys per process: a second session under the same name must not reuse them.
TEST(SnmpdFailures, SameUserWithAnotherPasswordLaterInTheProcessUsesTheNewPassword) {
  QUORVEL_REQUIRE_SNMPD();
  SnmpdAgent agent;
  auto first = managerOn(agent.port(), "1");
  useV3(*first, "md5des", kAuthPassword, kPrivPassword, 1, 1);
  first->Discover();
  first->Walk(kIfDescr);
  const int16_t count = first->ObjCount();
  // With a zero here, the later comparisons with count would pass on empty walks.
  ASSERT_GT(count, 0);

  // Another manager in the same process, and the same manager after a change of password.
  auto second = managerOn(agent.port(), "1");
  // The first manager still exists with its good keys, so keys looked up by user name alone would
  // let this walk succeed.
  useV3(*second, "md5des", "wrong-auth-pass", kPrivPassword, 1, 1);
  second->Discover();
  EXPECT_EQ(failureNumber([&] { second->Walk(kIfDescr); }), mf::AuthenticationFailure);
  // No new Discover follows: the changed password has to count at the next walk of a manager that
  // has already worked.
  first->setAuthenticationPassword(u"wrong-auth-pass");
  EXPECT_EQ(failureNumber([&] { first->Walk(kIfDescr); }), mf::AuthenticationFailure);
  first->setAuthenticationPassword(fromUtf8(kAuthPassword));
  // The authentication password is put right first, or its failure would hide this one.
  first->setEncryptionPassword(u"wrong-priv-pass");
  EXPECT_EQ(failureNumber([&] { first->Walk(kIfDescr); }), mf::Timeout);
  // And back: the right passwords work again.
  first->setEncryptionPassword(fromUtf8(kPrivPassword));
  first->Walk(kIfDescr);
  EXPECT_EQ(first->ObjCount(), count);
  // The same passwords under another hash make other keys.
  first->setAuthenticationProtocol(::quorvel::snmp::AuthenticationProtocol{2});
  EXPECT_EQ(failureNumber([&] { first->Walk(kIfDescr); }), mf::AuthenticationFailure);
  first->setAuthenticationProtocol(::quorvel::snmp::AuthenticationProtocol{1});
  first->Walk(kIfDescr);
  EXPECT_EQ(first->ObjCount(), count);
}

TEST(SnmpSimFailures, SameUserWithAnotherPasswordLaterInTheProcessUsesTheNewPassword) {
  QUORVEL_REQUIRE_SNMPSIM();
  SnmpSimAgent agent(SnmpSimAgent::serving(fixturePath("snmpsim/switch24.snmprec")));
  auto m = managerOn(agent.port(), "1");
  useV3(*m, "shaaes", kAuthPassword, kPrivPassword, 2, 2);
  m->Discover();
  // Puts the right keys to use in this process, so that the failing walk below can show they are
  // not used again.
  m->Walk(kIfDescr);
  EXPECT_EQ(m->ObjCount(), 25);
  // snmpsim answers a wrong digest with a report authenticated with the right key, which fails
  // authentication here: at the walk's bound that is what the failure says.
  m->setAuthenticationPassword(u"wrong-auth-pass");
  EXPECT_EQ(failureNumber([&] { m->Walk(kIfDescr); }), mf::AuthenticationFailure);
}

// Nothing of net-snmp reaches the host's standard error, failures included.
TEST(SnmpdFailures, NetSnmpPrintsNothingOnStandardError) {
  QUORVEL_REQUIRE_SNMPD();
  SnmpdAgent agent;
  // mkstemp writes the final name into this array, so it must be writable.
  char path[] = "/tmp/quorvel-stderr-XXXXXX";
  int capture = ::mkstemp(path);
  ASSERT_GE(capture, 0);
  // Descriptor 2 itself is redirected, because C library output does not pass through C++ streams.
  // Flushing first sends earlier text to the real standard error, and saved keeps that for the way
  // back.
  std::fflush(stderr);
  int saved = ::dup(2);
  ::dup2(capture, 2);
  {
    // The block destroys the manager while the capture is still on, so anything printed as it
    // closes is caught too. Failure numbers are dropped: only the output counts here.
    auto m = managerOn(agent.port(), "1");
    useV3(*m, "shades", "wrong-auth-pass", kPrivPassword, 2, 1);
    (void)failureNumber([&] { m->Discover(); });
    (void)failureNumber([&] { m->Walk(kIfDescr); });
    useV3(*m, "nobody-here", kAuthPassword, "", 2, 1);
    (void)failureNumber([&] { m->Walk(kIfDescr); });
    m->setRemoteHost(u"::1");
    (void)failureNumber([&] { m->Walk(Text(snmp::kIfOperStatus.oid)); });
  }
  // Buffered text has to reach the file before descriptor 2 is switched back.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(capture);
  std::ifstream in(path);
  std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(path);
  EXPECT_EQ(printed, "");
}

// Managers of different check objects may run on different threads; each gets its own answers.
TEST(SnmpSimWalkThreads, ManagersOnTwoThreadsWalkIndependently) {
  QUORVEL_REQUIRE_SNMPSIM();
  SnmpSimOptions options;
  options.communities = {{"public", fixturePath("snmpsim/switch24.snmprec")},
                         {"switch52", fixturePath("snmpsim/switch52.snmprec")}};
  // v3 users see switch52 and the public community sees switch24, so answers reaching the wrong
  // manager show up as 52 rows instead of 25, or the reverse.
  options.v3Data = fixturePath("snmpsim/switch52.snmprec");
  SnmpSimAgent agent(options);
  // Made here: the environment they read is set on this thread only.
  auto m24 = managerOn(agent.port(), "5");
  auto m52 = managerOn(agent.port(), "5");
  // Failure is caught inside the thread function because an exception leaving it would end the
  // whole process.
  auto run = [](SnmpManager* m, bool v3, int16_t expected, int* ok) {
    try {
      if (v3) {
        useV3(*m, "md5aes", kAuthPassword, kPrivPassword, 1, 2);
        m->Discover();
      } else {
        m->setSNMPVersion(::quorvel::snmp::SnmpVersion{2});
        m->setCommunity(u"public");
      }
      for (int i = 0; i < 5; ++i) {
        m->Walk(kIfDescr);
        // Each thread has its own counter, read only after join, so a plain int is enough.
        if (m->ObjCount() == expected) ++*ok;
      }
    } catch (const Failure& f) {
      ADD_FAILURE() << toUtf8(f.description());
    }
  };
  int ok24 = 0, ok52 = 0;
  std::thread a(run, m24.get(), false, 25, &ok24), b(run, m52.get(), true, 52, &ok52);
  a.join();
  b.join();
  EXPECT_EQ(ok24, 5);
  EXPECT_EQ(ok52, 5);
}

}  // namespace
}  // namespace quorvel::test
