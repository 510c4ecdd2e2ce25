// The interface listing against a scripted manager: rows, set-up, failure lines, the window.
#include <QApplication>
#include <QListWidget>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/trace.h"
#include "dialog/frm_interfaces.h"
#include "dialog/interface_listing.h"
#include "listing_window_watcher.h"
#include "poll/frmmain_poll.h"
#include "snmp/scripted_manager.h"

using quorvel::Failure;
using quorvel::MemoryTraceSink;
using quorvel::ScopedTraceSink;
using quorvel::Text;
using quorvel::dialog::frmInterfaces;
using quorvel::dialog::snmp_DebugData;
using quorvel::dialog::testing::ListingWindowWatcher;
using quorvel::snmp::ScriptedInterface;
using quorvel::snmp::ScriptedSnmpManager;
namespace snmp = quorvel::snmp;

// Checks the interface listing without a network: its rows, the calls it makes on the SNMP manager
// and their order, its trace, its failure lines and its window. A test fills a
// ScriptedSnmpManager, may replace a column or plant a failure at a named call, and then runs
// snmp_DebugData, through list() in all tests but the last two. A watcher reads the window while
// it is open, and the scripted manager keeps the calls for the test to read afterwards. The
// declaration here lets a list of strings be a column of test data.
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

// Failure lines show both parts, as "ERR 10060 (Timeout: ...) at" and the place.
const Failure kTimeout(10060, u"Timeout: no answer from 127.0.0.1:1");

// The ifIndex falls from 10102 to 5001, so rows sorted by ifIndex would not match the expected
// order. The second description holds the separators of a row.
std::vector<ScriptedInterface> threePorts() {
  return {{10101, u"GigabitEthernet1/0/1", 6, 1},
          {10102, u"Uplink: core - room 2", 6, 2},
          {5001, u"Port-channel1", 53, 7}};
}

// What one listing leaves behind, copied out because the window is gone by the time a test
// compares it.
struct Listed {
  Text result;
  QStringList rows;
  int opened = 0;
  std::vector<std::string> trace;
};

// The defaults are a plain v2 listing. The manager comes by reference and stays with the test,
// which reads its calls after the form is gone.
Listed list(ScriptedSnmpManager& scripted, const Text& version = u"v2",
            const Text& community = u"c0mmunity", const Text& user = u"", const Text& password = u"",
            int16_t auth = 1, int16_t enc = 1, const Text& privPassword = u"") {
  auto sink = std::make_shared<MemoryTraceSink>();
  // Set before the form is made, so that the lines of the whole listing land in this sink.
  ScopedTraceSink scope(sink);
  quorvel::poll::frmmain form(snmp::forwardingFactory(scripted));
  Listed out;
  {
    // Must exist before the call below: the window is modal, so it can only be read while
    // snmp_DebugData is still running.
    ListingWindowWatcher watcher;
    out.result = snmp_DebugData(form, u"192.0.2.7", version, community, user, password, auth, enc,
                                privPassword);
    // Copied here, since the watcher ends with this block.
    out.rows = watcher.rows;
    out.opened = watcher.opened;
  }
  out.trace = sink->lines();
  return out;
}

QStringList rowsOf(std::initializer_list<const char16_t*> rows) {
  return quorvel::dialog::testing::qtRows(rows);
}

}  // namespace

// The class has no fields: each test makes its own manager, so the tests do not depend on their
// order.
class ListingTest : public QObject {
  Q_OBJECT

 private slots:
  // Fixes the order of the walks, which the failure tests build on: ifIndex first, as it gives the
  // rows, then ifType, ifOperStatus and last ifDescr.
  void listsEveryInterfaceByPosition() {
    ScriptedSnmpManager scripted;
    scripted.setInterfaces(threePorts());
    const Listed l = list(scripted);
    QCOMPARE(l.opened, 1);
    QCOMPARE(l.rows, rowsOf({u"Interface 1:GigabitEthernet1/0/1 - type=6 - status=1 - idx=10101",
                             u"Interface 2:Uplink: core - room 2 - type=6 - status=2 - idx=10102",
                             u"Interface 3:Port-channel1 - type=53 - status=7 - idx=5001"}));
    QVERIFY(l.result.empty());
    QCOMPARE(l.trace, (std::vector<std::string>{"Interfaces based on walk: 3", "SNMP nr of interfaces :  3"}));
    // Same set-up as the poll, then all four columns, whatever the dialog shows.
    QCOMPARE(scripted.calls(), (std::vector<std::string>{
                                   "RemoteHost=192.0.2.7", "Community=c0mmunity", "SNMPVersion=2",
                                   "StoreWalkObjects=True",
                                   "planWalks 1.3.6.1.2.1.2.2.1.1 1.3.6.1.2.1.2.2.1.3 1.3.6.1.2.1.2.2.1.8 "
                                   "1.3.6.1.2.1.2.2.1.2",
                                   "Walk 1.3.6.1.2.1.2.2.1.1",
                                   "Walk 1.3.6.1.2.1.2.2.1.3", "Walk 1.3.6.1.2.1.2.2.1.8",
                                   "Walk 1.3.6.1.2.1.2.2.1.2"}));
  }

