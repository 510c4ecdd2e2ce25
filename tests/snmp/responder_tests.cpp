// Walks against the scripted responder: answers no real agent gives, and exact value texts.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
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
#include "support/failure_number.h"
#include "support/udp_responder.h"

namespace quorvel::test {
namespace {

namespace mf = snmp::manager_failure;
using Clock = std::chrono::steady_clock;

// Makes a manager aimed at a responder on this machine. Without maxRepetitions the variable is
// unset, and a v2c walk asks for 25 rows at a time; "0" makes it walk by GetNext.
std::unique_ptr<snmp::SnmpManager> managerOn(uint16_t port, int version = 2, const char* timeout = "2",
                                             const char* maxRepetitions = nullptr) {
  // This scope ends when the function returns, while the walks come later. It works because the
  // manager takes its settings over when it is made.
  ScopedEnvironment env({{"QUORVEL_SNMP_PORT", std::to_string(port)},
                 {"QUORVEL_SNMP_TIMEOUT", timeout},
                 {"QUORVEL_SNMP_MAX_REPETITIONS",
                  maxRepetitions ? std::optional<std::string>(maxRepetitions) : std::nullopt}});
  auto m = snmp::makeNetSnmpManager();
  m->setRemoteHost(u"127.0.0.1");
  m->setCommunity(u"public");
  m->setSNMPVersion(::quorvel::snmp::SnmpVersion{version});
  // The tests read the walked objects back through ObjCount and ObjValue.
  m->setStoreWalkObjects(true);
  return m;
}

// The texts of the last walk's objects in walk order, index 0 first; empty when ObjCount is 0, as
// after a failed walk.
std::vector<std::string> values(const snmp::SnmpManager& m) {
  std::vector<std::string> out;
  for (int i = 0; i < m.ObjCount(); ++i) out.push_back(toUtf8(m.ObjValue(i)));
  return out;
}

// Rows 1 to count with ten times the row number as value, so row 3 holds 30. The object added last
// belongs to column 9: a walk of column 8 meets it and ends there, not at the end of the table.
MibTable column(const std::string& prefix, int count) {
  MibTable t;
  for (int i = 1; i <= count; ++i) t.add(VarBind::integer(parseOid(prefix + "." + std::to_string(i)), i * 10));
  t.add(VarBind::octets(parseOid("1.3.6.1.2.1.2.2.1.9.1"), "next column"));
  return t;
}

const std::string kStatus = snmp::oidOf(snmp::kIfOperStatus);

TEST(ResponderWalk, ColumnEndsAtTheNextColumnForEveryRequestKind) {
  MibTable table = column(kStatus, 60);
  UdpResponder responder([&](const SnmpRequest& r) { return std::vector{table.answer(r)}; });
  std::vector<std::string> expected;
  for (int i = 1; i <= 60; ++i) expected.push_back(std::to_string(i * 10));
  struct Case {
    int version;
    const char* maxRepetitions;
    uint8_t pdu;
    // For 60 rows: 25 + 25 + 10 takes 3 requests, the third also showing the next column. Seven at
    // a time, eight requests bring 56 rows and the ninth the last 4. GetNext takes 60 requests and
    // one more to find the end.
    size_t requests;
  } cases[] = {{2, nullptr, ber::GetBulkRequest, 3}, {2, "7", ber::GetBulkRequest, 9},
               {2, "0", ber::GetNextRequest, 61}, {1, nullptr, ber::GetNextRequest, 61}};
  // The responder serves every case and its list of requests keeps growing, so this marks where
  // the current case's requests begin.
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + "/" + (c.maxRepetitions ? c.maxRepetitions : "default"));
    auto m = managerOn(responder.port(), c.version, "2", c.maxRepetitions);
    m->Walk(fromUtf8(kStatus));
    EXPECT_EQ(values(*m), expected);
    EXPECT_EQ(m->requestCounter().requests, c.requests);
    auto requests = responder.requests();
    ASSERT_EQ(requests.size(), seen + c.requests);
    EXPECT_EQ(requests[seen].pduType, c.pdu);
    // In the message itself SNMPv1 is version 0 and v2c is version 1.
    EXPECT_EQ(requests[seen].version, c.version == 1 ? 0 : 1);
    if (c.pdu == ber::GetBulkRequest) {
      EXPECT_EQ(requests[seen].maxRepetitions, c.maxRepetitions ? 7 : 25);
    }
    seen = requests.size();
  }
}

