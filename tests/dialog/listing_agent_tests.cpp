// The interface listing against real agents (snmpsim on loopback) through net-snmp.
#include <QApplication>
#include <QImage>
#include <QRegularExpression>
#include <QtTest>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/environment.h"
#include "dialog/frm_interfaces.h"
#include "listing_agent_support.h"
#include "support/agents.h"
#include "support/udp_responder.h"

using quorvel::Text;
using quorvel::dialog::frmInterfaces;
using quorvel::dialog::testing::Call;
using quorvel::dialog::testing::listAt;
using quorvel::dialog::testing::Listed;
namespace qt = quorvel::test;

namespace {

// Lists the interfaces of a simulated agent through the dialog and compares the window's rows, the
// returned text, the trace and the number of requests with what the fixtures hold. One agent
// serves the whole class: initTestCase starts it, the community in each Call picks the fixture it
// answers from, and cleanupTestCase ends it. The last two tests use a responder that stays silent
// instead, with a shorter timeout for their own scope. row() builds the expected text of one line
// of the window.
QString row(int position, const QString& descr, int type, int status, long index) {
  // Each arg() fills the lowest-numbered marker left, so the calls keep the order of the fields,
  // and descr must not itself hold a marker such as %3.
  return QString("Interface %1:%2 - type=%3 - status=%4 - idx=%5")
      .arg(position).arg(descr).arg(type).arg(status).arg(index);
}

// switch24 as tests/fixtures/README.md gives it: ports 1-24 (ifIndex = port), then "lo".
QStringList switch24Rows() {
  const int status[24] = {1, 2, 1, 5, 1, 2, 7, 1, 2, 1, 1, 5, 2, 1, 7, 1, 2, 2, 1, 5, 1, 2, 7, 1};
  QStringList rows;
  // The table starts at 0 and the ports at 1: port 4 takes status[3] and reads "Interface 4:Port 4
  // - type=6 - status=5 - idx=4".
  for (int k = 1; k <= 24; ++k) rows << row(k, QString("Port %1").arg(k), 6, status[k - 1], k);
  // The one row whose position (25) and ifIndex (100) differ, so a listing that mixed them up
  // would fail here.
  rows << row(25, "lo", 24, 1, 100);
  return rows;
}

// The first description holds ": " and " - ", which also separate the fields of a row, and must
// come through uncut.
const QStringList kFirst10101Rows{"Interface 1:Gi1/0/1: uplink - core - type=6 - status=1 - idx=10101",
                                  "Interface 2:Gi1/0/2 - type=6 - status=2 - idx=10102",
                                  "Interface 3:Vlan1 - type=53 - status=1 - idx=20001"};

}  // namespace

