// The net-snmp manager's pure conversions: OID text, value text, the transport specifier.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "snmp/internal/conversions.h"
#include "snmp/manager_failures.h"
#include "support/failure_number.h"

namespace quorvel::snmp::internal {
namespace {

namespace mf = snmp::manager_failure;
using test::failureNumber;

// Table-driven tests of the functions that turn OID text, SNMP values and host names into the
// forms net-snmp works with, and back into text. Each table pairs an input with its expected
// output, and a missing expectation marks input that must be refused. Refused rows go through
// failureNumber, which hands back the failure's number and fills in its description, so both are
// compared. The tests share no state and need no agent: bindings are built in memory and addresses
// are numeric.
TEST(OidText, ParsesDottedNumbersAndRefusesEverythingElse) {
  const struct {
    const char16_t* text;
    std::optional<std::vector<oid>> parsed;  // nothing: InvalidOid naming the text
  } cases[] = {
      {u"1.3.6.1.2.1.2.2.1.8", std::vector<oid>{1, 3, 6, 1, 2, 1, 2, 2, 1, 8}},
      {u".1.3.6", std::vector<oid>{1, 3, 6}},
      {u"0.0", std::vector<oid>{0, 0}},
      {u"1.4294967295", std::vector<oid>{1, 4294967295u}},
      {u"1.4294967296", std::nullopt},
      {u"1", std::nullopt},
      {u"", std::nullopt},
      {u".", std::nullopt},
      {u"1..3", std::nullopt},
      {u"1.3.", std::nullopt},
      {u" 1.3", std::nullopt},
      {u"1.3.-1", std::nullopt},
      {u"1.3.x", std::nullopt},
      {u"1.3\u0661", std::nullopt},  // an Arabic-Indic digit is no digit here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toUtf8(c.text));
    if (c.parsed) {
      EXPECT_EQ(parseOid(c.text), *c.parsed);
      continue;
    }
    std::string description;
    EXPECT_EQ(failureNumber([&] { parseOid(c.text); }, &description), mf::InvalidOid);
    // The refused text is quoted unchanged: " 1.3" must come back as "Invalid OID: ' 1.3'",
    // leading space included.
    EXPECT_EQ(description, "Invalid OID: '" + toUtf8(c.text) + "'");
  }
  // As many components as net-snmp holds, and not one more.
  Text longest = u"1";
  // Counting starts at 1 because the text already holds one component, so the loop ends at exactly
  // MAX_OID_LEN and the extra ".1" below is the first one too many.
  for (size_t k = 1; k < MAX_OID_LEN; ++k) longest += u".1";
  EXPECT_EQ(parseOid(longest).size(), size_t{MAX_OID_LEN});
  EXPECT_EQ(failureNumber([&] { parseOid(longest + u".1"); }), mf::InvalidOid);
}

TEST(OidText, WritesNumbersDotted) {
  const oid name[] = {1, 3, 6, 1, 4294967295u};
  EXPECT_EQ(dotted(name, std::size(name)), "1.3.6.1.4294967295");
  EXPECT_EQ(dotted(name, 1), "1");
  // Zero components give empty text, which parseOid refuses, so this case does not round-trip.
  EXPECT_EQ(dotted(name, 0), "");
}

// A binding of that type whose value is at `value`, `length` bytes long.
netsnmp_variable_list binding(u_char type, void* value, size_t length) {
  // Value-initialised, so every field not set below is zero or null. The binding only borrows
  // `value`, which must outlive it.
  netsnmp_variable_list vb{};
  vb.type = type;
  // `val` is a union of pointers, so setting `string` serves the integer, OID and counter64 types
  // too.
  vb.val.string = static_cast<u_char*>(value);
  // Bytes, not elements: the five-component OID below passes 5 * sizeof(oid).
  vb.val_len = length;
  return vb;
}

TEST(ValueText, EachTypeAsTheCheckReadsIt) {
  long negative = -5;
  long wrapped = -1;  // 0xFFFFFFFF as net-snmp keeps an unsigned 32-bit value in a long
  // High word first, then low: 1 * 4294967296 + 2 = 4294967298.
  counter64 big{1, 2};
  oid objectId[] = {1, 3, 6, 1, 2};
  u_char address[] = {192, 0, 2, 7};
  char utf8[] = "Port \xc3\xa9";
  // A lone 0xE9 is not valid UTF-8, so this text must be read as Windows-1252 and give the same é
  // as the two bytes above.
  char ansi[] = "Port \xe9";
  const struct {
    const char* what;
    netsnmp_variable_list vb;
    Text text;
  } cases[] = {
      {"INTEGER", binding(ASN_INTEGER, &negative, sizeof negative), u"-5"},
      {"Counter32", binding(ASN_COUNTER, &wrapped, sizeof wrapped), u"4294967295"},
      {"Gauge32", binding(ASN_GAUGE, &wrapped, sizeof wrapped), u"4294967295"},
      {"TimeTicks", binding(ASN_TIMETICKS, &wrapped, sizeof wrapped), u"4294967295"},
      {"Counter64", binding(ASN_COUNTER64, &big, sizeof big), u"4294967298"},
      {"OBJECT IDENTIFIER", binding(ASN_OBJECT_ID, objectId, sizeof objectId), u"1.3.6.1.2"},
      {"IpAddress", binding(ASN_IPADDRESS, address, sizeof address), u"192.0.2.7"},
      {"NULL", binding(ASN_NULL, nullptr, 0), u""},
      {"UTF-8 OCTET STRING", binding(ASN_OCTET_STR, utf8, std::strlen(utf8)), u"Port \u00e9"},
      {"Windows-1252 OCTET STRING", binding(ASN_OCTET_STR, ansi, std::strlen(ansi)), u"Port \u00e9"},
      {"empty OCTET STRING", binding(ASN_OCTET_STR, utf8, 0), u""},
  };
  for (const auto& c : cases) EXPECT_EQ(valueText(c.vb), c.text) << c.what;
}

TEST(ValueText, TypeNamesForFailures) {
  // The last row has no name of its own and must fall back to its number in hexadecimal.
  const std::pair<u_char, const char*> cases[] = {{ASN_INTEGER, "INTEGER"},
                                                  {ASN_OCTET_STR, "OCTET STRING"},
                                                  {ASN_GAUGE, "Gauge32"},
                                                  {SNMP_NOSUCHINSTANCE, "noSuchInstance"},
                                                  {SNMP_ENDOFMIBVIEW, "endOfMibView"},
                                                  {0x4F, "type 0x4F"}};
  for (const auto& [type, name] : cases) EXPECT_EQ(typeName(type), name);
}

// Numeric addresses only: a test never sends a DNS query.
TEST(TransportSpecifier, NumericAddressesAndTheAgentsEndpoint) {
  const struct {
    const char* host;
    int32_t port;
    const char* specifier;  // nullptr: UnknownHost naming the host
  } cases[] = {
      {"127.0.0.1", 161, "udp:127.0.0.1:161"},
      {"::1", 161, "udp6:[::1]:161"},
      {"[::1]", 10161, "udp6:[::1]:10161"},
      {"[::ffff:192.0.2.1]", 161, "udp6:[::ffff:192.0.2.1]:161"},
      {"[127.0.0.1]", 161, nullptr},  // brackets hold an IPv6 address
      {"[]", 161, nullptr},
      {"", 161, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // Tested first, because comparing a std::string with a null pointer is undefined.
    if (c.specifier != nullptr) {
      EXPECT_EQ(transportSpecifier(c.host, c.port), c.specifier);
      continue;
    }
    std::string description;
    EXPECT_EQ(failureNumber([&] { transportSpecifier(c.host, c.port); }, &description), mf::UnknownHost);
    EXPECT_EQ(description, "Unknown host: '" + std::string(c.host) + "'");
  }

  // Zeroed, so an address that was never filled in fails the family check. sockaddr_storage has
  // room for either family.
  sockaddr_storage agent{};
  transportSpecifier("127.0.0.1", 16100, &agent);
  // Fatal on purpose: the cast below means something only for this family.
  ASSERT_EQ(agent.ss_family, AF_INET);
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&agent);
  // The port is in network byte order; on a little-endian machine 16100 (0x3EE4) would read as
  // 58430 without ntohs.
  EXPECT_EQ(ntohs(v4->sin_port), 16100);
  EXPECT_EQ(ntohl(v4->sin_addr.s_addr), INADDR_LOOPBACK);
  // The same storage still holds the IPv4 result, so the family check also proves that it was
  // overwritten.
  transportSpecifier("[::1]", 16101, &agent);
  ASSERT_EQ(agent.ss_family, AF_INET6);
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&agent);
  EXPECT_EQ(ntohs(v6->sin6_port), 16101);
  // in6_addr has no operator==, and both sides are in network order, so the sixteen bytes are
  // compared directly.
  EXPECT_EQ(std::memcmp(&v6->sin6_addr, &in6addr_loopback, sizeof in6addr_loopback), 0);
}

}  // namespace
}  // namespace quorvel::snmp::internal