TEST(ResponderWalk, EndOfMibViewAndV1NoSuchNameEndTheWalkAndExceptionsFailIt) {
  // One object, then a marker at the OID the agent was asked.
  struct Case {
    uint8_t marker;
    int32_t failure;  // 0: the walk ends with the object found
  } cases[] = {{ber::EndOfMibView, 0}, {ber::NoSuchObject, mf::ExceptionInColumn},
               {ber::NoSuchInstance, mf::ExceptionInColumn}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.marker));
    UdpResponder responder([&](const SnmpRequest& r) {
      // To a request for the column itself the answer is row 1 followed by the marker; to any
      // other OID it is the marker alone.
      SnmpReply reply;
      reply.varbinds = {VarBind::integer(parseOid(kStatus + ".1"), 1), VarBind::of(r.oids.front(), c.marker)};
      if (r.oids.front() != parseOid(kStatus)) reply.varbinds.erase(reply.varbinds.begin());
      return std::vector{reply};
    });
    auto m = managerOn(responder.port());
    EXPECT_EQ(failureNumber([&] { m->Walk(fromUtf8(kStatus)); }), c.failure);
    // When the marker is a failure, the row that came before it in the same answer is dropped too.
    EXPECT_EQ(values(*m), c.failure ? std::vector<std::string>{} : std::vector<std::string>{"1"});
    // The marker settles the walk at once, whether as its end or as a failure; no second request
    // follows.
    EXPECT_EQ(responder.requestsSeen(), 1u);
  }
  MibTable table = column(kStatus, 3);
  // With the object of column 9 gone nothing follows row 3, so an SNMPv1 agent can't answer the
  // last GetNext with a next object.
  table.remove(parseOid("1.3.6.1.2.1.2.2.1.9.1"));  // the column is the end of the agent's MIB
  UdpResponder v1([&](const SnmpRequest& r) { return std::vector{table.answer(r)}; });
  auto m = managerOn(v1.port(), 1);
  m->Walk(fromUtf8(kStatus));
  EXPECT_EQ(values(*m), (std::vector<std::string>{"10", "20", "30"}));
  // Objects are counted from 0 and instances from 1, so index 2 is instance 3.
  EXPECT_EQ(toUtf8(m->ObjId(2)), kStatus + ".3");
}

TEST(ResponderWalk, OidThatDoesNotIncreaseFailsInsteadOfLooping) {
  // Within one answer (GetBulk; to a GetNext two bindings are a failure of their own), and
  // across answers (an agent that always returns the OID it was asked).
  struct Script {
    std::string label;
    UdpResponder::Script script;
    // By GetBulk both scripts end in OidNotIncreasing, so just the GetNext outcome has to be
    // listed.
    int32_t getNextFailure;
  };
  std::vector<Script> scripts{
      {"within", [](const SnmpRequest&) {
         SnmpReply reply;
         // Instance 2 comes before instance 1, so the second binding goes backwards within one
         // answer.
         reply.varbinds = {VarBind::integer(parseOid(kStatus + ".2"), 1), VarBind::integer(parseOid(kStatus + ".1"), 1)};
         return std::vector{reply};
       }, mf::BindingsMismatch},
      {"across", [](const SnmpRequest& r) {
         SnmpReply reply;
         Oid oid = r.oids.front();
         // The column's own OID is answered with instance 1, which is progress. Asked for what
         // follows instance 1, the agent gives instance 1 again, and there the walk must stop.
         if (oid == parseOid(kStatus)) oid.push_back(1);
         reply.varbinds = {VarBind::integer(oid, 1)};
         return std::vector{reply};
       }, mf::OidNotIncreasing}};
  for (auto& [label, script, getNextFailure] : scripts) {
    SCOPED_TRACE(label);
    UdpResponder responder(script);
    // 25 walks by GetBulk and 0 by GetNext.
    for (const char* repetitions : {"25", "0"}) {
      auto m = managerOn(responder.port(), 2, "2", repetitions);
      std::string description;
      const int32_t expected = std::string(repetitions) == "0" ? getNextFailure : mf::OidNotIncreasing;
      EXPECT_EQ(failureNumber([&] { m->Walk(fromUtf8(kStatus)); }, &description), expected);
      if (expected == mf::OidNotIncreasing) {
        // In both scripts instance 1 is the OID that fails to increase, and the message has to
        // name it.
        EXPECT_NE(description.find("1.3.6.1.2.1.2.2.1.8.1"), std::string::npos) << description;
      }
      EXPECT_EQ(m->ObjCount(), 0);
      // The second script needs two requests, one that makes progress and one that repeats. More
      // would mean the walk had begun to loop.
      EXPECT_LE(m->requestCounter().requests, 2u);
    }
  }
}

