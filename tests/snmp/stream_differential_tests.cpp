// The stream against column by column: every fixture, the hostile agents and generated tables
// walked both ways, with every object, failure, poll text, status list, trace and listing row
// compared; and the stream of a learnt size against itself split into several at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <tuple>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/environment.h"
#include "common/failure.h"
#include "common/library_values.h"
#include "common/trace.h"
#include "host/interface_list.h"
#include "poll/frmmain_poll.h"
#include "snmp/if_mib.h"
#include "snmp/netsnmp_manager.h"
#include "support/agents.h"
#include "support/hostile_agents.h"
#include "support/line_difference.h"
#include "support/udp_responder.h"

namespace quorvel::test {
namespace {

const std::string kIf = "1.3.6.1.2.1.2.2.1";
const Text kIfIndex{snmp::kIfIndex.oid};
const Text kIfDescr{snmp::kIfDescr.oid};
const Text kIfType{snmp::kIfType.oid};
const Text kIfOperStatus{snmp::kIfOperStatus.oid};
Oid ifOid(int column, uint32_t instance) {
  return parseOid(kIf + "." + std::to_string(column) + "." + std::to_string(instance));
}

// The column sets the poll and the listings name: "ALL", "6" (or debug without descriptions),
// the debug poll and the listings.
const std::vector<std::vector<Text>> kColumnSets{
    {kIfIndex, kIfOperStatus}, {kIfIndex, kIfType, kIfOperStatus}, {kIfIndex, kIfType, kIfOperStatus, kIfDescr}};

// SNMPv1 or v2c ("v1", "v2") with community public.
Access community(const std::string& version) {
  Access a;
  a.version = version;
  return a;
}
const Access kV1 = community("v1");
const Text kLoopback = u"127.0.0.1";

// How the columns come: column by column, in one stream of the library's fixed size, or as
// check_quorvel fetches them (ifNumber with the first request): in one stream of a size learnt
// from a start, or (split wherever the layout allows) in several streams at once over the
// instances an earlier walk found, over a layout whose first instance is right and whose others
// lie one past the true ones, or over the layout ifNumber counts out from the first answer.
enum class Way { Alone, Stream, Learnt, Split, SplitOffLayout, SplitByCount };

std::unique_ptr<snmp::SnmpManager> managerFor(Way way, const Text& host, const Access& a) {
  auto m = snmp::makeNetSnmpManager({.streams = way != Way::Alone, .parallelShare = 0});
  m->setRemoteHost(host);
  m->setCommunity(u"public");
  m->setSNMPVersion(::quorvel::snmp::SnmpVersion{a.version == "v1" ? 1 : a.version == "v3" ? 3 : 2});
  if (a.version == "v3") {
    m->setUser(fromUtf8(a.user));
    m->setAuthenticationPassword(fromUtf8(a.password));
    m->setEncryptionPassword(fromUtf8(a.privPassword));
    m->setAuthenticationProtocol(::quorvel::snmp::AuthenticationProtocol{a.authProtocol});
    m->setEncryptionAlgorithm(::quorvel::snmp::EncryptionAlgorithm{a.privAlgorithm});
  }
  return m;
}

std::string failureLine(const Failure& f) { return "failure " + std::to_string(f.number()) + " " + toUtf8(f.description()); }

// The instances of a column walked alone, as a check's memory would have them; none after a failure.
std::vector<uint32_t> instancesOf(const Text& host, const Access& a, const Text& column) {
  auto m = managerFor(Way::Alone, host, a);
  std::vector<uint32_t> instances;
  try {
    m->Walk(column);
  } catch (const Failure&) {
    return instances;
  }
  for (const snmp::WalkObject& object : m->walkedObjects().objects) {
    const std::string id = toUtf8(object.id);
    instances.push_back(static_cast<uint32_t>(std::stoul(id.substr(id.rfind('.') + 1))));
  }
  return instances;
}

// The columns walked as the poll walks them: planned, then one Walk each, up to the first failure.
void walks(std::vector<std::string>& out, Way way, const Text& host, const Access& a,
           const std::vector<Text>& columns, uint32_t learnFrom = 1, const std::vector<uint32_t>& found = {}) {
  auto m = managerFor(way, host, a);
  m->setStoreWalkObjects(true);
  if (way == Way::Learnt || way == Way::Split || way == Way::SplitOffLayout || way == Way::SplitByCount) {
    std::vector<uint32_t> layout = way == Way::Split || way == Way::SplitOffLayout ? found : std::vector<uint32_t>{};
    if (way == Way::SplitOffLayout)
      for (size_t k = 1; k < layout.size(); ++k) ++layout[k];
    const std::optional<size_t> rowCount = way == Way::SplitByCount ? std::optional<size_t>(0) : std::nullopt;
    m->planStream({columns, {Text(snmp::kIfNumber)}, 32767, learnFrom, layout, rowCount});
  } else {
    m->planWalks(columns);
  }
  for (const Text& column : columns) {
    out.push_back("walk " + toUtf8(column));
    try {
      m->Walk(column);
    } catch (const Failure& f) {
      out.push_back(failureLine(f));
      return;
    }
    const int16_t count = m->ObjCount();
    out.push_back("count " + std::to_string(count));
    for (int32_t i = 0; i < count; ++i) out.push_back(toUtf8(m->ObjId(i)) + " = " + toUtf8(m->ObjValue(i)));
  }
}

// One poll: its text, both lists, the counters and the trace.
void poll(std::vector<std::string>& out, Way way, const Text& host, const Access& a, const Text& types,
          bool debug, const Text& previous) {
  const bool streams = way != Way::Alone;
  auto sink = std::make_shared<MemoryTraceSink>();
  ScopedTraceSink scoped(sink);
  poll::frmmain form([streams] { return snmp::makeNetSnmpManager({.streams = streams}); });
  Text status = u"untouched";
  Text indexes;
  const Text result = form.snmp_getData(host, fromUtf8(a.version), u"public", fromUtf8(a.user), fromUtf8(a.password),
                                        static_cast<int16_t>(a.authProtocol), static_cast<int16_t>(a.privAlgorithm),
                                        fromUtf8(a.privPassword), types, u"ALL", previous, status, debug, Text(),
                                        indexes);
  out.push_back("poll " + toUtf8(types) + (debug ? " debug" : "") + " after '" + toUtf8(previous) + "'");
  out.push_back("result " + toUtf8(result));
  out.push_back("status " + toUtf8(status) + " indexes " + toUtf8(indexes) + " failed " +
                std::to_string(form.pollFailed));
  out.push_back("counters " + std::to_string(nrInterfaces()) + " " + std::to_string(nrPortsInRange()) + " " +
                std::to_string(nrPortsSelected()));
  for (const auto& line : sink->lines()) out.push_back("trace " + line);
}

void listing(std::vector<std::string>& out, Way way, const Text& host, const Access& a) {
  auto m = snmp::makeNetSnmpManager({.streams = way != Way::Alone});
  host::PluginOptions o;
  o.host = toUtf8(host);
  host::CheckSettings& s = o.settings;
  s.protocol = a.version == "v1" ? "1" : a.version == "v3" ? "3" : "2c";
  s.community = u"public";
  if (a.version == "v3") {
    s.user = fromUtf8(a.user);
    s.level = !a.privPassword.empty() ? "authPriv" : !a.password.empty() ? "authNoPriv" : "noAuthNoPriv";
    s.authProtocol = a.authProtocol == 2 ? "SHA" : "MD5";
    s.authPassword = fromUtf8(a.password);
    s.privProtocol = a.privAlgorithm == 2 ? "AES" : "DES";
    s.privPassword = fromUtf8(a.privPassword);
  }
  out.push_back("listing");
  const auto listed = host::listInterfaces(*m, o);
  if (const auto* failure = std::get_if<host::CheckFailure>(&listed)) {
    out.push_back(failure->words);
    out.push_back(failure->numbered);
  } else {
    out.push_back(std::get<std::string>(listed));
  }
}

// What the two ways are compared on: the walks of each column set; with them the polls (first
// check; type filter; debug, every port changed) and the listing; or, for an agent that holds
// each walk to its bound, the first poll alone (each walk more would cost the bound again).
enum class Scope { Walks, Everything, FirstPoll };

// `learnFrom` and `layout` (the instances of ifIndex, the first column of every set) for the ways
// that learn and split.
std::vector<std::string> everything(Way way, const Text& host, uint16_t port, const Access& a, Scope scope,
                                    uint32_t learnFrom = 1, const std::vector<uint32_t>& layout = {}) {
  ScopedEnvironment env({{"QUORVEL_SNMP_PORT", std::to_string(port)}});
  std::vector<std::string> out;
  if (scope != Scope::FirstPoll)
    for (const auto& columns : kColumnSets) walks(out, way, host, a, columns, learnFrom, layout);
  if (scope == Scope::Walks || (way != Way::Alone && way != Way::Stream)) return out;
  for (const auto& [types, debug, previous] :
       {std::tuple{u"ALL", false, u""}, {u"6", false, u"9"}, {u"ALL", true, u"99999"}}) {
    poll(out, way, host, a, types, debug, previous);
    if (scope == Scope::FirstPoll) return out;
  }
  listing(out, way, host, a);
  return out;
}

// Fails the test at the first line where the two differ.
void expectSame(const std::vector<std::string>& stream, const std::vector<std::string>& alone) {
  const std::string difference = firstDifference(stream, alone);
  if (!difference.empty()) ADD_FAILURE() << difference;
}

// The walks split into several streams against the one stream of the same learnt size on the
// same agent: from one row up (the split foreseeing a size that grows) over the true layout, and
// from 25 rows (a first answer that may show the agent's most bindings) over the true layout and
// one that is off; and where the agent's answers do not depend on where a request begins, the one
// stream against the walks column by column. A size fixed by QUORVEL_SNMP_MAX_REPETITIONS learns
// nothing, and SNMPv1 walks by GetNext: nothing to compare. (An agent that holds each walk to its
// bound is compared on its first poll alone, and has no split.)
void expectSameSplit(const Text& host, uint16_t port, const Access& a, Scope scope, bool learntAsAlone,
                     const std::function<void(std::vector<std::string>&)>& blot = {},
                     const std::vector<uint32_t>& froms = {1, 25}) {
  if (scope == Scope::FirstPoll || a.version == "v1" || std::getenv("QUORVEL_SNMP_MAX_REPETITIONS") != nullptr) return;
  std::vector<uint32_t> layout;
  {
    ScopedEnvironment env({{"QUORVEL_SNMP_PORT", std::to_string(port)}});
    layout = instancesOf(host, a, kIfIndex);
  }
  const auto walked = [&](Way way, uint32_t from) {
    std::vector<std::string> lines = everything(way, host, port, a, Scope::Walks, from, layout);
    if (blot) blot(lines);
    return lines;
  };
  const std::vector<std::string> alone = learntAsAlone ? walked(Way::Alone, 0) : std::vector<std::string>{};
  for (const uint32_t from : froms) {
    SCOPED_TRACE("the size learnt from " + std::to_string(from));
    const std::vector<std::string> learnt = walked(Way::Learnt, from);
    for (const Way way : {Way::Split, Way::SplitOffLayout, Way::SplitByCount}) {
      if (from == 1 && way == Way::SplitOffLayout) continue;
      SCOPED_TRACE(way == Way::Split            ? "split over the layout"
                   : way == Way::SplitByCount ? "split over the layout ifNumber counts out"
                                              : "split over a layout that is off");
      expectSame(walked(way, from), learnt);
    }
    if (learntAsAlone) {
      SCOPED_TRACE("one stream of a learnt size");
      expectSame(learnt, alone);
    }
  }
}

// --- Real agents -----------------------------------------------------------------------------

struct FixtureCase {
  const char* name;
  const char* fixture;
  Access access;
  std::optional<std::string> maxRepetitions;
  Scope scope = Scope::Everything;
};

const FixtureCase kFixtureCases[] = {
    {"Switch24", "snmpsim/switch24.snmprec", Access(), std::nullopt},
    {"Switch24V1", "snmpsim/switch24.snmprec", kV1, std::nullopt},
    {"Switch24V3", "snmpsim/switch24.snmprec", v3Access("shaaes"), std::nullopt},
    {"Switch24GetNext", "snmpsim/switch24.snmprec", Access(), "0"},
    {"Switch24SevenRows", "snmpsim/switch24.snmprec", Access(), "7"},
    {"Switch52", "snmpsim/switch52.snmprec", Access(), std::nullopt},
    {"Switch52V1", "snmpsim/switch52.snmprec", kV1, std::nullopt},
    {"Switch52SixtyFourRows", "snmpsim/switch52.snmprec", Access(), "64"},
    {"Chassis2000", "snmpsim/chassis2000.snmprec", Access(), std::nullopt},
    {"Chassis2000V3FortyRows", "snmpsim/chassis2000.snmprec", v3Access("shaaes"), "40", Scope::Walks},
    // The listing's small tables: positions that are no ifIndex values, short columns, no rows.
    {"ListingFirst10101", "listing/first10101.snmprec", Access(), std::nullopt},
    {"ListingShortDescr", "listing/shortdescr.snmprec", Access(), std::nullopt},
    {"ListingShortStatus", "listing/shortstatus.snmprec", Access(), std::nullopt},
    {"ListingShortStatusGetNext", "listing/shortstatus.snmprec", Access(), "0"},
    {"ListingEmpty", "listing/empty.snmprec", Access(), std::nullopt},
};

class StreamDifferential : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override { QUORVEL_REQUIRE_SNMPSIM(); }
};

TEST_P(StreamDifferential, TheFixtureGivesTheSameAnswersBothWays) {
  const FixtureCase& c = kFixtureCases[GetParam()];
  SnmpSimAgent agent(SnmpSimAgent::serving(fixturePath(c.fixture)));
  ScopedEnvironment env({{"QUORVEL_SNMP_MAX_REPETITIONS", c.maxRepetitions}});
  const auto stream = everything(Way::Stream, kLoopback, agent.port(), c.access, c.scope);
  const auto alone = everything(Way::Alone, kLoopback, agent.port(), c.access, c.scope);
  ASSERT_GT(stream.size(), 10u);
  expectSame(stream, alone);
  expectSameSplit(kLoopback, agent.port(), c.access, c.scope, true, {}, {25});
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StreamDifferential, ::testing::Range<size_t>(0, std::size(kFixtureCases)),
                         [](const ::testing::TestParamInfo<size_t>& info) { return kFixtureCases[info.param].name; });

TEST(StreamDifferentialSnmpd, DebiansSnmpdGivesTheSameAnswersBothWays) {
  QUORVEL_REQUIRE_SNMPD();
  SnmpdAgent agent;
  for (const auto& access : {Access(), kV1, v3Access("shaaes")}) {
    SCOPED_TRACE(access.version);
    const auto stream = everything(Way::Stream, kLoopback, agent.port(), access, Scope::Walks);
    const auto alone = everything(Way::Alone, kLoopback, agent.port(), access, Scope::Walks);
    expectSame(stream, alone);
    expectSameSplit(kLoopback, agent.port(), access, Scope::Walks, true, {}, {25});
  }
}

// --- Responders --------------------------------------------------------------------------------

// A table of the four columns: lengths of their own, holes where `hole` says, ifMtu after
// ifType so that ifType's end is not ifOperStatus's start.
struct Shape {
  explicit Shape(uint32_t r, std::map<int, uint32_t> s = {}, std::function<bool(int, uint32_t)> h = {})
      : rows(r), shorter(std::move(s)), hole(std::move(h)) {}
  uint32_t rows;
  std::map<int, uint32_t> shorter;  // column -> rows it has
  std::function<bool(int column, uint32_t row)> hole;
};

MibTable tableOf(const Shape& shape) {
  MibTable table;
  table.add(VarBind::integer(parseOid("1.3.6.1.2.1.2.1.0"), shape.rows));  // ifNumber
  for (const int column : {1, 2, 3, 4, 8}) {
    const uint32_t rows = shape.shorter.count(column) ? shape.shorter.at(column) : shape.rows;
    for (uint32_t k = 1; k <= rows; ++k) {
      if (shape.hole && shape.hole(column, k)) continue;
      const uint32_t instance = 1000 + 3 * k;  // instances with gaps, as chassis give them
      if (column == 2) table.add(VarBind::octets(ifOid(2, instance), "port " + std::to_string(k)));
      else if (column == 3) table.add(VarBind::integer(ifOid(3, instance), k % 3 ? 6 : 24));
      else if (column == 8) table.add(VarBind::integer(ifOid(8, instance), 1 + k % 3));
      else table.add(VarBind::integer(ifOid(column, instance), column == 1 ? instance : 1500));
    }
  }
  return table;
}

// At most `cap` bindings an answer, as snmpsim (64) and any agent under RFC 3416 may give.
Twist capped(size_t cap) {
  return [cap](const SnmpRequest&, SnmpReply honest) {
    if (cap > 0 && honest.varbinds.size() > cap) honest.varbinds.resize(cap);
    return std::vector<SnmpReply>{honest};
  };
}

bool isColumn(const Oid& o, int column) { return o == parseOid(kIf + "." + std::to_string(column)); }
bool inColumn(const Oid& o, int column) {
  const Oid root = parseOid(kIf + "." + std::to_string(column));
  return o.size() > root.size() && std::equal(root.begin(), root.end(), o.begin());
}

// A difference the two ways must show, blotted out on both sides: a pattern and what stands for
// it (an answer's count of bindings, a stream's bound cannot be the same).
using Known = std::pair<std::string, std::string>;
// The poll walks ifIndex and ifOperStatus in one stream: its bound is two Timeouts.
const Known kPollsBound{"did not end within 2 seconds", "did not end within 1 seconds"};

// Both ways, each against an agent of its own (a fresh one on the same port would race for it).
void compareBothWays(const MakeAgent& makeAgent, const Access& access, Scope scope, const std::vector<Known>& known,
                     const std::optional<std::string>& maxRepetitions, bool learntAsAlone = false) {
  ScopedEnvironment env({{"QUORVEL_SNMP_MAX_REPETITIONS", maxRepetitions}, {"QUORVEL_SNMP_TIMEOUT", "1"}});
  std::vector<std::string> both[2];
  for (const Way way : {Way::Stream, Way::Alone}) {
    const std::unique_ptr<Agent> agent = makeAgent();
    both[way == Way::Stream ? 0 : 1] = everything(way, fromUtf8(agent->address()), agent->port(), access, scope);
  }
  if (!known.empty()) {
    EXPECT_NE(both[0], both[1]) << "a difference is known, but the two ways gave the same";
  }
  const auto blot = [&known](std::vector<std::string>& side) {
    bool seen = false;
    for (const auto& [pattern, with] : known) {
      const std::regex re(pattern);
      for (auto& line : side) {
        std::string blotted = std::regex_replace(line, re, with);
        seen = seen || blotted != line;
        line = std::move(blotted);
      }
    }
    return seen;
  };
  for (const auto& [pattern, with] : known) {
    const std::regex re(pattern);
    bool seen = false;
    for (auto& side : both)
      for (auto& line : side) {
        std::string blotted = std::regex_replace(line, re, with);
        seen = seen || blotted != line;
        line = std::move(blotted);
      }
    EXPECT_TRUE(seen) << "the known difference " << pattern << " did not show";
  }
  expectSame(both[0], both[1]);
  const std::unique_ptr<Agent> agent = makeAgent();
  expectSameSplit(fromUtf8(agent->address()), agent->port(), access, scope, learntAsAlone,
                  [&blot](std::vector<std::string>& side) { blot(side); });
}

struct ResponderCase {
  std::string name;
  Shape shape;
  Twist twist;
  Access access = {};
  std::optional<std::string> maxRepetitions = std::nullopt;
  Scope scope = Scope::Everything;
  std::vector<Known> known = {};
  bool ipv6 = false;
  bool learntAsAlone = false;  // the answers do not depend on where a request begins
};

void compare(const ResponderCase& c) {
  SCOPED_TRACE(c.name);
  compareBothWays(responder(tableOf(c.shape), c.twist, c.ipv6), c.access, c.scope, c.known, c.maxRepetitions,
                  c.learntAsAlone);
}

std::vector<ResponderCase> hostileCases() {
  const Shape three(3);
  std::vector<ResponderCase> c;
  c.push_back({"TheColumnsOwnOid", three, [](const SnmpRequest& r, SnmpReply honest) {
                 if (!r.oids.empty() && isColumn(r.oids.front(), 1)) honest.varbinds = {VarBind::integer(r.oids.front(), 1)};
                 return std::vector<SnmpReply>{honest};
               }});
  c.push_back({"TheRequestedOidAgain", three,
               eachBinding([](const Oid& o) { return inColumn(o, 8); },
                           [](const Oid& asked, VarBind& answer) { answer = VarBind::integer(asked, 1); }),
               {}, "1"});
  c.push_back({"EmptyBindingList", three, [](const SnmpRequest& r, SnmpReply honest) {
                 if (!r.oids.empty() && isColumn(r.oids.front(), 1)) honest.varbinds.clear();
                 return std::vector<SnmpReply>{honest};
               }});
  c.push_back({"NoSuchObjectInIfOperStatus", three,
               eachBinding([](const Oid& o) { return isColumn(o, 8); },
                           [](const Oid& asked, VarBind& answer) { answer = VarBind::of(asked, ber::NoSuchObject); })});
  c.push_back({"NoSuchInstanceInIfTypeMidway", Shape(30),
               eachBinding([](const Oid& o) { return inColumn(o, 3); },
                           [](const Oid& asked, VarBind& answer) {
                             if (asked.back() > 1030) answer = VarBind::of(answer.oid, ber::NoSuchInstance);
                           })});
  c.push_back({"GetNextAnsweredWithOneBindingMore", three,
               [](const SnmpRequest& r, SnmpReply honest) {
                 if (!r.oids.empty() && isColumn(r.oids.front(), 1)) honest.varbinds.push_back(VarBind::integer(ifOid(1, 2), 2));
                 return std::vector<SnmpReply>{honest};
               },
               {}, "0", Scope::Walks,
               {{"[0-9]+ bindings for the request's [0-9]+", "N bindings for the request's n"}}});
  c.push_back({"OneBindingAnAnswer", Shape(30), capped(1)});
  c.push_back({"OctetStringInIfOperStatus", three, valueOf(8, 1006, ber::OctetString, "2")});
  c.push_back({"Counter64InIfIndex", three, valueOf(1, 1009, ber::Counter64, ber::unsignedInteger(3))});
  c.push_back({"ObjectIdentifierInIfType", three, valueOf(3, 1003, ber::ObjectId, ber::oid({1, 3, 6}))});
  c.push_back({"Gauge32OneInIfOperStatus", three, valueOf(8, 1006, ber::Gauge32, ber::unsignedInteger(1))});
  c.push_back({"Gauge32BeyondInteger32InIfOperStatus", three,
               valueOf(8, 1003, ber::Gauge32, ber::unsignedInteger(4294967295u))});
  // One port's object missing: the rows are joined by interface.
  for (const auto& [name, column] : {std::pair{"HoleInIfOperStatus", 8}, {"HoleInIfDescr", 2}})
    c.push_back({name, Shape(3, {}, [column = column](int at, uint32_t row) { return at == column && row == 2; }), {}});
  c.push_back({"StatusesThatAreNoDigit", three, [](const SnmpRequest&, SnmpReply honest) {
                 int64_t odd[] = {10, 255, -1};
                 for (auto& vb : honest.varbinds)
                   if (inColumn(vb.oid, 8)) vb = VarBind::integer(vb.oid, odd[(vb.oid.back() - 1003) / 3 % 3]);
                 return std::vector<SnmpReply>{honest};
               }});
  c.push_back({"ControlCharactersInIfDescr", three, valueOf(2, 1006, ber::OctetString, "Port 2\r\nERR forged\x1b[0m\x7f")});
  c.push_back({"StrayDatagramsBeforeEachAnswer", three, strays(true)});
  c.push_back({"StrayDatagramsOnly", three, strays(false), {}, std::nullopt, Scope::FirstPoll, {kPollsBound}});
  c.push_back({"ForgedAnswerFromAnotherPortOnIpv6", three, forgedFromAnotherPort(), {}, std::nullopt,
               Scope::Everything, {}, true});
  // An error status the agent ties to one binding: that column fails, the others go on.
  for (const auto& [version, status] : {std::pair{"v1", 5}, std::pair{"v2", 5}, std::pair{"v1", 2}}) {
    c.push_back({std::string("ErrorStatus") + std::to_string(status) + "AtIfTypeIn" + version, Shape(30),
                 [status = status](const SnmpRequest& r, SnmpReply honest) {
                   for (size_t k = 0; k < r.oids.size(); ++k)
                     if (inColumn(r.oids[k], 3) && r.oids[k].back() >= 1030) {
                       honest.varbinds.clear();
                       for (const Oid& asked : r.oids) honest.varbinds.push_back(VarBind::of(asked, ber::Null));
                       honest.errorStatus = status;
                       honest.errorIndex = static_cast<int32_t>(k + 1);
                     }
                   return std::vector<SnmpReply>{honest};
                 },
                 community(version)});
  }
  // tooBig for answers of more than ten bindings: fewer rows, then fewer columns a request.
  c.push_back({"TooBigBeyondTenBindings", Shape(40), [](const SnmpRequest&, SnmpReply honest) {
                 if (honest.varbinds.size() > 10) {
                   honest.varbinds.clear();
                   honest.errorStatus = 1;
                 }
                 return std::vector<SnmpReply>{honest};
               }});
  c.push_back({"TooBigBeyondOneBindingInV1", Shape(5), [](const SnmpRequest&, SnmpReply honest) {
                 if (honest.varbinds.size() > 1) {
                   honest.varbinds.clear();
                   honest.errorStatus = 1;
                 }
                 return std::vector<SnmpReply>{honest};
               },
               kV1});
  // noSuchName with no index in v1: which column ended is not said.
  c.push_back({"NoSuchNameWithoutItsIndex", Shape(4, {{1, 2}}), [](const SnmpRequest&, SnmpReply honest) {
                 honest.errorIndex = 0;
                 return std::vector<SnmpReply>{honest};
               },
               kV1});
  return c;
}

TEST(StreamDifferentialResponders, MisbehavingAgentsGiveTheSameAnswersBothWays) {
  for (const auto& c : hostileCases()) compare(c);
}

// Columns of different lengths, holes, and sizes around multiples of the rows a request asks
// for (25) and of the bindings an answer may carry (64, and a cap that cuts rows in parts).
TEST(StreamDifferentialResponders, GeneratedTablesGiveTheSameAnswersBothWays) {
  const uint32_t sizes[] = {0, 1, 15, 16, 17, 21, 22, 24, 25, 26, 31, 32, 33, 49, 50, 51, 63, 64, 65, 75, 76, 130};
  const size_t caps[] = {0, 64, 7};
  for (const uint32_t rows : sizes) {
    std::vector<std::pair<std::string, Shape>> shapes{
        {"equal", Shape(rows)},
        {"ifIndex shorter", Shape(rows, {{1, rows / 2}})},
        {"ifOperStatus shorter, ifDescr longer", Shape(rows, {{8, rows > 3 ? rows - 3 : 0}, {2, rows + 2}})},
        {"ifType empty", Shape(rows, {{3, 0}})},
        {"holes", Shape(rows, {}, [](int column, uint32_t k) { return (k * 7 + static_cast<uint32_t>(column)) % 5 == 0; })},
    };
    for (const auto& [name, shape] : shapes)
      for (const size_t cap : caps) {
        ResponderCase c{std::to_string(rows) + " rows, " + name + ", cap " + std::to_string(cap), shape,
                        capped(cap)};
        c.scope = rows == 25 || rows == 64 || rows == 130 ? Scope::Everything : Scope::Walks;
        c.learntAsAlone = true;
        compare(c);
      }
  }
  // GetNext, and v1, on a few of them.
  for (const uint32_t rows : {0u, 1u, 26u}) {
    compare({std::to_string(rows) + " rows by GetNext", Shape(rows, {{8, rows / 2}}), {}, {}, "0"});
    compare({std::to_string(rows) + " rows in v1", Shape(rows, {{3, rows / 3}}), {}, kV1});
  }
}

// An agent that answers, then no more: both ways fail in the same walk, the stream at its bound
// of a Timeout per column; the poll's error report names the status walk's label.
TEST(StreamDifferentialResponders, AnAgentThatFallsSilentFailsInTheSameWalk) {
  ScopedEnvironment env({{std::string("QUORVEL_SNMP_TIMEOUT"), std::string("1")}});
  const MibTable table = tableOf(Shape(60, {{1, 10}}));
  std::vector<std::string> both[2];
  for (const Way way : {Way::Stream, Way::Alone}) {
    const bool streams = way == Way::Stream;
    std::atomic<size_t> seen = 0;
    // ifIndex ends in the first answer (10 rows of 25), ifOperStatus never does.
    UdpResponder responder([&](const SnmpRequest& r) {
      if (++seen > 2) return std::vector<SnmpReply>{};
      return std::vector<SnmpReply>{table.answer(r)};
    });
    ScopedEnvironment port({{"QUORVEL_SNMP_PORT", std::to_string(responder.port())}});
    std::vector<std::string>& out = both[streams ? 0 : 1];
    walks(out, way, kLoopback, Access(), {kIfIndex, kIfOperStatus});
    seen = 0;
    poll(out, way, kLoopback, Access(), u"ALL", false, u"");
  }
  const std::string stream = "Timeout: the walk did not end within 2 seconds";
  const std::string alone = "Timeout: the walk did not end within 1 seconds";
  const auto report = std::find_if(both[0].begin(), both[0].end(), [](const std::string& l) { return l.starts_with("result "); });
  ASSERT_NE(report, both[0].end());
  EXPECT_EQ(*report, "result ERR  1001 (" + stream + ") at line  560  - SNMPMgr1.ObjValue(i)=  -  i=10");
  size_t blotted = 0;
  for (auto& line : both[0])
    if (const size_t at = line.find(stream); at != std::string::npos) {
      line.replace(at, stream.size(), alone);
      ++blotted;
    }
  EXPECT_EQ(blotted, 2u);
  expectSame(both[0], both[1]);
}

// Over the true layout of an agent that answers whole rows, whose most bindings the first answer
// shows (as from a check's second on), the split makes the requests of the one stream, at most
// four at once; so it does over the layout ifNumber counts out.
TEST(StreamSplit, OverTheTrueLayoutMakesTheRequestsOfOneStream) {
  QUORVEL_REQUIRE_SNMPSIM();
  SnmpSimAgent agent(SnmpSimAgent::serving(fixturePath("snmpsim/chassis2000.snmprec")));
  ScopedEnvironment env({{"QUORVEL_SNMP_PORT", std::to_string(agent.port())}, {"QUORVEL_SNMP_MAX_REPETITIONS", std::nullopt}});
  const std::vector<uint32_t> layout = instancesOf(kLoopback, Access(), kIfIndex);
  ASSERT_EQ(layout.size(), 2000u);
  for (const auto& columns : kColumnSets) {
    SCOPED_TRACE(std::to_string(columns.size()) + " columns");
    // snmpsim answers at most 64 bindings; a check ends with a row more than that.
    const auto learnt = static_cast<uint32_t>(64 / columns.size() + 1);
    std::vector<std::string> lines[3];
    snmp::RequestCounter counted[3];
    for (const size_t way : {0, 1, 2}) {  // one stream, split over the layout, split over the count
      auto m = managerFor(Way::Split, kLoopback, Access());
      m->planStream({columns, {Text(snmp::kIfNumber)}, 32767, learnt, way == 1 ? layout : std::vector<uint32_t>{},
                     way == 2 ? std::optional<size_t>(0) : std::nullopt});
      for (const Text& column : columns) {
        m->Walk(column);
        lines[way].push_back(toUtf8(column) + " " + std::to_string(m->walkedObjects().objects.size()));
        for (const snmp::WalkObject& o : m->walkedObjects().objects) lines[way].push_back(toUtf8(o.id + u"=" + o.value));
      }
      counted[way] = m->requestCounter();
    }
    EXPECT_EQ(counted[0].mostInFlight, 1u);
    for (const size_t way : {1, 2}) {
      SCOPED_TRACE(way == 1 ? "over the layout" : "over the count");
      expectSame(lines[way], lines[0]);
      EXPECT_EQ(counted[way].requests, counted[0].requests);
      EXPECT_EQ(counted[way].mostInFlight, 4u);
    }
  }
}

// --- Real agents made hostile, SNMPv3 report loops ---------------------------------------------

// snmpsim answers one request after another: the backlog of one way's retransmissions to a slow
// agent would hold up the other way's requests, so each way has an snmpsim of its own.
class OwnSnmpSim : public Agent {
 public:
  explicit OwnSnmpSim(const std::filesystem::path& data) : agent_(SnmpSimAgent::serving(data)) {}
  std::string address() const override { return "127.0.0.1"; }
  uint16_t port() const override { return agent_.port(); }
  std::vector<std::chrono::steady_clock::time_point> arrivals() const override { return {}; }  // not compared

