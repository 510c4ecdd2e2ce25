// The dialog's interface listing with its four columns in one stream of requests against the
// same listing walked column by column: every fixture and misbehaving responders, with every row
// of the window (error rows included), the returned text and the trace compared.
#include <QApplication>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "listing_agent_support.h"
#include "snmp/netsnmp_manager.h"
#include "support/agents.h"
#include "support/line_difference.h"
#include "support/udp_responder.h"

using quorvel::Text;
using quorvel::dialog::testing::Call;
using quorvel::dialog::testing::listAt;
using quorvel::dialog::testing::Listed;
namespace qt = quorvel::test;
namespace snmp = quorvel::snmp;

namespace {

// The listing with the form's manager walking either way.
Listed listBy(bool streams, uint16_t port, const Call& c) {
  return listAt(port, c, {}, [streams] { return snmp::makeNetSnmpManager({.streams = streams}); });
}

// Everything the two ways are compared on, one line each.
std::vector<std::string> linesOf(const Listed& l) {
  std::vector<std::string> out{"opened " + std::to_string(l.opened), "result " + quorvel::toUtf8(l.result)};
  for (const QString& row : l.rows) out.push_back("row " + row.toStdString());
  for (const std::string& line : l.trace) out.push_back("trace " + line);
  return out;
}

// A difference the two ways must show, each its own text, blotted out on both sides.
struct Known {
  std::string stream;
  std::string alone;
  std::string with;
};

// Replaces every `text` in the lines by `with`; how many lines had it.
int blot(std::vector<std::string>& lines, const std::string& text, const std::string& with) {
  int seen = 0;
  for (std::string& line : lines) {
    bool found = false;
    for (size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + with.size())) {
      line.replace(at, text.size(), with);
      found = true;
    }
    seen += found ? 1 : 0;
  }
  return seen;
}

void settings(const char* timeout, const char* maxRepetitions) {
  qputenv("QUORVEL_SNMP_TIMEOUT", timeout);
  qputenv("QUORVEL_SNMP_MAX_REPETITIONS", maxRepetitions);
}

// --- Fixtures -------------------------------------------------------------------------------