TEST(ResponderWalk, MalformedDatagramOrWrongRequestIdIsIgnoredAndTheRightAnswerTaken) {
  MibTable table = column(kStatus, 5);
  for (const auto& label : {"malformed", "truncated", "wrong request id"}) {
    SCOPED_TRACE(label);
    UdpResponder responder([&](const SnmpRequest& r) {
      SnmpReply bad;
      if (std::string(label) == "malformed") {
        bad = SnmpReply::bytes("\x30\x84\xff\xff\xff\xff garbage");
      } else if (std::string(label) == "truncated") {
        // A sequence holding one integer takes five bytes, so three of them stop inside the
        // integer.
        bad = SnmpReply::bytes(ber::encode(ber::Sequence, ber::encode(ber::Integer, ber::integer(1))).substr(0, 3));
      } else {
        // A well-formed answer in which the request id is one off. Its row 99 would show up among
        // the values if the answer were taken.
        bad = table.answer(r);
        bad.requestIdOffset = 1;
        bad.varbinds = {VarBind::integer(parseOid(kStatus + ".99"), 99)};
      }
      // The bad datagram goes out first, so the manager has to go on listening after it to get the
      // right answer.
      return std::vector{bad, table.answer(r)};
    });
    auto m = managerOn(responder.port());
    m->Walk(fromUtf8(kStatus));
    EXPECT_EQ(values(*m), (std::vector<std::string>{"10", "20", "30", "40", "50"}));
    // Dropping the bad datagram must not cost a resend: the right answer is still taken for the
    // first sending.
    EXPECT_EQ(m->requestCounter().retransmissions, 0u);
  }
}

TEST(ResponderWalk, OnlyBadAnswersEndInOneTimeoutWithRetransmissionsWithinIt) {
  for (const auto& label : {"malformed", "wrong request id"}) {
    SCOPED_TRACE(label);
    UdpResponder responder([&](const SnmpRequest& r) {
      if (std::string(label) == "malformed") return std::vector{SnmpReply::bytes("\x30\x03\x02\x01")};
      SnmpReply reply;
      reply.requestIdOffset = 7;
      reply.varbinds = {VarBind::integer(parseOid(kStatus + ".1"), 1)};
      (void)r;
      return std::vector{reply};
    });
    auto m = managerOn(responder.port(), 2, "1");
    auto start = Clock::now();
    EXPECT_EQ(failureNumber([&] { m->Walk(fromUtf8(kStatus)); }), mf::Timeout);
    auto elapsed = Clock::now() - start;
    // Bad answers must neither end the wait early nor start it afresh. With a timeout of one
    // second the failure comes after about a second, however many datagrams arrived.
    EXPECT_GE(elapsed, std::chrono::milliseconds(950));
    EXPECT_LE(elapsed, std::chrono::milliseconds(2000));
    EXPECT_EQ(m->requestCounter().requests, 1u);
    // One request sent ten times in all: the first sending and nine repeats, which is why the
    // responder sees 10 datagrams while requests stays at 1.
    EXPECT_EQ(m->requestCounter().retransmissions, 9u);
    EXPECT_EQ(responder.requestsSeen(), 10u);
  }
}