  void versionText_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<std::vector<std::string>>("setUp");
    // The order counts: host, user, passwords and protocols are all set before Discover, and the
    // walks come after the whole set-up.
    const std::vector<std::string> v3{"RemoteHost=192.0.2.7", "Community=c0mmunity", "SNMPVersion=3",
                                      "User=ops", "AuthenticationPassword=auth secret",
                                      "EncryptionPassword=priv secret", "AuthenticationProtocol=2",
                                      "EncryptionAlgorithm=5", "Discover", "StoreWalkObjects=True"};
    // The test passes a user and passwords with every version; for these the set-up must not hand
    // them to the manager.
    auto plain = [](const char* n) {
      return std::vector<std::string>{"RemoteHost=192.0.2.7", "Community=c0mmunity",
                                      std::string("SNMPVersion=") + n, "StoreWalkObjects=True"};
    };
    QTest::newRow("v1") << "v1" << plain("1");
    QTest::newRow("v2") << "v2" << plain("2");
    QTest::newRow("v3") << "v3" << v3;
    // The version text is compared with its case. "V3" is neither "v1" nor "v3" and so falls to
    // SNMPv2, as "v2c" and the empty text do.
    QTest::newRow("V3 is not v3") << "V3" << plain("2");
    QTest::newRow("typed v2c") << "v2c" << plain("2");
    QTest::newRow("empty") << "" << plain("2");
  }
  void versionText() {
    QFETCH(QString, version);
    QFETCH(std::vector<std::string>, setUp);
    ScriptedSnmpManager scripted;
    scripted.setInterfaces(threePorts());
    // The numbers 2 and 5 differ, so authentication and encryption cannot be swapped unseen: they
    // must arrive as AuthenticationProtocol=2 and EncryptionAlgorithm=5.
    const Listed l = list(scripted, version.toStdU16String(), u"c0mmunity", u"ops", u"auth secret", 2, 5,
                          u"priv secret");
    const auto& calls = scripted.calls();
    // Compares only the first calls, 4 for a plain version and 10 for v3; the walks that follow
    // are checked in listsEveryInterfaceByPosition.
    QCOMPARE(std::vector<std::string>(calls.begin(), calls.begin() + static_cast<long>(setUp.size())), setUp);
    QCOMPARE(l.rows.size(), 3);
    // Neither password nor the community may reach the trace; "secret" is part of both passwords.
    for (const auto& line : l.trace) {
      QVERIFY(line.find("secret") == std::string::npos);
      QVERIFY(line.find("c0mmunity") == std::string::npos);
    }
  }

  void shorterColumns() {
    ScriptedSnmpManager scripted;
    scripted.setInterfaces(threePorts());
    scripted.setWalk(snmp::kIfDescr, {u"a", u"b"});
    // Only row 1 gets a status; rows 2 and 3 show 0.
    scripted.setWalkNumbers(snmp::kIfOperStatus, {1});
    scripted.setWalk(snmp::kIfType, {u"2.5", u"x"});  // read as numbers: 2 (half to even), 0
    const Listed l = list(scripted);
    // One row per ifIndex object: what a shorter column lacks shows as 0 or an empty description.
    QCOMPARE(l.rows, rowsOf({u"Interface 1:a - type=2 - status=1 - idx=10101",
                             u"Interface 2:b - type=0 - status=0 - idx=10102",
                             u"Interface 3: - type=0 - status=0 - idx=5001"}));
  }

  // Each object goes to the row of its instance: a hole leaves its own row empty, not the last
  // one; and no control character of an agent's text reaches a row.
  void columnsJoinTheRowsByInstance() {
    ScriptedSnmpManager scripted;
    scripted.setInterfaces(threePorts());
    // Out of order, without row 2 and with an instance that no row has: 7 goes to row 3, 1 to row
    // 1, row 2 shows 0 and the value of .9 is dropped.
    scripted.setWalkObjects(snmp::kIfOperStatus, {{snmp::oidOf(snmp::kIfOperStatus) + ".3", u"7"},
                                                     {snmp::oidOf(snmp::kIfOperStatus) + ".1", u"1"},
                                                     {snmp::oidOf(snmp::kIfOperStatus) + ".9", u"2"}});
    // Each control character becomes one "?": CR and LF give two, so the forged text stays within
    // row 1. Of the escape sequence only the ESC is replaced and "[2J" stays; U+009B counts as a
    // control character too.
    scripted.setWalk(snmp::kIfDescr, {u"Gi1/0/1\r\nInterface 9:forged", u"Uplink\x1b[2J", u"Po1\u009b"});
    const Listed l = list(scripted);
    QCOMPARE(l.rows, rowsOf({u"Interface 1:Gi1/0/1??Interface 9:forged - type=6 - status=1 - idx=10101",
                             u"Interface 2:Uplink?[2J - type=6 - status=0 - idx=10102",
                             u"Interface 3:Po1? - type=53 - status=7 - idx=5001"}));
  }

  void anObjectThatIsNoRowEndsTheListingWithItsLine() {
    ScriptedSnmpManager scripted;
    scripted.setInterfaces(threePorts());
    // Two numbers follow the column where a row has one, so the object names no row. The listing
    // ends instead of passing over it.
    scripted.setWalkObjects(snmp::kIfType, {{snmp::oidOf(snmp::kIfType) + ".1.1", u"6"}});
    const Listed l = list(scripted);
    QCOMPARE(l.rows, QStringList{"ERR 1026 (The agent returned an object that is not an interface row: "
                                 "1.3.6.1.2.1.2.2.1.3.1.1) at walk 1.3.6.1.2.1.2.2.1.3 (ifType)"});
  }

  // A manager with nothing scripted: walks without objects are no error, so the window opens empty
  // and both counts are 0.
  void emptySwitchOpensAnEmptyList() {
    ScriptedSnmpManager scripted;
    const Listed l = list(scripted);
    QCOMPARE(l.opened, 1);
    QVERIFY(l.rows.isEmpty());
    QCOMPARE(l.trace, (std::vector<std::string>{"Interfaces based on walk: 0", "SNMP nr of interfaces :  0"}));
  }

  void failedDiscovery() {
    ScriptedSnmpManager scripted;
    scripted.setInterfaces(threePorts());
    // A failure is planted under the name the call has in calls(), here the discovery that only v3
    // makes.
    scripted.failAt("Discover", Failure(10060, u"Timeout waiting for the engine ID"));
    const Listed l = list(scripted, u"v3", u"c", u"ops", u"auth secret", 2, 2, u"priv secret");
    // A failed discovery is returned to the caller as "ERR: " and the text, without the number; a
    // failed walk leaves the result empty.
    QCOMPARE(l.result, Text(u"ERR: Timeout waiting for the engine ID"));
    QCOMPARE(l.trace, (std::vector<std::string>{"SwitchPort:ERR: Timeout waiting for the engine ID"}));
    QCOMPARE(l.opened, 1);
    QCOMPARE(l.rows, rowsOf({u"ERR: Timeout waiting for the engine ID"}));
    // The listing stops before the first walk, though its window still opens to show the text.
    QVERIFY(scripted.walks().empty());
  }

  // Every failure the listing meets ends it with one line after the rows listed so far,
  // in every version: there is no skipping after a discovery.
  void failureLine_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("point");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("line");
    // How many count lines stand in the trace before the failure line: 0 up to the end of the
    // ifIndex walk, 1 while its values are read, 2 from then on.
    QTest::addColumn<int>("countTraces");
    QTest::newRow("ifIndex walk times out, v1")
        << "v1" << "Walk 1.3.6.1.2.1.2.2.1.1" << 10060
        << "ERR 10060 (Timeout: no answer from 127.0.0.1:1) at walk 1.3.6.1.2.1.2.2.1.1 (ifIndex)" << 0;
    QTest::newRow("ifOperStatus walk times out, v2")
        << "v2" << "Walk 1.3.6.1.2.1.2.2.1.8" << 10060
        << "ERR 10060 (Timeout: no answer from 127.0.0.1:1) at walk 1.3.6.1.2.1.2.2.1.8 (ifOperStatus)" << 2;
    QTest::newRow("ifDescr walk times out after a discovery")
        << "v3" << "Walk 1.3.6.1.2.1.2.2.1.2" << 10060
        << "ERR 10060 (Timeout: no answer from 127.0.0.1:1) at walk 1.3.6.1.2.1.2.2.1.2 (ifDescr)" << 2;
    QTest::newRow("ifType walk fails after a discovery")
        << "v3" << "Walk 1.3.6.1.2.1.2.2.1.3" << 10060
        << "ERR 10060 (Timeout: no answer from 127.0.0.1:1) at walk 1.3.6.1.2.1.2.2.1.3 (ifType)" << 2;
    // ObjValue counts from 0 and the line from 1, so object 1 is reported as position 2. The walk
    // itself is over by then, hence one count line.
    QTest::newRow("manager refuses a value")
        << "v2" << "ObjValue(1)" << 10060
        << "ERR 10060 (Timeout: no answer from 127.0.0.1:1) at walk 1.3.6.1.2.1.2.2.1.1 (ifIndex), position 2" << 1;
    // No walk has begun, so the place is the set-up and the property being set.
    QTest::newRow("set-up refuses the host")
        << "v2" << "RemoteHost" << 10060
        << "ERR 10060 (Timeout: no answer from 127.0.0.1:1) at set-up, RemoteHost" << 0;
  }
  void failureLine() {
    QFETCH(QString, version);
    QFETCH(QString, point);
    QFETCH(QString, line);
    QFETCH(int, countTraces);
    ScriptedSnmpManager scripted;
    scripted.setInterfaces(threePorts());
    scripted.failAt(point.toStdString(), kTimeout);
    const Listed l = list(scripted, version.toStdU16String());
    QVERIFY(l.result.empty());
    QCOMPARE(l.opened, 1);
    // In all six cases the failure comes before any row is shown, so its line stands alone.
    QCOMPARE(l.rows, QStringList{line});
    // One more than the count lines, for the failure line itself, which must come last.
    QCOMPARE(l.trace.size(), static_cast<size_t>(countTraces) + 1);
    QCOMPARE(QString::fromStdString(l.trace.back()), line);
  }

  void valuesThatDoNotFit_data() {
    QTest::addColumn<QString>("oid");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("line");
    // The first value past a signed 16-bit number, whose range is -32768 to 32767. The good value
    // before it does not become a row.
    QTest::newRow("ifType beyond 16 bits")
        << "1.3.6.1.2.1.2.2.1.3" << QStringList{"6", "32768", "6"}
        << "ERR 6 (Overflow) at walk 1.3.6.1.2.1.2.2.1.3 (ifType), position 2";
    QTest::newRow("ifOperStatus below 16 bits")
        << "1.3.6.1.2.1.2.2.1.8" << QStringList{"1", "2", "-32769"}
        << "ERR 6 (Overflow) at walk 1.3.6.1.2.1.2.2.1.8 (ifOperStatus), position 3";
    // 2147483648 is 2^31, one more than a signed 32-bit number holds.
    QTest::newRow("ifIndex beyond 32 bits")
        << "1.3.6.1.2.1.2.2.1.1" << QStringList{"2147483648", "2", "3"}
        << "ERR 6 (Overflow) at walk 1.3.6.1.2.1.2.2.1.1 (ifIndex), position 1";
    // Three rows and four objects: the fourth has no place. The number of objects decides here; an
    // instance without a row in a column that is not too long is merely dropped, as in
    // columnsJoinTheRowsByInstance.
    QTest::newRow("ifType column longer than ifIndex")
        << "1.3.6.1.2.1.2.2.1.3" << QStringList{"6", "6", "6", "6"}
        << "ERR 9 (Subscript out of range) at walk 1.3.6.1.2.1.2.2.1.3 (ifType), position 4";
    // Two objects too many, yet one line: the listing ends at the first of them, position 4.
    QTest::newRow("ifDescr column longer than ifIndex")
        << "1.3.6.1.2.1.2.2.1.2" << QStringList{"a", "b", "c", "d", "e"}
        << "ERR 9 (Subscript out of range) at walk 1.3.6.1.2.1.2.2.1.2 (ifDescr), position 4";
  }
  void valuesThatDoNotFit() {
    QFETCH(QString, oid);
    QFETCH(QStringList, values);
    QFETCH(QString, line);
    ScriptedSnmpManager scripted;
    scripted.setInterfaces(threePorts());
    std::vector<Text> texts;
    for (const QString& v : values) texts.push_back(v.toStdU16String());
    // Replaces one column only; the other three keep the values of threePorts().
    scripted.setWalk(oid.toStdString(), texts);
    const Listed l = list(scripted, u"v3");
    QCOMPARE(l.rows, QStringList{line});
    QCOMPARE(QString::fromStdString(l.trace.back()), line);
  }

  // The window is unloaded after each listing, so the next one starts empty.
  void twoListingsInARow() {
    ScriptedSnmpManager first;
    first.setInterfaces(threePorts());
    ScriptedSnmpManager second;
    second.setInterfaces({{7, u"only", 6, 1}});
    QCOMPARE(list(first).rows.size(), 3);
    QCOMPARE(list(second).rows, rowsOf({u"Interface 1:only - type=6 - status=1 - idx=7"}));
    // Looks through hidden windows as well, so a window that was closed but not destroyed would
    // fail the test.
    for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(dynamic_cast<frmInterfaces*>(w) == nullptr);
  }

  // Does its own set-up instead of calling list(), because it needs a callback on the open window.
  void windowAsShown() {
    ScriptedSnmpManager scripted;
    scripted.setInterfaces(threePorts());
    // Filled in the callback and compared after the listing, when the window can no longer be
    // asked.
    QRect client, listGeometry;
    auto sink = std::make_shared<MemoryTraceSink>();
    ScopedTraceSink scope(sink);
    quorvel::poll::frmmain form(snmp::forwardingFactory(scripted));
    ListingWindowWatcher watcher([&](frmInterfaces& w) {
      client = QRect(QPoint(0, 0), w.size());
      listGeometry = w.ListInterfaces().geometry();
      // Sorted as text, "Interface 10" would come before "Interface 2" and the rows would leave
      // the order of their positions.
      QVERIFY(!w.ListInterfaces().isSortingEnabled());
    });
    snmp_DebugData(form, u"h", u"v2", u"c", u"", u"", 1, 1, u"");
    QCOMPARE(watcher.title, QString("Interface List"));
    QVERIFY(watcher.modal);
    QVERIFY(watcher.topMost);
    QVERIFY(watcher.ownerless);
    // Sizes are in twips, 15 to a pixel: 6360 by 3015 twips are 424 by 201 pixels.
    QCOMPARE(client.size(), QSize(6360 / 15, 3015 / 15));
    QCOMPARE(listGeometry, QRect(120 / 15, 120 / 15, 6135 / 15, 2595 / 15));
  }

  void resizeRule() {
    frmInterfaces w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QListWidget& list = w.ListInterfaces();
    // A copy of the geometry before any resize, against which the later widths are measured.
    const QRect design = list.geometry();
    // The outer width is 240 twips more than the client's 6360.
    QCOMPARE(w.outerWidthTwips(), 6600);

    w.resize(50, w.height());  // narrower than 1500 twips
    // 50 pixels are 750 twips, 990 with the 240 of the frame, so the window is brought up to the
    // minimum of 1500.
    QCOMPARE(w.outerWidthTwips(), 1500);
    // The list stays 225 twips narrower than the client area (6360 - 6135): 1500 - 240 - 225 =
    // 1035 twips, or 69 pixels.
    QCOMPARE(list.width(), 1035 / 15);

    w.resize(6360 / 15 + 100, w.height());
    // Widening after the minimum brings back the design width plus the extra: 409 + 100 pixels.
    QCOMPARE(list.width(), design.width() + 100);

    w.resize(w.width(), w.height() + 300);
    // Only the width follows the window: 300 pixels more in height leave the list's height alone,
    // and the 100 from the step before remain.
    QCOMPARE(list.geometry(), QRect(design.left(), design.top(), design.width() + 100, design.height()));
  }
};

int main(int argc, char** argv) {
  // Has to be set before QApplication is constructed; a platform chosen from outside wins.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ListingTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "listing_tests.moc"