// agent_ is set only after REQUIRE_SNMPSIM() in initTestCase, so each test that uses it repeats
// that check first.
class ListingAgentTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    qputenv("QUORVEL_SNMP_TIMEOUT", "5");
    qputenv("QUORVEL_SNMP_MAX_REPETITIONS", "25");
    REQUIRE_SNMPSIM();
    qt::SnmpSimOptions options;
    options.communities = {{"public", qt::fixturePath("snmpsim/switch24.snmprec")},
                           {"mixed", qt::fixturePath("snmpsim/switch52.snmprec")},
                           {"first", qt::fixturePath("listing/first10101.snmprec")},
                           {"shortdescr", qt::fixturePath("listing/shortdescr.snmprec")},
                           {"shortstatus", qt::fixturePath("listing/shortstatus.snmprec")},
                           {"empty", qt::fixturePath("listing/empty.snmprec")}};
    // The same data as for "public", so the SNMPv3 test can expect the same rows.
    options.v3Data = qt::fixturePath("snmpsim/switch24.snmprec");
    agent_ = std::make_unique<qt::SnmpSimAgent>(options);
  }
  void cleanupTestCase() { agent_.reset(); }

  void switch24GivesExactlyItsRows() {
    REQUIRE_SNMPSIM();
    const char* shot = std::getenv("QUORVEL_LISTING_SCREENSHOT");
    const Listed l = listAt(agent_->port(), Call{}, [shot](frmInterfaces& w) {
      // By default a failed QVERIFY returns from the lambda only, so the comparisons after listAt
      // still run. An unset or empty variable saves no picture.
      if (shot != nullptr && *shot != '\0') QVERIFY(w.grab().save(QString::fromLocal8Bit(shot), "PNG"));
    });
    QCOMPARE(l.opened, 1);
    QCOMPARE(l.rows, switch24Rows());
    QVERIFY(l.result.empty());
    // The outer parentheses keep the preprocessor from taking the comma between the braces for one
    // between macro arguments.
    QCOMPARE(l.trace, (std::vector<std::string>{"Interfaces based on walk: 25", "SNMP nr of interfaces :  25"}));
  }

  void columnsAsTheAgentHasThem_data() {
    QTest::addColumn<QString>("community");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("interfaces");  // ifIndex objects, which the two count lines give
    QTest::newRow("ifIndex 10101 first, description with ':' and ' - '") << "first" << kFirst10101Rows << 3;
    // mid() gives a copy, so the constant stays as it is; the parentheses make this << append to
    // the list and not to the test data.
    QTest::newRow("shorter ifDescr column: a row without its description")
        << "shortdescr" << (kFirst10101Rows.mid(0, 2) << row(3, "", 53, 1, 20001)) << 3;
    QTest::newRow("shorter ifOperStatus column: 0 there")
        << "shortstatus"
        << QStringList{kFirst10101Rows[0], row(2, "Gi1/0/2", 6, 0, 10102), row(3, "Vlan1", 53, 0, 20001)} << 3;
    // No interfaces is no failure: the window still opens once, without rows, and both counts are
    // 0.
    QTest::newRow("empty switch") << "empty" << QStringList{} << 0;
  }
  void columnsAsTheAgentHasThem() {
    REQUIRE_SNMPSIM();
    QFETCH(QString, community);
    QFETCH(QStringList, rows);
    QFETCH(int, interfaces);
    Call c;
    c.community = community.toStdU16String();
    const Listed l = listAt(agent_->port(), c);
    QCOMPARE(l.opened, 1);
    QCOMPARE(l.rows, rows);
    const std::string n = std::to_string(interfaces);
    QCOMPARE(l.trace, (std::vector<std::string>{"Interfaces based on walk: " + n, "SNMP nr of interfaces :  " + n}));
  }

  void mixedSwitchShowsTheTypes() {
    REQUIRE_SNMPSIM();
    Call c;
    c.community = u"mixed";
    const Listed l = listAt(agent_->port(), c);
    // Checked first, because a failed QCOMPARE leaves the test and so keeps the indexes below
    // within the list.
    QCOMPARE(l.rows.size(), 52);
    QCOMPARE(l.rows[0], row(1, "Vlan1", 53, 1, 1));
    QCOMPARE(l.rows[2], row(3, "Port-channel1", 161, 1, 5001));
    QCOMPARE(l.rows[4], row(5, "GigabitEthernet1/0/1", 6, 1, 10101));
    // The list counts from 0 and the window from 1, so rows[20] is interface 21.
    QCOMPARE(l.rows[20], row(21, "GigabitEthernet1/0/17", 6, 5, 10117));
    QCOMPARE(l.rows[50], row(51, "Loopback0", 24, 1, 20001));
    QCOMPARE(l.rows[51], row(52, "Tunnel0", 131, 5, 20567));
  }

  // The second listing is the shorter one, so any of the 25 rows left over from the first would
  // show.
  void twoListingsInARow() {
    REQUIRE_SNMPSIM();
    QCOMPARE(listAt(agent_->port(), Call{}).rows.size(), 25);
    Call c;
    c.community = u"first";
    QCOMPARE(listAt(agent_->port(), c).rows, kFirst10101Rows);
  }

  void snmpV3WithShaAndAes() {
    REQUIRE_SNMPSIM();
    const Listed l = listAt(agent_->port(), Call::v3ShaAes());
    QCOMPARE(l.rows, switch24Rows());
    QVERIFY(l.result.empty());
    for (const auto& line : l.trace) QVERIFY(line.find("quorvel-") == std::string::npos);
  }

  // "v2c" is no version text of the list: it lists over SNMPv2c, by GetBulk, the four columns
  // of three rows in one request, where SNMPv1 needs one GetNext per row (and one past the end),
  // each with a binding per column.
  void typedV2cListsOverSnmpV2c() {
    REQUIRE_SNMPSIM();
    Call c;
    c.community = u"first";
    c.version = u"v2c";
    const Listed v2c = listAt(agent_->port(), c);
    c.version = u"v1";
    const Listed v1 = listAt(agent_->port(), c);
    QCOMPARE(v2c.rows, kFirst10101Rows);
    QCOMPARE(v1.rows, kFirst10101Rows);
    // The 25 repetitions set in initTestCase leave room for the three rows and the step past them
    // in one answer.
    QCOMPARE(v2c.requests, uint64_t{1});
    QCOMPARE(v1.requests, uint64_t{4});
  }

  // A port held by a responder that never answers, so no other test's agent can take it.
  void noAnswerOpensTheWindowWithTheFailure() {
    qt::UdpResponder silent([](const qt::SnmpRequest&) { return std::vector<qt::SnmpReply>{}; });
    // Must live until listAt returns; it replaces the 5 seconds of initTestCase, so the wait is
    // short.
    const quorvel::ScopedEnvironment shortTimeout({{std::string("QUORVEL_SNMP_TIMEOUT"), std::string("1")}});
    const Listed l = listAt(silent.port(), Call{});
    // Shows that the listing did ask, so the failure is a missing answer and not a request that
    // was never sent.
    QVERIFY(silent.requestsSeen() > 0);
    QCOMPARE(l.opened, 1);
    QCOMPARE(l.rows.size(), 1);
    qInfo("failure line: %s", qPrintable(l.rows[0]));
    // Number and text of the error are left open, but the place is exact: ifIndex is walked first,
    // so that is where silence is met.
    QVERIFY2(QRegularExpression(R"(^ERR \d+ \(.+\) at walk 1\.3\.6\.1\.2\.1\.2\.2\.1\.1 \(ifIndex\)$)")
                 .match(l.rows[0]).hasMatch(),
             qPrintable(l.rows[0]));
    QVERIFY(l.result.empty());
    // The failure line is the whole trace: without a finished ifIndex walk there is no count to
    // write.
    QCOMPARE(l.trace, std::vector<std::string>{l.rows[0].toStdString()});
  }

  void failedDiscoveryOpensTheWindowWithItsText() {
    qt::UdpResponder silent([](const qt::SnmpRequest&) { return std::vector<qt::SnmpReply>{}; });
    const quorvel::ScopedEnvironment shortTimeout({{std::string("QUORVEL_SNMP_TIMEOUT"), std::string("1")}});
    Call c;
    c.version = u"v3";
    c.user = u"shaaes";
    c.password = u"secret-auth";
    c.privPassword = u"secret-priv";
    c.auth = 2;
    c.enc = 2;
    const Listed l = listAt(silent.port(), c);
    qInfo("result: %s", quorvel::toUtf8(l.result).c_str());
    // rfind from position 0 tests the beginning only; a size above 5 asks for some text after
    // "ERR: ".
    QVERIFY2(l.result.rfind(u"ERR: ", 0) == 0 && l.result.size() > 5, quorvel::toUtf8(l.result).c_str());
    QCOMPARE(l.trace, std::vector<std::string>{"SwitchPort:" + quorvel::toUtf8(l.result)});
    QCOMPARE(l.opened, 1);
    QCOMPARE(l.rows, QStringList{QString::fromStdU16String(l.result)});
    // Both passwords contain "secret", so one search covers them; the comparison above has shown
    // that the trace has just this line.
    QVERIFY(l.trace[0].find("secret") == std::string::npos);
  }

 private:
  std::unique_ptr<qt::SnmpSimAgent> agent_;
};

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform when constructed; a platform already
  // set is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ListingAgentTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "listing_agent_tests.moc"