TEST(ResponderWalk, TooBigHalvesMaxRepetitionsAndResends) {
  MibTable table = column(kStatus, 40);
  UdpResponder responder([&](const SnmpRequest& r) {
    // Plays an agent whose answers hold at most 6 rows.
    if (r.maxRepetitions > 6) {
      SnmpReply reply;
      reply.errorStatus = 1;  // tooBig
      return std::vector{reply};
    }
    return std::vector{table.answer(r)};
  });
  auto m = managerOn(responder.port());
  m->Walk(fromUtf8(kStatus));
  // The refused requests lose no rows.
  EXPECT_EQ(m->ObjCount(), 40);
  auto requests = responder.requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].maxRepetitions, 25);
  // Halving is whole-number division: 25 gives 12, and 12 gives 6, the first size this agent
  // accepts.
  EXPECT_EQ(requests[1].maxRepetitions, 12);
  EXPECT_EQ(requests[2].maxRepetitions, 6);
  // The reduced size is kept for the rest of the walk and not raised again.
  for (size_t i = 3; i < requests.size(); ++i) EXPECT_EQ(requests[i].maxRepetitions, 6);
}

TEST(ResponderWalk, ErrorStatusFailsWithItsName) {
  // Two of these depend on the version. tooBig fails here because a GetNext for one object can't
  // be made smaller, and noSuchName, which ends a walk in SNMPv1, is an error in v2c.
  struct Case {
    int status;
    const char* name;
    int version;
  } cases[] = {{5, "genErr", 2}, {1, "tooBig", 1}, {16, "authorizationError", 2}, {2, "noSuchName", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UdpResponder responder([&](const SnmpRequest&) {
      SnmpReply reply;
      reply.errorStatus = c.status;
      reply.errorIndex = 1;
      return std::vector{reply};
    });
    // The v2c cases ask for one row at a time; the SNMPv1 case leaves the setting unset.
    auto m = managerOn(responder.port(), c.version, "2", c.version == 2 ? "1" : nullptr);
    std::string description;
    EXPECT_EQ(failureNumber([&] { m->Walk(fromUtf8(kStatus)); }, &description), mf::ErrorStatus);
    EXPECT_EQ(description, "The agent answered with error status " + std::string(c.name) + " (" +
                               std::to_string(c.status) + ")");
    EXPECT_EQ(m->ObjCount(), 0);
  }
}

TEST(ResponderWalk, AnswerWithoutBindingsFailsTheWalk) {
  // A default reply has no error status and no bindings. That must not pass for the end of the
  // column, which would make a broken agent look like an empty table.
  UdpResponder responder([](const SnmpRequest&) { return std::vector{SnmpReply{}}; });
  auto m = managerOn(responder.port());
  std::string description;
  EXPECT_EQ(failureNumber([&] { m->Walk(fromUtf8(kStatus)); }, &description), mf::EmptyBindingList);
  EXPECT_EQ(description, "The agent answered without any variable binding");
  EXPECT_EQ(m->ObjCount(), 0);
  // The failure comes with the first answer; the request is not tried again.
  EXPECT_EQ(responder.requestsSeen(), 1u);
}

TEST(ResponderWalk, ValuesAsText) {
  const std::string base = "1.3.6.1.4.1.99999.3";
  struct Case {
    VarBind vb;
    std::string text;
  };
  // Octet strings are read as UTF-8 when they are valid UTF-8 and as Windows-1252 otherwise. The
  // integers are at the ends of their ranges, up to 18446744073709551615 for Counter64, and must
  // come out in full, unsigned where the type is. The literal of "Süd" is split because the d
  // would otherwise be read as part of the hex escape.
  std::vector<Case> cases{
      {VarBind::integer({}, -2147483648LL), "-2147483648"},
      {VarBind::integer({}, 2147483647), "2147483647"},
      {VarBind::of({}, ber::Counter32, ber::unsignedInteger(4294967295u)), "4294967295"},
      {VarBind::of({}, ber::Gauge32, ber::unsignedInteger(1000000000)), "1000000000"},
      {VarBind::of({}, ber::TimeTicks, ber::unsignedInteger(123456789)), "123456789"},
      {VarBind::of({}, ber::Counter64, ber::unsignedInteger(18446744073709551615ull)), "18446744073709551615"},
      {VarBind::of({}, ber::IpAddress, std::string("\xc0\x00\x02\x01", 4)), "192.0.2.1"},
      {VarBind::of({}, ber::ObjectId, ber::oid({1, 3, 6, 1, 4, 1, 9, 1, 4294967295u})), "1.3.6.1.4.1.9.1.4294967295"},
      {VarBind::octets({}, "Port 1"), "Port 1"},
      {VarBind::octets({}, "B\xc3\xbcro \xe2\x80\x93 S\xc3\xbc" "d"), "Büro – Süd"},
      {VarBind::octets({}, "B\xfcro \x80 \x9f"), "Büro € Ÿ"},          // not UTF-8: Windows-1252
      {VarBind::octets({}, "\xed\xa0\x80"), "í\u00a0€"},               // a UTF-8 surrogate is not UTF-8
      {VarBind::octets({}, "\xc0\xaf"), "À¯"},                         // nor is an overlong form
      {VarBind::octets({}, ""), ""},
      {VarBind::of({}, ber::Null), ""},
  };
  MibTable table;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Instances follow the order of the cases, so the walk returns the values in that order and
    // they can be compared by index.
    cases[i].vb.oid = parseOid(base + "." + std::to_string(i + 1));
    table.add(cases[i].vb);
  }
  UdpResponder responder([&](const SnmpRequest& r) { return std::vector{table.answer(r)}; });
  // Four rows at a time spread the 15 values over several answers.
  auto m = managerOn(responder.port(), 2, "2", "4");
  m->Walk(fromUtf8(base));
  auto got = values(*m);
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].text) << "case " << i;
}

