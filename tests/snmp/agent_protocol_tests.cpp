// SNMPv3 protocol numbers against snmpd: the SHA-2 hashes and the key extension chosen per check.
#include <memory>
#include <optional>
#include <string>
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
using snmp::SnmpManager;

const Text kIfDescr{snmp::kIfDescr.oid};

std::vector<Text> values(const SnmpManager& m) {
  std::vector<Text> out;
  for (int i = 0; i < m.ObjCount(); ++i) out.push_back(m.ObjValue(i));
  return out;
}

std::vector<Text> descriptionsOverV2c(uint16_t port) {
  auto m = managerOn(port, "5");
  m->setSNMPVersion(::quorvel::snmp::SnmpVersion{2});
  m->setCommunity(u"public");
  m->Walk(kIfDescr);
  return values(*m);
}

// Debian's snmpd with the project's v3 users, and what it serves over SNMPv2c: a walk that
// decrypted must give the same.
class SnmpdV3 : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE_SNMPD();
    agent_ = std::make_unique<SnmpdAgent>();
    expected = descriptionsOverV2c(port());
    ASSERT_FALSE(expected.empty());
  }
  uint16_t port() const { return agent_->port(); }

  std::vector<Text> expected;

 private:
  std::unique_ptr<SnmpdAgent> agent_;
};
class SnmpdSha2 : public SnmpdV3 {};
class SnmpdKeyExtension : public SnmpdV3 {};

TEST_F(SnmpdSha2, EachHashWithTheRightPasswordsWalksAndWithAWrongOneFails) {
  struct Case {
    const char* user;
    int authProtocol;
  } cases[] = {{"sha224aes", 3}, {"sha256aes", 4}, {"sha384aes", 5}, {"sha512aes", 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    auto right = managerOn(port(), "5");
    useV3(*right, c.user, kAuthPassword, kPrivPassword, c.authProtocol, 2);
    std::string description;
    EXPECT_EQ(failureNumber([&] { right->Walk(kIfDescr); }, &description), 0) << description;
    EXPECT_EQ(values(*right), expected);

    auto wrongAuth = managerOn(port(), "1");
    useV3(*wrongAuth, c.user, "wrong-auth-pass", kPrivPassword, c.authProtocol, 2);
    wrongAuth->Discover();
    EXPECT_EQ(failureNumber([&] { wrongAuth->Walk(kIfDescr); }), mf::AuthenticationFailure);

    // Another SHA-2 number with the right password is another key.
    auto wrongHash = managerOn(port(), "1");
    useV3(*wrongHash, c.user, kAuthPassword, kPrivPassword, c.authProtocol == 6 ? 3 : c.authProtocol + 1, 2);
    EXPECT_EQ(failureNumber([&] { wrongHash->Walk(kIfDescr); }), mf::AuthenticationFailure);

    auto wrongPriv = managerOn(port(), "1");
    useV3(*wrongPriv, c.user, kAuthPassword, "wrong-priv-pass", c.authProtocol, 2);
    wrongPriv->Discover();
    EXPECT_EQ(failureNumber([&] { wrongPriv->Walk(kIfDescr); }), mf::Timeout);
    EXPECT_EQ(wrongPriv->ObjCount(), 0);
  }
}

// 6 and 7 are AES192 and AES256 with Blumenthal's key extension, 8 and 9 with Reeder's, whatever
// QUORVEL_SNMP_AES_KEY_EXTENSION says. Only users whose hash is shorter than the key: there the
// two extensions make different keys, so the other number gets no answer.
TEST_F(SnmpdKeyExtension, EachCheckChoosesItsExtensionWhateverTheProcessSetting) {
  struct Case {
    const char* user;
    int authProtocol;
    int right;  // the number of the user's key extension
    int other;  // the same algorithm with the other extension
  } cases[] = {
      {"md5aes192", 1, 6, 8},    {"md5aes192c", 1, 8, 6},   {"md5aes256", 1, 7, 9},      {"md5aes256c", 1, 9, 7},
      {"shaaes192", 2, 6, 8},    {"shaaes192c", 2, 8, 6},   {"shaaes256", 2, 7, 9},      {"shaaes256c", 2, 9, 7},
      {"sha224aes256", 3, 7, 9}, {"sha224aes256c", 3, 9, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    // The process setting names the other extension, which 4 and 5 would take.
    const char* otherSetting = c.right <= 7 ? "reeder" : "blumenthal";
    auto right = managerOn(port(), "5", nullptr, otherSetting);
    useV3(*right, c.user, kAuthPassword, kPrivPassword, c.authProtocol, c.right);
    std::string description;
    EXPECT_EQ(failureNumber([&] { right->Walk(kIfDescr); }, &description), 0) << description;
    EXPECT_EQ(values(*right), expected);

    auto other = managerOn(port(), "1", nullptr, c.right <= 7 ? "blumenthal" : "reeder");
    useV3(*other, c.user, kAuthPassword, kPrivPassword, c.authProtocol, c.other);
    other->Discover();
    EXPECT_EQ(failureNumber([&] { other->Walk(kIfDescr); }), mf::Timeout);
    EXPECT_EQ(other->ObjCount(), 0);
  }
}

}  // namespace
}  // namespace quorvel::test