// Every snmprec file of the fixture folders the listing is tried on, by name.
std::vector<std::string> fixtures() {
  std::vector<std::string> out;
  for (const char* folder : {"snmpsim", "listing"})
    for (const auto& entry : std::filesystem::directory_iterator(qt::fixturePath(folder)))
      if (entry.path().extension() == ".snmprec")
        out.push_back(std::string(folder) + "/" + entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

enum class Access { V2c, V1, GetNext, V3 };

Call callFor(Access a) {
  if (a == Access::V3) return Call::v3ShaAes();
  Call c;
  if (a == Access::V1) c.version = u"v1";
  return c;
}

// --- Responders -----------------------------------------------------------------------------

const std::string kIf = "1.3.6.1.2.1.2.2.1";
constexpr int kIndexColumn = 1, kDescrColumn = 2, kTypeColumn = 3, kMtuColumn = 4, kStatusColumn = 8;

// Row k's instance: gaps between them, and none equal to its position.
uint32_t instance(uint32_t k) { return 100 + 7 * k; }
qt::Oid ifOid(int column, uint32_t k) {
  return qt::parseOid(kIf + "." + std::to_string(column) + "." + std::to_string(instance(k)));
}
bool inColumn(const qt::Oid& o, int column) {
  const qt::Oid root = qt::parseOid(kIf + "." + std::to_string(column));
  return o.size() > root.size() && std::equal(root.begin(), root.end(), o.begin());
}
// Whether `o` is column's object of row `k` or of a later row.
bool atOrAfter(const qt::Oid& o, int column, uint32_t k) { return inColumn(o, column) && o.back() >= instance(k); }

// Rows 1..rows of the listed columns, each column cut to the length `lengths` gives it and without
// the (column, row) pairs of `holes`. ifMtu stands between ifType and ifOperStatus, as on real
// agents: the walk past ifType lands in a column the listing does not walk.
qt::MibTable ifTable(uint32_t rows, std::vector<std::pair<int, uint32_t>> lengths = {},
                     std::set<std::pair<int, uint32_t>> holes = {}) {
  const int status[] = {1, 2, 5, 7};
  qt::MibTable table;
  for (const int column : {kIndexColumn, kDescrColumn, kTypeColumn, kMtuColumn, kStatusColumn}) {
    uint32_t n = rows;
    for (const auto& [c, length] : lengths)
      if (c == column) n = length;
    for (uint32_t k = 1; k <= n; ++k) {
      if (holes.count({column, k})) continue;
      const qt::Oid o = ifOid(column, k);
      if (column == kIndexColumn) table.add(qt::VarBind::integer(o, instance(k)));
      else if (column == kDescrColumn) table.add(qt::VarBind::octets(o, "eth" + std::to_string(k)));
      else if (column == kTypeColumn) table.add(qt::VarBind::integer(o, k % 5 ? 6 : 24));
      else if (column == kMtuColumn) table.add(qt::VarBind::integer(o, 1500));
      else table.add(qt::VarBind::integer(o, status[k % 4]));
    }
  }
  return table;
}

// The honest answer changed; `seen` counts the requests this responder had, this one included.
using Twist = std::function<std::vector<qt::SnmpReply>(const qt::SnmpRequest&, qt::SnmpReply honest, size_t seen)>;

// The agent ties an error status to the binding that asks for `column` from row `k` on.
Twist errorStatusAt(int column, uint32_t k, int32_t status) {
  return [=](const qt::SnmpRequest& r, qt::SnmpReply honest, size_t) {
    for (size_t b = 0; b < r.oids.size(); ++b)
      if (atOrAfter(r.oids[b], column, k)) {
        honest.varbinds.clear();
        for (const qt::Oid& asked : r.oids) honest.varbinds.push_back(qt::VarBind::of(asked, qt::ber::Null));
        honest.errorStatus = status;
        honest.errorIndex = static_cast<int32_t>(b + 1);
      }
    return std::vector<qt::SnmpReply>{honest};
  };
}

// The binding that answers a request for `column` from row `k` on, changed; the answer's first
// row holds it where the request asked it.
Twist answerOf(int column, uint32_t k, std::function<qt::VarBind(const qt::Oid& asked)> answer) {
  return [=](const qt::SnmpRequest& r, qt::SnmpReply honest, size_t) {
    for (size_t b = 0; b < r.oids.size() && b < honest.varbinds.size(); ++b)
      if (atOrAfter(r.oids[b], column, k)) honest.varbinds[b] = answer(r.oids[b]);
    return std::vector<qt::SnmpReply>{honest};
  };
}

struct ResponderCase {
  const char* name;
  qt::MibTable table;
  Twist twist;
  Text version;
  const char* maxRepetitions;
  // The last row of the window, both ways (after blotting).
  const char* lastRow;
  std::vector<Known> known = {};
};

const std::vector<ResponderCase>& responderCases() {
  static const std::vector<ResponderCase> cases = [] {
    std::vector<ResponderCase> c;
    // ifIndex, ifType and ifOperStatus end two rows before ifDescr: its 29th object has no entry.
    c.push_back({"ifIndex shorter than ifDescr",
                 ifTable(30, {{kIndexColumn, 28}, {kTypeColumn, 28}, {kStatusColumn, 28}}), {}, u"v2", "25",
                 R"(^ERR 9 \(Subscript out of range\) at walk 1\.3\.6\.1\.2\.1\.2\.2\.1\.2 \(ifDescr\), position 29$)"});
    c.push_back({"a hole in ifIndex", ifTable(30, {}, {{kIndexColumn, 12}}), {}, u"v2", "25",
                 R"(^ERR 9 \(Subscript out of range\) at walk 1\.3\.6\.1\.2\.1\.2\.2\.1\.3 \(ifType\), position 30$)"});
    c.push_back({"a hole in ifIndex by GetNext", ifTable(8, {}, {{kIndexColumn, 3}}), {}, u"v2", "0",
                 R"(^ERR 9 \(Subscript out of range\) at walk 1\.3\.6\.1\.2\.1\.2\.2\.1\.3 \(ifType\), position 8$)"});
    // genErr on ifOperStatus from row 20: that column fails, the stream's others go on.
    for (const Text version : {u"v2", u"v1"})
      c.push_back({version == u"v1" ? "genErr tied to ifOperStatus in v1" : "genErr tied to ifOperStatus in v2c",
                   ifTable(40), errorStatusAt(kStatusColumn, 20, 5), version, "25",
                   R"(^ERR 1003 \(The agent answered with error status genErr \(5\)\) at walk 1\.3\.6\.1\.2\.1\.2\.2\.1\.8 \(ifOperStatus\)$)"});
    // In v1 noSuchName is the end of the MIB: ifType ends at row 29, the listing goes on.
    c.push_back({"noSuchName tied to ifType in v1", ifTable(40), errorStatusAt(kTypeColumn, 30, 2), u"v1", "25",
                 R"(^Interface 40:eth40 - type=0 - status=1 - idx=380$)"});
    c.push_back({"ifOperStatus answers the OID it was asked", ifTable(40),
                 answerOf(kStatusColumn, 20, [](const qt::Oid& asked) { return qt::VarBind::integer(asked, 1); }),
                 u"v2", "25",
                 R"(^ERR 1010 \(The agent returned an OID that does not increase: 1\.3\.6\.1\.2\.1\.2\.2\.1\.8\.(\d+) after 1\.3\.6\.1\.2\.1\.2\.2\.1\.8\.\1\) at walk 1\.3\.6\.1\.2\.1\.2\.2\.1\.8 \(ifOperStatus\)$)"});
    c.push_back({"ifType goes back to its first row in v1", ifTable(40),
                 answerOf(kTypeColumn, 20, [](const qt::Oid&) { return qt::VarBind::integer(ifOid(kTypeColumn, 1), 6); }),
                 u"v1", "25",
                 R"(^ERR 1010 \(The agent returned an OID that does not increase: 1\.3\.6\.1\.2\.1\.2\.2\.1\.3\.107 after 1\.3\.6\.1\.2\.1\.2\.2\.1\.3\.240\) at walk 1\.3\.6\.1\.2\.1\.2\.2\.1\.3 \(ifType\)$)"});
    c.push_back({"a Counter64 in ifType", ifTable(40),
                 [](const qt::SnmpRequest&, qt::SnmpReply honest, size_t) {
                   for (qt::VarBind& vb : honest.varbinds)
                     if (vb.oid == ifOid(kTypeColumn, 33))
                       vb = qt::VarBind::of(vb.oid, qt::ber::Counter64, qt::ber::unsignedInteger(6));
                   return std::vector<qt::SnmpReply>{honest};
                 },
                 u"v2", "25", R"(^ERR 1025 \(.*ifType.*\) at walk 1\.3\.6\.1\.2\.1\.2\.2\.1\.3 \(ifType\)$)"});
    // Two answers, then silence: ifIndex (10 rows) is whole after the first, ifType is not after
    // the second. A stream's bound is a Timeout for each of its four columns.
    c.push_back({"the agent falls silent in ifType", ifTable(60, {{kIndexColumn, 10}}),
                 [](const qt::SnmpRequest&, qt::SnmpReply honest, size_t seen) {
                   return seen > 2 ? std::vector<qt::SnmpReply>{} : std::vector<qt::SnmpReply>{honest};
                 },
                 u"v2", "25",
                 R"(^ERR 1001 \(Timeout: the walk did not end within N seconds\) at walk 1\.3\.6\.1\.2\.1\.2\.2\.1\.3 \(ifType\)$)",
                 {{"the walk did not end within 4 seconds", "the walk did not end within 1 seconds",
                   "the walk did not end within N seconds"}}});
    // A binding too many once ifType leads the request, after ifIndex (3 rows) has ended: the
    // stream's request asks for ifType, ifOperStatus and ifDescr together.
    c.push_back({"a GetNext answered with one binding more in ifType", ifTable(6, {{kIndexColumn, 3}}),
                 [](const qt::SnmpRequest& r, qt::SnmpReply honest, size_t) {
                   if (!r.oids.empty() && atOrAfter(r.oids.front(), kTypeColumn, 3))
                     honest.varbinds.push_back(qt::VarBind::integer(ifOid(kTypeColumn, 6), 6));
                   return std::vector<qt::SnmpReply>{honest};
                 },
                 u"v2", "0",
                 R"(^ERR 1024 \(The agent's answer does not match the request: N bindings for the request's n\) at walk 1\.3\.6\.1\.2\.1\.2\.2\.1\.3 \(ifType\)$)",
                 {{"4 bindings for the request's 3", "2 bindings for the request's 1", "N bindings for the request's n"}}});
    return c;
  }();
  return cases;
}

}  // namespace

class ListingDifferentialTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Set once under Qt's lock before the first listing; the cases only change them.
    settings("5", "25");
    qputenv("QUORVEL_SNMP_PORT", "161");
  }
  void cleanupTestCase() { agent_.reset(); }

  void fixtureListsTheSameBothWays_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("access");
    const std::vector<std::string> all = fixtures();
    QVERIFY(std::count_if(all.begin(), all.end(), [](const std::string& f) { return f.starts_with("snmpsim/"); }) > 0);
    QVERIFY(std::count_if(all.begin(), all.end(), [](const std::string& f) { return f.starts_with("listing/"); }) > 0);
    const std::pair<Access, const char*> accesses[] = {
        {Access::V2c, "v2c"}, {Access::V1, "v1"}, {Access::GetNext, "GetNext"}, {Access::V3, "v3 shaaes"}};
    for (const std::string& fixture : all)
      for (const auto& [access, name] : accesses)
        QTest::addRow("%s %s", fixture.c_str(), name) << QString::fromStdString(fixture) << static_cast<int>(access);
  }
  void fixtureListsTheSameBothWays() {
    REQUIRE_SNMPSIM();
    QFETCH(QString, fixture);
    QFETCH(int, access);
    const Access a = static_cast<Access>(access);
    settings("5", a == Access::GetNext ? "0" : "25");
    const uint16_t port = agentFor(fixture.toStdString());
    const Listed stream = listBy(true, port, callFor(a));
    const Listed alone = listBy(false, port, callFor(a));

    // A listing that went through, so that two equal failures cannot pass for agreement.
    QCOMPARE(stream.opened, 1);
    QVERIFY(stream.result.empty());
    for (const QString& row : stream.rows) QVERIFY2(!row.startsWith("ERR"), qPrintable(row));
    QVERIFY(!stream.trace.empty());
    QCOMPARE(stream.trace.front(), "Interfaces based on walk: " + std::to_string(stream.rows.size()));
    // The form's manager walked both ways: a stream asks fewer requests where there are rows (at
    // an SNMPv1 agent's end each noSuchName ends one column, as each column's own walk would).
    QVERIFY2(stream.rows.isEmpty() ? stream.requests <= alone.requests : stream.requests < alone.requests,
             qPrintable(QString("%1 requests streamed, %2 alone").arg(stream.requests).arg(alone.requests)));

    const QString difference = QString::fromStdString(qt::firstDifference(linesOf(stream), linesOf(alone)));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
  }

  void responderListsTheSameBothWays_data() {
    QTest::addColumn<int>("index");
    for (size_t k = 0; k < responderCases().size(); ++k)
      QTest::newRow(responderCases()[k].name) << static_cast<int>(k);
  }
  void responderListsTheSameBothWays() {
    QFETCH(int, index);
    const ResponderCase& c = responderCases()[static_cast<size_t>(index)];
    settings("1", c.maxRepetitions);
    Call call;
    call.version = c.version;
    std::vector<std::string> both[2];
    for (const bool streams : {true, false}) {
      // A responder for each way, each with its own count of requests.
      std::atomic<size_t> seen = 0;
      qt::UdpResponder responder([&](const qt::SnmpRequest& r) {
        qt::SnmpReply honest = c.table.answer(r);
        const size_t n = ++seen;
        return c.twist ? c.twist(r, std::move(honest), n) : std::vector<qt::SnmpReply>{std::move(honest)};
      });
      const Listed l = listBy(streams, responder.port(), call);
      QCOMPARE(l.opened, 1);
      QVERIFY(!l.rows.isEmpty());
      both[streams ? 0 : 1] = linesOf(l);
    }
    for (const Known& k : c.known) {
      QVERIFY2(blot(both[0], k.stream, k.with) > 0, ("the stream did not show: " + k.stream).c_str());
      QVERIFY2(blot(both[1], k.alone, k.with) > 0, ("column by column did not show: " + k.alone).c_str());
    }
    for (const auto& lines : both) {
      const auto last = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) { return l.starts_with("row "); });
      QVERIFY(last != lines.rend());
      const QString row = QString::fromStdString(last->substr(4));
      QVERIFY2(QRegularExpression(c.lastRow).match(row).hasMatch(), qPrintable(row));
    }
    const QString difference = QString::fromStdString(qt::firstDifference(both[0], both[1]));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
  }

 private:
  // The agent serving `fixture` to "public" and to SNMPv3, started when the fixture changes.
  uint16_t agentFor(const std::string& fixture) {
    if (!agent_ || fixture != agentFixture_) {
      agent_.reset();
      agent_ = std::make_unique<qt::SnmpSimAgent>(qt::SnmpSimAgent::serving(qt::fixturePath(fixture)));
      agentFixture_ = fixture;
    }
    return agent_->port();
  }

  std::unique_ptr<qt::SnmpSimAgent> agent_;
  std::string agentFixture_;
};

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ListingDifferentialTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "listing_differential_tests.moc"