TEST(ResponderWalk, ObjCountIsZeroAfterAFailedWalkAndObjValueRefuses) {
  MibTable table = column(kStatus, 3);
  std::atomic<bool> fail = false;
  UdpResponder responder([&](const SnmpRequest& r) {
    SnmpReply reply = table.answer(r);
    // The rows stay in the reply beside the error status, so a manager that stored them before
    // looking at the status would be caught.
    if (fail) reply.errorStatus = 5;
    return std::vector{reply};
  });
  auto m = managerOn(responder.port());
  m->Walk(fromUtf8(kStatus));
  ASSERT_EQ(m->ObjCount(), 3);
  // Three objects have the indexes 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(failureNumber([&] { m->ObjValue(3); }), mf::IndexOutOfRange);
  EXPECT_EQ(failureNumber([&] { m->ObjValue(-1); }), mf::IndexOutOfRange);
  fail = true;
  EXPECT_EQ(failureNumber([&] { m->Walk(fromUtf8(kStatus)); }), mf::ErrorStatus);
  // The failed walk also clears the three objects of the walk before it; old values are not left
  // for a caller to take as new.
  EXPECT_EQ(m->ObjCount(), 0);
  EXPECT_EQ(failureNumber([&] { m->ObjValue(0); }), mf::IndexOutOfRange);
}

// --- Planned columns in one stream -----------------------------------------------------------