 private:
  SnmpSimAgent agent_;
};

// The hostile suite's agents: snmpd behind a relay that rewrites its datagrams, a USM engine in a
// report loop, snmpsim with a wrong password or slow answers.
struct AgentCase {
  std::string name;
  MakeAgent agent;
  Access access;
  std::vector<const char*> needs;  // the real agents behind it
  Scope scope = Scope::Everything;
  std::vector<Known> known = {};
  std::optional<std::string> maxRepetitions = std::nullopt;
};

std::vector<AgentCase> agentCases() {
  const auto snmpdPort = [] { return snmpd().port(); };
  const std::vector<const char*> bySnmpd{kSnmpd}, bySnmpSim{kSnmpSimDaemon};
  std::vector<AgentCase> c;
  for (const auto& [user, level] :
       {std::pair{"noauth", "NoAuthNoPriv"}, {"md5none", "AuthNoPriv"}, {"shaaes", "AuthPriv"}}) {
    c.push_back({std::string("UnknownEngineIdLoop") + level, relayTo(snmpdPort, otherEngine), v3Access(user), bySnmpd,
                 Scope::FirstPoll, {kPollsBound}});
    c.push_back({std::string("NotInTimeWindowLoop") + level, notInTimeWindowLoop(), v3Access(user), {},
                 Scope::FirstPoll, {kPollsBound}});
  }
  c.push_back({"BadDigestsOnly", relayTo(snmpdPort, nullptr, badDigests(false)), v3Access("md5none"), bySnmpd,
               Scope::FirstPoll});
  c.push_back({"BadDigestBeforeEachAnswer", relayTo(snmpdPort, nullptr, badDigests(true)), v3Access("md5none"),
               bySnmpd});
  c.push_back({"EmptyEngineId", relayTo(snmpdPort, nullptr, emptyEngineId), v3Access("md5none"), bySnmpd});
  c.push_back({"WrongPasswordAtSnmpd", relayTo(snmpdPort), v3Access("md5none", "wrong-auth-pass"), bySnmpd});
  c.push_back({"WrongPasswordAtSnmpSim", relayTo([] { return snmpSim().port(); }),
               v3Access("shaaes", "wrong-auth-pass"), bySnmpSim, Scope::FirstPoll});
  c.push_back({"SlowAnswers", [] { return std::make_unique<OwnSnmpSim>(slowSwitch24()); }, Access(), bySnmpSim,
               Scope::FirstPoll, {kPollsBound}, "3"});
  return c;
}

class StreamDifferentialHostile : public ::testing::TestWithParam<size_t> {};

TEST_P(StreamDifferentialHostile, TheAgentGivesTheSameAnswersBothWays) {
  static const std::vector<AgentCase> all = agentCases();
  const AgentCase& c = all.at(GetParam());
  for (const char* program : c.needs) QUORVEL_REQUIRE_PROGRAM(program);
  compareBothWays(c.agent, c.access, c.scope, c.known, c.maxRepetitions);
}

INSTANTIATE_TEST_SUITE_P(Agents, StreamDifferentialHostile, ::testing::Range<size_t>(0, agentCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           static const std::vector<AgentCase> all = agentCases();
                           return all[info.param].name;
                         });

}  // namespace
}  // namespace quorvel::test
