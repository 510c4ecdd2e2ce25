// The manager's settings and the failures it raises before anything is sent.
#include <clocale>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/environment.h"
#include "common/failure.h"
#include "common/text.h"
#include "snmp/manager_failures.h"
#include "snmp/netsnmp_manager.h"
#include "support/failure_number.h"
#include "snmp/if_mib.h"

namespace quorvel::test {
namespace {

namespace mf = snmp::manager_failure;
using Env = std::optional<std::string>;

// net-snmp sets LC_CTYPE from the environment as it starts (its own tests run in a process each,
// so this is the first set-up); the host's locale stays the host's.
TEST(NetSnmpSetUp, LeavesTheHostsLocaleAlone) {
  ScopedEnvironment env({{"LC_ALL", Env("C.UTF-8")}});
  // The process starts from "C" while the environment says C.UTF-8, so a locale taken over from
  // the environment and left in place would show as "C.UTF-8" in the last check.
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  snmp::setUpNetSnmp();
  // With nullptr, setlocale reports the current LC_CTYPE and changes nothing.
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
}

TEST(ManagerSettings, StoredValuesUnlessTheEnvironmentSaysOtherwise) {
  struct Case {
    // nullopt leaves the variable unset and "" sets it to nothing. Both must give the stored
    // values, port 161 and 60 seconds. The other rows include both ends of the accepted ranges:
    // ports 1 and 65535, timeouts 1 and 86400.
    Env port, timeout;
    int32_t remotePort, timeoutSeconds;
  } cases[] = {
      {std::nullopt, std::nullopt, 161, 60}, {"1161", "5", 1161, 5}, {"", "", 161, 60}, {"65535", "1", 65535, 1},
      {"1", "86400", 1, 86400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port.value_or("unset") + " " + c.timeout.value_or("unset"));
    // The variables must be in place before the manager is made, since making it is what takes
    // them over.
    ScopedEnvironment env({{"QUORVEL_SNMP_PORT", c.port}, {"QUORVEL_SNMP_TIMEOUT", c.timeout}});
    auto m = snmp::makeNetSnmpManager();
    EXPECT_EQ(m->RemotePort(), c.remotePort);
    EXPECT_EQ(m->Timeout(), c.timeoutSeconds);
    EXPECT_EQ(m->WalkLimit(), 0);
    EXPECT_EQ(m->LocalPort(), 0);
    EXPECT_EQ(m->ObjCount(), 0);
    // Making a manager and reading its settings sends nothing.
    EXPECT_EQ(m->requestCounter().requests, 0u);
  }
}

// A malformed value is never silently the default: no manager is made, and the failure names the
// variable and its value.
TEST(ManagerSettings, AMalformedValueIsFailure1040NamingIt) {
  const struct Case {
    const char* variable;
    const char* value;
    // The whole text is compared. In the last case the newline and the escape character each come
    // back as one '?', so 1, newline, 2, escape reads '1?2?' and a setting can't put control
    // characters into a message.
    const char* description;
  } cases[] = {
      {"QUORVEL_SNMP_TIMEOUT", "5s", "Malformed setting QUORVEL_SNMP_TIMEOUT='5s' (expected whole seconds, 1 to 86400)"},
      {"QUORVEL_SNMP_TIMEOUT", "0", "Malformed setting QUORVEL_SNMP_TIMEOUT='0' (expected whole seconds, 1 to 86400)"},
      {"QUORVEL_SNMP_TIMEOUT", "2.5", "Malformed setting QUORVEL_SNMP_TIMEOUT='2.5' (expected whole seconds, 1 to 86400)"},
      {"QUORVEL_SNMP_PORT", "65536", "Malformed setting QUORVEL_SNMP_PORT='65536' (expected a UDP port, 1 to 65535)"},
      {"QUORVEL_SNMP_PORT", " 161", "Malformed setting QUORVEL_SNMP_PORT=' 161' (expected a UDP port, 1 to 65535)"},
      {"QUORVEL_SNMP_MAX_REPETITIONS", "-1",
       "Malformed setting QUORVEL_SNMP_MAX_REPETITIONS='-1' (expected a whole number, 0 to 10000)"},
      {"QUORVEL_SNMP_AES_KEY_EXTENSION", "Cisco",
       "Malformed setting QUORVEL_SNMP_AES_KEY_EXTENSION='Cisco' (expected reeder or blumenthal)"},
      {"QUORVEL_SNMP_TIMEOUT", "1\n2\x1b",
       "Malformed setting QUORVEL_SNMP_TIMEOUT='1?2?' (expected whole seconds, 1 to 86400)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    ScopedEnvironment env({{std::string(c.variable), Env(c.value)}});
    std::string description;
    // failureNumber runs the call and gives back the number of the failure it raised, with the
    // text in description. The failure has to come from making the manager, not from a later walk.
    EXPECT_EQ(failureNumber([] { snmp::makeNetSnmpManager(); }, &description), mf::MalformedSetting);
    EXPECT_EQ(description, c.description);
  }
  // The two known names pass, and so does an empty value, just as an empty port or timeout does.
  for (const char* extension : {"reeder", "blumenthal", ""}) {
    ScopedEnvironment env({{"QUORVEL_SNMP_AES_KEY_EXTENSION", Env(extension)}});
    EXPECT_NO_THROW(snmp::makeNetSnmpManager()) << extension;
  }
}

TEST(ManagerFailures, RefusedBeforeAnythingIsSent) {
  struct Case {
    const char* label;
    // Runs outside failureNumber, so these setters must accept the bad value without complaint.
    // The refusal is expected later, when Walk or Discover looks at the settings together.
    std::function<void(snmp::SnmpManager&)> setUp;
    int32_t number;
    const char* description;
  } cases[] = {
      {"empty host", [](auto& m) { m.setRemoteHost(u""); }, mf::UnknownHost, "Unknown host: ''"},
      {"IPv4 in brackets", [](auto& m) { m.setRemoteHost(u"[127.0.0.1]"); }, mf::UnknownHost,
       "Unknown host: '[127.0.0.1]'"},
      {"privacy without authentication",
       [](auto& m) {
         m.setSNMPVersion(::quorvel::snmp::SnmpVersion{3});
         // Long enough on its own, so the missing authentication password is the one thing left to
         // refuse.
         m.setEncryptionPassword(u"quorvel-priv-pass");
       },
       mf::PrivacyWithoutAuthentication, "An SNMPv3 privacy password needs an authentication password"},
      {"unknown authentication protocol",
       [](auto& m) {
         m.setSNMPVersion(::quorvel::snmp::SnmpVersion{3});
         // The password is what makes the protocol number count. Without one, even number 77 is
         // let through, as ProtocolNumbersDoNotMatterWithoutPasswords shows.
         m.setAuthenticationPassword(u"quorvel-auth-pass");
         m.setAuthenticationProtocol(::quorvel::snmp::AuthenticationProtocol{7});  // past the SHA-2 numbers
       },
       mf::UnknownAuthenticationProtocol,
       "Unknown authentication protocol number 7 (1 HMAC-MD5-96, 2 HMAC-SHA-96)"},
      {"authentication protocol 0",
       [](auto& m) {
         m.setSNMPVersion(::quorvel::snmp::SnmpVersion{3});
         m.setAuthenticationPassword(u"quorvel-auth-pass");
         m.setAuthenticationProtocol(::quorvel::snmp::AuthenticationProtocol{0});
       },
       mf::UnknownAuthenticationProtocol,
       "Unknown authentication protocol number 0 (1 HMAC-MD5-96, 2 HMAC-SHA-96)"},
      {"unknown encryption algorithm",
       [](auto& m) {
         m.setSNMPVersion(::quorvel::snmp::SnmpVersion{3});
         m.setAuthenticationPassword(u"quorvel-auth-pass");
         // Both passwords are needed to reach the check of the algorithm: a privacy password alone
         // would already fail as PrivacyWithoutAuthentication.
         m.setEncryptionPassword(u"quorvel-priv-pass");
         m.setEncryptionAlgorithm(::quorvel::snmp::EncryptionAlgorithm{0});
       },
       mf::UnknownEncryptionAlgorithm,
       "Unknown encryption algorithm number 0 (1 DES, 2 AES, 3 3DES, 4 AES192, 5 AES256)"},
      {"encryption algorithm past the key-extension numbers",
       [](auto& m) {
         m.setSNMPVersion(::quorvel::snmp::SnmpVersion{3});
         m.setAuthenticationPassword(u"quorvel-auth-pass");
         m.setEncryptionPassword(u"quorvel-priv-pass");
         m.setEncryptionAlgorithm(::quorvel::snmp::EncryptionAlgorithm{10});
       },
       mf::UnknownEncryptionAlgorithm,
       "Unknown encryption algorithm number 10 (1 DES, 2 AES, 3 3DES, 4 AES192, 5 AES256)"},
      {"3DES",
       [](auto& m) {
         m.setSNMPVersion(::quorvel::snmp::SnmpVersion{3});
         m.setAuthenticationPassword(u"quorvel-auth-pass");
         m.setEncryptionPassword(u"quorvel-priv-pass");
         // 3 is a known number, unlike 0 and 10 above, so it gets a failure of its own instead of
         // UnknownEncryptionAlgorithm.
         m.setEncryptionAlgorithm(::quorvel::snmp::EncryptionAlgorithm{3});
       },
       mf::TripleDesUnsupported, "3DES privacy is not supported by this SNMP engine"},
      {"short password",
       [](auto& m) {
         m.setSNMPVersion(::quorvel::snmp::SnmpVersion{3});
         // Seven characters, one fewer than the minimum of 8.
         m.setAuthenticationPassword(u"seven77");
       },
       mf::PasswordTooShort, "SNMPv3 password too short (at least 8 characters)"},
  };
  // A timeout of one second keeps a case short should a request go out after all; it would then
  // end with a different failure number.
  ScopedEnvironment env({{"QUORVEL_SNMP_PORT", "9"}, {"QUORVEL_SNMP_TIMEOUT", "1"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh manager for each case, so that no password or protocol number carries over from the
    // case before.
    auto m = snmp::makeNetSnmpManager();
    // Host and user are valid before setUp runs, which leaves the case's own change as the one
    // fault. The host cases overwrite this address.
    m->setRemoteHost(u"127.0.0.1");
    m->setUser(u"someone");
    c.setUp(*m);
    // The unary plus turns both lambdas into plain function pointers of one type, which the braced
    // list needs. The second operation runs on the same manager, so a refusal must not wear off
    // after it was raised once.
    for (auto operation : {+[](snmp::SnmpManager& x) { x.Walk(Text(snmp::kIfIndex.oid)); },
                           +[](snmp::SnmpManager& x) { x.Discover(); }}) {
      std::string description;
      EXPECT_EQ(failureNumber([&] { operation(*m); }, &description), c.number);
      EXPECT_EQ(description, c.description);
    }
    // Counted after both operations: neither got as far as a request.
    EXPECT_EQ(m->requestCounter().requests, 0u);
    EXPECT_EQ(m->ObjCount(), 0);
  }
}

TEST(ManagerFailures, ProtocolNumbersDoNotMatterWithoutPasswords) {
  // noAuthNoPriv needs neither number: the request goes out (and here times out).
  ScopedEnvironment env({{"QUORVEL_SNMP_PORT", "9"}, {"QUORVEL_SNMP_TIMEOUT", "1"}});
  auto m = snmp::makeNetSnmpManager();
  m->setRemoteHost(u"127.0.0.1");
  m->setSNMPVersion(::quorvel::snmp::SnmpVersion{3});
  m->setUser(u"noauth");
  // With an authentication password this number would be refused as 7 and 0 are above, and
  // algorithm 3 below would be refused as 3DES.
  m->setAuthenticationProtocol(::quorvel::snmp::AuthenticationProtocol{77});
  m->setEncryptionAlgorithm(::quorvel::snmp::EncryptionAlgorithm{3});
  // The timeout is the proof that the settings passed: the request was sent and nobody answered.
  EXPECT_EQ(failureNumber([&] { m->Discover(); }), mf::Timeout);
  // Retransmissions have a counter of their own, so the repeated sending within the timeout still
  // counts as one request.
  EXPECT_EQ(m->requestCounter().requests, 1u);
}

TEST(ManagerFailures, InvalidOidTexts) {
  ScopedEnvironment env({{"QUORVEL_SNMP_PORT", "9"}, {"QUORVEL_SNMP_TIMEOUT", "1"}});
  auto m = snmp::makeNetSnmpManager();
  m->setRemoteHost(u"127.0.0.1");
  // Among these are a single number, empty parts, a trailing dot, a sign and a leading space.
  // 4294967296 is one more than the largest 32-bit sub-identifier, 4294967295.
  for (const char16_t* oid : {u"", u".", u"1", u"1.3.", u"1..3", u"1.3.x", u"1.3.4294967296", u" 1.3.6", u"1.3.-6"}) {
    SCOPED_TRACE(toUtf8(oid));
    std::string description;
    EXPECT_EQ(failureNumber([&] { m->Walk(oid); }, &description), mf::InvalidOid);
    // The text is quoted just as it was given, with the leading space kept.
    EXPECT_EQ(description, "Invalid OID: '" + toUtf8(oid) + "'");
  }
  EXPECT_EQ(m->requestCounter().requests, 0u);
}

TEST(ManagerFailures, UnknownVersionAndIndexOutOfRange) {
  auto m = snmp::makeNetSnmpManager();
  std::string description;
  // An unknown version is refused by the setter itself, whereas the protocol numbers above are
  // accepted until an operation needs them.
  EXPECT_EQ(failureNumber([&] { m->setSNMPVersion(::quorvel::snmp::SnmpVersion{4}); }, &description), mf::UnknownVersion);
  EXPECT_EQ(description, "Unknown SNMP version 4 (1 SNMPv1, 2 SNMPv2c, 3 SNMPv3)");
  // Nothing has been walked, so even index 0 lies outside the list.
  EXPECT_EQ(failureNumber([&] { m->ObjValue(0); }, &description), mf::IndexOutOfRange);
  EXPECT_EQ(description, "Object index 0 is out of range");
}

TEST(ManagerFailures, NumbersAreTheManagersOwn) {
  // Goes through the numbers 1001 to 1020 by cast. Each must come back unchanged, and its
  // description must not start with a placeholder that was never filled in.
  for (int32_t n = 1001; n <= 1020; ++n) {
    auto f = snmp::managerFailure(static_cast<snmp::manager_failure::Number>(n), "x");
    EXPECT_EQ(f.number(), n);
    EXPECT_FALSE(toUtf8(f.description()).starts_with("SNMP failure {}")) << n;
  }
  // 18 is the last error status with a name; from 19 on the number itself stands in for it.
  EXPECT_EQ(snmp::errorStatusName(18), "inconsistentName");
  EXPECT_EQ(snmp::errorStatusName(19), "error 19");
}

}  // namespace
}  // namespace quorvel::test