namespace stream {

const std::string kIf = "1.3.6.1.2.1.2.2.1";
Text columnOid(int column) { return fromUtf8(kIf + "." + std::to_string(column)); }

// Columns 1, 3 and 8 with these numbers of rows, then column 9.
MibTable table(const std::map<int, int>& rows) {
  // Each value is its row number, which is what expectColumns looks for. The object in column 9
  // ends the last column in the same way as a real next column would.
  MibTable t;
  for (const auto& [column, count] : rows)
    for (int i = 1; i <= count; ++i)
      t.add(VarBind::integer(parseOid(kIf + "." + std::to_string(column) + "." + std::to_string(i)), i));
  t.add(VarBind::octets(parseOid(kIf + ".9.1"), "next column"));
  return t;
}

// Each planned column's walk, as column-by-column walks give it: 1..rows.
void expectColumns(snmp::SnmpManager& m, const std::map<int, int>& rows) {
  for (const auto& [column, count] : rows) {
    // Walks the columns in ascending order, the order in which the tests plan them. Whether a
    // stream or fresh requests supply the rows does not show here; the callers find that out from
    // the request counts.
    m.Walk(columnOid(column));
    std::vector<std::string> expected;
    for (int i = 1; i <= count; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(values(m), expected) << "column " << column;
  }
}

}  // namespace stream

// The physical minimum: one request per R rows of the longest column, plus the one that finds
// the ends, whatever the number of columns; a column that ends drops out of the requests.
TEST(ResponderStream, OneRequestCarriesABindingPerUnfinishedColumn) {
  struct Case {
    const char* name;
    std::map<int, int> rows;
    int version;
    const char* maxRepetitions;
    size_t cap;  // the most bindings an answer carries (0: as many as asked)
    // 200 rows at 25 a request fill eight requests, and the ninth finds both ends. In the SNMPv1
    // case, columns of 3 and 5 rows take six: the fourth finds the short column's end along with
    // row 4 of the other, the fifth brings row 5 and the sixth the end.
    size_t requests;
    std::vector<size_t> bindings;      // of each request
    // With 64 bindings for three columns an answer holds 21 whole rows (63 bindings), so after the
    // first answer the manager asks for 21 instead of 25. The list is empty for the cases that
    // walk by GetNext.
    std::vector<int32_t> repetitions;  // of each GetBulk request
  } cases[] = {
      {"200 rows of two columns", {{1, 200}, {8, 200}}, 2, nullptr, 0, 9, {2, 2, 2, 2, 2, 2, 2, 2, 2},
       {25, 25, 25, 25, 25, 25, 25, 25, 25}},
      {"an answer cut at 64 bindings: 21 rows of three", {{1, 60}, {3, 60}, {8, 60}}, 2, nullptr, 64, 3, {3, 3, 3},
       {25, 21, 21}},
      {"the short column drops out", {{1, 10}, {8, 60}}, 2, nullptr, 0, 3, {2, 1, 1}, {25, 25, 25}},
      {"four columns of 24 rows by GetNext", {{1, 24}, {2, 24}, {3, 24}, {8, 24}}, 2, "0", 0, 25,
       std::vector<size_t>(25, 4), {}},
      {"SNMPv1", {{1, 3}, {8, 5}}, 1, nullptr, 0, 6, {2, 2, 2, 2, 1, 1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MibTable t = stream::table(c.rows);
    UdpResponder responder([&](const SnmpRequest& r) {
      SnmpReply reply = t.answer(r);
      // Cuts the answer after a number of bindings without regard to rows: at 64, three columns
      // get 21 whole rows and one binding of the next.
      if (c.cap && reply.varbinds.size() > c.cap) reply.varbinds.resize(c.cap);
      return std::vector{reply};
    });
    auto m = managerOn(responder.port(), c.version, "2", c.maxRepetitions);
    std::vector<Text> planned;
    for (const auto& entry : c.rows) planned.push_back(stream::columnOid(entry.first));
    // The plan has to come before the first Walk; the walks then take their columns from the
    // shared stream.
    m->planWalks(planned);
    stream::expectColumns(*m, c.rows);
    // Checked after all the columns have been walked, so it covers the whole stream and any
    // request a single column might have added.
    EXPECT_EQ(m->requestCounter().requests, c.requests);
    const auto requests = responder.requests();
    ASSERT_EQ(requests.size(), c.requests);
    for (size_t k = 0; k < requests.size(); ++k) {
      EXPECT_EQ(requests[k].oids.size(), c.bindings[k]) << "request " << k + 1;
      if (!c.repetitions.empty()) {
        EXPECT_EQ(requests[k].maxRepetitions, c.repetitions[k]) << "request " << k + 1;
      }
    }
  }
}

// A column is handed out once; a second Walk of it, a Walk of another OID, or a setting put
// between plan and walk, walks afresh, column by column.
TEST(ResponderStream, APlanIsForgottenByAnotherWalkOrAPut) {
  const MibTable t = stream::table({{1, 3}, {8, 3}});
  UdpResponder responder([&](const SnmpRequest& r) { return std::vector{t.answer(r)}; });
  auto m = managerOn(responder.port());
  // Tells the two ways apart: a request for both planned columns has two bindings, a fresh walk of
  // one column has one.
  const auto bindingsOfLast = [&] { return responder.requests().back().oids.size(); };

  m->planWalks({stream::columnOid(1), stream::columnOid(8)});
  stream::expectColumns(*m, {{1, 3}, {8, 3}});
  EXPECT_EQ(responder.requestsSeen(), 1u) << "both columns in one answer";
  // Column 8 again: its rows were handed out by the walk before, so this takes a request of its
  // own.
  stream::expectColumns(*m, {{8, 3}});
  EXPECT_EQ(responder.requestsSeen(), 2u) << "handed out once, then walked again";
  EXPECT_EQ(bindingsOfLast(), 1u);

  m->planWalks({stream::columnOid(1), stream::columnOid(8)});
  // The value is the same as before, yet setting it drops the plan. The two walks then cost one
  // request each, from 2 to 4.
  m->setCommunity(u"public");
  stream::expectColumns(*m, {{1, 3}, {8, 3}});
  EXPECT_EQ(responder.requestsSeen(), 4u);
  EXPECT_EQ(bindingsOfLast(), 1u);

  m->planWalks({stream::columnOid(1), stream::columnOid(8)});
  // Column 9 is not in the plan, so this takes one request and drops the plan; columns 1 and 8
  // then take one each, from 4 to 7.
  m->Walk(fromUtf8(stream::kIf + ".9"));
  stream::expectColumns(*m, {{1, 3}, {8, 3}});
  EXPECT_EQ(responder.requestsSeen(), 7u);
  EXPECT_EQ(bindingsOfLast(), 1u);
}

// A failure of the whole stream belongs to every column not complete when it came; a complete
// column keeps its objects. Nothing answering at all fails within one Timeout, as one walk does.
TEST(ResponderStream, AStreamFailureIsTheFailureOfEveryUnfinishedColumn) {
  // The first request brings 25 rows: column 1 ends after its 10, while columns 3 and 8 are still
  // unfinished when the agent goes silent.
  const MibTable t = stream::table({{1, 10}, {3, 60}, {8, 60}});
  std::atomic<size_t> answered = 0;
  UdpResponder responder([&](const SnmpRequest& r) {
    if (r.oids.size() < 3) return std::vector<SnmpReply>{};  // ifIndex has ended: silence
    ++answered;
    return std::vector{t.answer(r)};
  });
  // One second for each planned column gives the stream a bound of three seconds, the figure in
  // the failure's text below.
  auto m = managerOn(responder.port(), 2, "1");
  m->planWalks({stream::columnOid(1), stream::columnOid(3), stream::columnOid(8)});
  const auto start = Clock::now();
  // The stream fails as a whole, but column 1 was complete by then and is handed out as if nothing
  // had happened.
  stream::expectColumns(*m, {{1, 10}});
  for (const int column : {3, 8}) {
    try {
      m->Walk(stream::columnOid(column));
      ADD_FAILURE() << "column " << column << " walked";
    } catch (const Failure& f) {
      EXPECT_EQ(toUtf8(f.description()), "Timeout: the walk did not end within 3 seconds");
    }
  }
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  // Columns 3 and 8 share the one failure. If the second of them waited again, this would take
  // well over three seconds.
  EXPECT_LE(took, std::chrono::milliseconds(3400));
  // The one request with three bindings was answered, and column 1 was not asked for again.
  EXPECT_EQ(answered.load(), 1u);

  UdpResponder silent([](const SnmpRequest&) { return std::vector<SnmpReply>{}; });
  auto s = managerOn(silent.port(), 2, "1");
  s->planWalks({stream::columnOid(1), stream::columnOid(3), stream::columnOid(8)});
  const auto before = Clock::now();
  // No answer has ever come, so one second is enough to give up; the three seconds of the stream
  // are for an agent that has answered at least once.
  EXPECT_EQ(failureNumber([&] { s->Walk(stream::columnOid(1)); }), mf::Timeout);
  EXPECT_LE(Clock::now() - before, std::chrono::milliseconds(1300)) << "one Timeout when nothing answers";
}

}  // namespace
}  // namespace quorvel::test
