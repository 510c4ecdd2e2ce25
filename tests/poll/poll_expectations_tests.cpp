// The poll against what it answered before it became an adapter over the core: generated tables
// with every kind of fault the scripted manager can make, and the fixtures' real agents, over a
// matrix of ranges, types, remembered lists and debug mode. Every text, list, counter, trace line,
// manager call and request count of a case makes its fingerprint; expectations/poll.txt holds the
// fingerprints the poll as it was gave.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/environment.h"
#include "common/library_values.h"
#include "common/numbers.h"
#include "params/interface_indexes.h"
#include "common/trace.h"
#include "poll/frmmain_poll.h"
#include "snmp/if_mib.h"
#include "snmp/manager_failures.h"
#include "snmp/netsnmp_manager.h"
#include "snmp/scripted_manager.h"
#include "support/agents.h"
#include "support/line_difference.h"
#include "support/scratch_dir.h"

namespace quorvel::test {
namespace {

using snmp::ScriptedSnmpManager;

// One call of snmp_getData.
struct Call {
  // The defaults describe a plain v2 poll with both filters at "ALL" and nothing remembered, so a
  // case sets just the fields it varies.
  Text version = u"v2";
  Text types = u"ALL";
  Text range = u"ALL";
  Text previous;
  // Holds the interface indexes for the characters of previous, written as runs: the p-th index
  // belongs to the p-th character.
  Text previousIndexes;
  bool debug = false;
  int16_t authProtocol = 2;
  int16_t encryption = 2;
};

// This text becomes the first line of the poll's record and so enters the fingerprint. Rewording
// it changes the fingerprint of each case, even if the poll answers as before.
std::string describe(const Call& c) {
  return "version '" + toUtf8(c.version) + "' types '" + toUtf8(c.types) + "' range '" + toUtf8(c.range) +
         "' previous '" + toUtf8(c.previous) + "' indexes '" + toUtf8(c.previousIndexes) + "'" +
         (c.debug ? " debug" : "");
}

// What a poll leaves: its text, both lists, its flags, the counters and the trace.
std::vector<std::string> pollOf(poll::frmmain& form, const Call& c) {
  // A sink made for this one call keeps the trace lines of earlier polls on the same form out of
  // this record.
  auto sink = std::make_shared<MemoryTraceSink>();
  ScopedTraceSink scoped(sink);
  setNrInterfaces(-7);  // a poll that fails early leaves them as they were
  setNrPortsInRange(-7);
  setNrPortsSelected(-7);
  // A start value that is not empty tells a poll that wrote an empty list from one that wrote
  // nothing.
  Text status = u"untouched";
  Text indexes = u"untouched";
  const Text result = form.snmp_getData(u"127.0.0.1", c.version, u"public", u"monitor", u"auth-pass-phrase",
                                        c.authProtocol, c.encryption, u"priv-pass-phrase", c.types, c.range,
                                        c.previous, status, c.debug, c.previousIndexes, indexes);
  // Labels, order and spacing here are hashed along with the values, so they must stay as they are
  // for the recorded fingerprints to match. The form's members are read after the call and show
  // what the next poll on this form starts from.
  std::vector<std::string> out{"poll " + describe(c), "result " + toUtf8(result),
                               "status '" + toUtf8(status) + "' indexes '" + toUtf8(indexes) + "'",
                               "failed " + std::to_string(form.pollFailed) + " by interface " +
                                   std::to_string(form.comparedByInterface),
                               "counters " + std::to_string(nrInterfaces()) + " " + std::to_string(nrPortsInRange()) +
                                   " " + std::to_string(nrPortsSelected()),
                               "members '" + toUtf8(form.strCurrentStatus) + "' '" + toUtf8(form.strChangeReport) +
                                   "' '" + toUtf8(form.strKnownStatus) + "'"};
  for (const std::string& line : sink->lines()) out.push_back("trace " + line);
  return out;
}

// --- Generated tables ---------------------------------------------------------------------------

// Texts that read as numbers in every way the poll reads them, and some that do not.
const std::vector<Text> kOddValues{u"1",  u"2",   u"7",    u"0",     u"-3",   u"1.5",  u"2.5", u" 4",
                                   u"abc", u"",   u"99999", u"32768", u"-32769", u"1e3", u"6x", u"3000000000"};

// Well-formed lists stand beside repeats, reversed bounds, missing bounds, fractions, inner
// blanks, positions past a table of at most eight rows, and 1e999, which no double can hold.
// pick() takes the remainder by the size of this list, so adding or moving an entry changes which
// text a seed gets.
const std::vector<Text> kRanges{u"ALL", u"all", u"1",     u"1-3",    u"3,1,1", u"2-4,x",  u"1-30", u"1.5-3",
                                u"",    u"0",   u"x",     u"1-",     u"-2",    u" 2 , 3 ", u"1e999", u"2-1",
                                u"9,2", u"1-2,", u"1,,2", u"2.5",   u"4-9",   u"1-1e9"};

// The table and its fault are kept as a script to be run on a manager, apart from the calls that
// are then made in order.
struct Generated {
  std::string name;
  std::function<void(ScriptedSnmpManager&)> script;
  std::vector<Call> calls;
};

Text digits(std::mt19937& random, size_t length) {
  // The string has exactly 12 characters, matching the remainder below, so the terminator is never
  // drawn. Repeats are weights: "1" comes up four times in twelve, "2" three times, the others
  // once each.
  static const char16_t kChars[] = u"1111222357 0";
  Text text;
  for (size_t k = 0; k < length; ++k) text += kChars[random() % 12];
  return text;
}

// A seeded table of up to eight interfaces: instances with gaps, columns of their own lengths, odd
// values now and then, and at times a fault at one call.
Generated generated(uint32_t seed) {
  // The standard fixes the sequence of mt19937 but not the results of its distributions, hence the
  // plain remainders throughout. The order of the draws matters as well: one draw more or less
  // shifts all that follow it in the seed.
  std::mt19937 random(seed);
  // Gives 0 to 8 rows; with 0 the table is empty apart from the surplus objects a column may get.
  const size_t rows = random() % 9;
  const auto pick = [&](const std::vector<Text>& from) { return from[random() % from.size()]; };
  Generated g;
  g.name = "seed " + std::to_string(seed);
  std::vector<snmp::ScriptedObject> index, type, status, descr;
  uint32_t instance = 1 + random() % 3;
  std::vector<uint32_t> instances;
  for (size_t k = 0; k < rows; ++k) {
    instances.push_back(instance);
    // Instances mostly follow one another, but one time in four a gap of up to 99 is added: from
    // 3, a draw of 57 leads to 61. After the loop the value lies past the last row, which the
    // surplus objects rely on.
    instance += 1 + (random() % 4 == 0 ? random() % 100 : 0);
  }
  const auto column = [&](std::vector<snmp::ScriptedObject>& objects, const snmp::IfColumn& c, auto value) {
    // One column in five gets a length of its own, from 0 to rows + 2, so it may end early or run
    // up to two objects past the table.
    const size_t length = random() % 5 == 0 ? random() % (rows + 3) : rows;
    for (size_t k = 0; k < length; ++k) {
      // Later objects keep their instances, so walk position and row drift apart: with instances
      // 1, 2, 3 and a hole at k = 1 the walk yields .1 and .3, and position 1 is the third row.
      if (k < rows && random() % 9 == 0) continue;  // a hole
      // Surplus objects get instances no row has. With rows 1 and 2 the next instance is 3, and k
      // = 2 gives 5.
      const uint32_t at = k < rows ? instances[k] : instance + static_cast<uint32_t>(k);
      std::string oid = snmp::oidOf(c) + "." + std::to_string(at);
      if (random() % 40 == 0) oid += ".1";  // no interface row
      objects.push_back({oid, value(k)});
    }
  };
  // The value normally equals the instance in the OID. An odd value breaks that tie, and surplus
  // objects report 1000 + k.
  column(index, snmp::kIfIndex, [&](size_t k) {
    return random() % 12 == 0 ? pick(kOddValues) : trimmedNumber(static_cast<int64_t>(k < rows ? instances[k] : 1000 + k));
  });
  column(type, snmp::kIfType, [&](size_t) { return random() % 8 == 0 ? pick(kOddValues) : Text(random() % 4 ? u"6" : u"24"); });
  column(status, snmp::kIfOperStatus, [&](size_t) {
    return random() % 8 == 0 ? pick(kOddValues) : trimmedNumber(static_cast<int64_t>(1 + random() % 7));
  });
  // One description in ten carries a bar, a line end and an escape character. The others are
  // numbered by row and not by walk position, so "Port 3" stays with the third row even after a
  // hole.
  column(descr, snmp::kIfDescr, [&](size_t k) {
    return random() % 10 == 0 ? Text(u"P|\r\n\x1b") : u"Port " + trimmedNumber(static_cast<int64_t>(k + 1));
  });
  // Values 0 to 9 choose a fault and 10 to 13 none, so about four seeds in fourteen run without
  // one. Drawing it here leaves the script free of randomness.
  const int fault = static_cast<int>(random() % 14);
  // Ranges from 0 to rows, so the refused object may also be the one just past the last row.
  const size_t at = random() % (rows + 1);
  // The captures are copies because the script runs after this function has returned and its
  // locals are gone.
  g.script = [=](ScriptedSnmpManager& m) {
    m.setWalkObjects(snmp::kIfIndex, index).setWalkObjects(snmp::kIfType, type);
    m.setWalkObjects(snmp::kIfOperStatus, status).setWalkObjects(snmp::kIfDescr, descr);
    const Failure timeout(1001, u"Timeout: no response from the agent within 60 seconds");
    const snmp::IfColumn* columns[] = {&snmp::kIfIndex, &snmp::kIfType, &snmp::kIfOperStatus, &snmp::kIfDescr};
    const auto walk = [&](int k) { return "Walk " + snmp::oidOf(*columns[k]); };
    switch (fault) {
      case 0: m.failAt(walk(0), timeout); break;
      // This fault and the next leave some objects behind, so the poll fails with values in the
      // manager that its report can quote.
      case 1: m.failAt(walk(1), timeout, {u"6", u"6"}); break;
      case 2: m.failAt(walk(2), timeout, {u"1", u"2", u"9"}); break;
      case 3: m.failAt(walk(3), timeout); break;
      case 4: m.failAt("ObjValue(" + std::to_string(at) + ")", snmp::managerFailure(snmp::manager_failure::IndexOutOfRange, std::to_string(at))); break;
      case 5: m.failAt("ObjId(" + std::to_string(at) + ")", snmp::managerFailure(snmp::manager_failure::IndexOutOfRange, std::to_string(at))); break;
      case 6: m.failAt("ObjCount", Failure(1020, u"SNMP failure: count")); break;
      case 7: m.failAt("planWalks", Failure(1020, u"SNMP failure: plan")); break;
      // Discovery belongs to version "v3" alone, so this fault goes unnoticed in a case whose four
      // calls all drew another version text.
      case 8: m.failAt("Discover", Failure(1001, u"Timeout waiting for the engine ID")); break;
      case 9: m.failAt("Community", Failure(1020, u"SNMP failure: put")); break;
      default: break;
    }
  };
  // The same table polled in several ways, one call after another on one form.
  const std::vector<Text> versions{u"v2", u"v1", u"v3", u"V3"};
  const std::vector<Text> types{u"ALL", u"6", u"all", u""};
  // The first call always asks for "ALL" twice, which gives each table one unfiltered poll before
  // the picked filters.
  for (int k = 0; k < 4; ++k) {
    Call c;
    c.version = pick(versions);
    c.types = k == 0 ? Text(u"ALL") : pick(types);
    c.range = k == 0 ? Text(u"ALL") : pick(kRanges);
    c.debug = random() % 4 == 0;
    // One length serves both remembered lists, so they agree with each other while they may be
    // shorter or longer than the table.
    const size_t length = random() % 3 == 0 ? random() % (rows + 3) : rows;
    if (k > 0 || random() % 2) c.previous = digits(random, length);
    if (random() % 2) {
      std::vector<Text> remembered;
      // Four times in five a position within the table remembers its row's own instance. Otherwise
      // it gets 500 + p, which usually names no row, as if the interface had gone.
      for (size_t p = 0; p < length; ++p)
        remembered.push_back(trimmedNumber(static_cast<int64_t>(p < instances.size() && random() % 5 ? instances[p] : 500 + p)));
      c.previousIndexes = IndexRuns(remembered);
      // One time in ten the list is replaced by a text with a doubled dash, to cover indexes that
      // are not well formed.
      if (random() % 10 == 0) c.previousIndexes = u"1--4";
    }
    // Gives -3 to 8. The subtraction wraps in unsigned arithmetic and the cast brings it back: a
    // remainder of 1 ends as -2.
    if (random() % 10 == 0) c.authProtocol = static_cast<int16_t>(random() % 12 - 3);
    g.calls.push_back(c);
  }
  return g;
}

// A manager of its own with the case's script, one form for all its calls.
std::vector<std::string> runGenerated(const Generated& g) {
  // Declared before the form, whose manager forwards to it, so that it is destroyed after the
  // form.
  ScriptedSnmpManager manager;
  g.script(manager);
  poll::frmmain form{snmp::forwardingFactory(manager)};
  std::vector<std::string> out{"case " + g.name};
  for (const Call& c : g.calls) {
    for (std::string& line : pollOf(form, c)) out.push_back(std::move(line));
    for (const std::string& call : manager.calls()) out.push_back("call " + call);
    // The record would otherwise grow from poll to poll and repeat the earlier calls in each later
    // part of the output.
    manager.clearCalls();
  }
  return out;
}

// --- The fixtures' agents -----------------------------------------------------------------------

struct FixtureCase {
  const char* fixture;
  const char* version;
};

std::vector<Call> fixtureCalls(size_t interfaces) {
  std::vector<Call> calls;
  const Text all(interfaces, u'1');
  Text changed = all;
  // The empty fixture has no first character to change; there both lists stay empty.
  if (!changed.empty()) changed[0] = u'2';
  // Two type texts, five ranges and four remembered lists make 40 calls; the two added below bring
  // it to 42. The list "12" is there for its length, which does not follow the table's.
  for (const char16_t* types : {u"ALL", u"6"})
    for (const char16_t* range : {u"ALL", u"1-5,3", u"2-4,x", u"1-30", u"40"})
      for (const Text& previous : {Text(), all, changed, Text(u"12")}) {
        Call c;
        c.types = types;
        c.range = range;
        c.previous = previous;
        calls.push_back(c);
      }
  Call debug;
  debug.debug = true;
  debug.previous = changed;
  calls.push_back(debug);
  // The remembered indexes start at 3 instead of 1, and their run is fixed whatever the number of
  // interfaces, so list and table do not line up by position.
  Call moved;
  moved.previous = changed;
  moved.previousIndexes = u"3-1000";
  calls.push_back(moved);
  return calls;
}

std::vector<std::string> runFixture(uint16_t port, const FixtureCase& f, size_t interfaces) {
  // Set before the form exists and restored after it is gone, because the form makes its manager
  // only at its first poll.
  ScopedEnvironment env({{"QUORVEL_SNMP_PORT", std::to_string(port)}, {"QUORVEL_SNMP_TIMEOUT", "5"}});
  std::vector<std::string> out{std::string("fixture ") + f.fixture + " " + f.version};
  poll::frmmain form{[] { return snmp::makeNetSnmpManager(); }};
  for (Call c : fixtureCalls(interfaces)) {
    c.version = fromUtf8(f.version);
    c.authProtocol = 2;
    c.encryption = 2;
    for (std::string& line : pollOf(form, c)) out.push_back(std::move(line));
    // The count runs on through all calls of the form, so one extra request in an early poll
    // changes this line there and in the polls after it.
    const snmp::RequestCounter counted = form.SNMPMgr1().requestCounter();
    out.push_back("requests so far " + std::to_string(counted.requests));
  }
  return out;
}

const FixtureCase kFixtures[] = {{"snmpsim/switch24.snmprec", "v2"}, {"snmpsim/switch24.snmprec", "v1"},
                                 {"snmpsim/switch52.snmprec", "v2"}, {"snmpsim/chassis2000.snmprec", "v2"},
                                 {"listing/first10101.snmprec", "v2"}, {"listing/shortdescr.snmprec", "v2"},
                                 {"listing/shortstatus.snmprec", "v1"}, {"listing/empty.snmprec", "v2"}};

// The fingerprint of a case's lines: FNV-1a, 64 bits.
std::string fingerprint(const std::vector<std::string>& lines) {
  uint64_t hash = 0xcbf29ce484222325ull;
  // The line end added to each line keeps the boundaries in the hash: "ab", "c" and "a", "bc"
  // would otherwise give the same bytes.
  for (const std::string& line : lines)
    for (const unsigned char c : line + "\n") {
      hash ^= c;
      hash *= 0x100000001b3ull;
    }
  // Sixteen hex digits and the terminator. The format pads with zeros, so a small hash still has
  // the full width of the recorded text.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// The recorded fingerprints by case.
const std::map<std::string, std::string>& expectations() {
  // The file is read once, at the first lookup, and serves the thousands that follow.
  static const std::map<std::string, std::string> recorded = [] {
    std::map<std::string, std::string> cases;
    std::istringstream lines(readFile(QUORVEL_POLL_EXPECTATIONS));
    for (std::string line; std::getline(lines, line);) {
      // A record is the case's key, a tab and the fingerprint. Lines without a tab are skipped,
      // and of two records with the same key the later one counts.
      const size_t tab = line.find('\t');
      if (tab != std::string::npos) cases[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return cases;
  }();
  return recorded;
}

// A case answers as recorded; when it does not, its lines now are shown.
void expectRecorded(const std::string& key, const std::vector<std::string>& lines) {
  const auto found = expectations().find(key);
  // A failed assertion leaves just this function; the calling test goes on unless it checks for
  // failures itself.
  ASSERT_NE(found, expectations().end()) << "nothing recorded for " << key;
  if (fingerprint(lines) == found->second) return;
  // Only a hash was recorded, so no difference can be worked out here and the whole of the present
  // output is printed.
  std::string shown;
  for (const std::string& line : lines) shown += line + "\n";
  ADD_FAILURE() << key << " answers otherwise than recorded; now:\n" << shown;
}

TEST(PollExpectations, GeneratedTablesWithFaultsPollAsRecorded) {
  // 6000 seeds and the 8 entries of kFixtures. A change to either number needs the recorded file
  // and this sum changed too.
  ASSERT_EQ(expectations().size(), 6008u) << "the recorded cases";
  for (uint32_t seed = 1; seed <= 6000; ++seed) {
    const Generated g = generated(seed);
    expectRecorded(g.name, runGenerated(g));
    // One failing seed prints all its lines, so the run stops there instead of repeating that for
    // thousands of others.
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(PollExpectations, TheFixturesPollAsRecorded) {
  QUORVEL_REQUIRE_SNMPSIM();
  for (const FixtureCase& f : kFixtures) {
    SCOPED_TRACE(f.fixture);
    SnmpSimAgent agent(SnmpSimAgent::serving(fixturePath(f.fixture)));
    const std::string data = readFile(fixturePath(f.fixture));
    size_t interfaces = 0;
    // Counts the ifIndex records, one per interface. The final dot keeps column 10 from matching,
    // and the check of the character before it admits only matches at the start of a line, not
    // those inside a longer OID or a value.
    for (size_t at = data.find("1.3.6.1.2.1.2.2.1.1."); at != std::string::npos;
         at = data.find("1.3.6.1.2.1.2.2.1.1.", at + 1))
      interfaces += at == 0 || data[at - 1] == '\n';
    expectRecorded(std::string("fixture ") + f.fixture + " " + f.version, runFixture(agent.port(), f, interfaces));
  }
}

}  // namespace
}  // namespace quorvel::test
