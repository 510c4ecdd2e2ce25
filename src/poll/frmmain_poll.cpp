// snmp_getData and strStatusName: one poll of a switch's interface table, step by step, over the
// core's reader, range and comparison; the labels, counters and texts are the poll's own.
#include "poll/frmmain_poll.h"

#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "common/library_values.h"
#include "common/numbers.h"
#include "common/step_label.h"
#include "common/trace.h"
#include "core/comparison.h"
#include "core/port_table.h"
#include "core/range.h"
#include "core/status_words.h"
#include "params/interface_indexes.h"
#include "snmp/if_mib.h"

namespace quorvel::poll {
namespace {

// Traced in place of the community, whatever it holds.
constexpr TextView kCommunityMask = u"********";

// A walk loop "for i from 0 to ObjCount - 1": its start, its body and its next.
struct LoopLabels {
  int32_t start;
  int32_t body;
  int32_t next;
};

struct DescriptionWalkLabels {
  int32_t walk;
  LoopLabels loop;
  int32_t flag;
};

// One position visit. The "ALL" path and the list path run the same steps under their own labels.
struct VisitLabels {
  int32_t countInRange;
  int32_t typeTest;
  int32_t countSelected;
  int32_t statusCharacter;
  int32_t knownEmpty;
  int32_t compare;
  int32_t descriptionNeeded;
  DescriptionWalkLabels descriptionWalk;
  int32_t changeLine;
};

constexpr VisitLabels kAllVisit{730, 740, 750, 760, 770, 780, 790, {800, {810, 820, 830}, 840}, 860};
constexpr VisitLabels kListVisit{1100, 1110, 1120, 1130, 1140, 1150, 1160, {1170, {1180, 1190, 1200}, 1210}, 1230};
constexpr DescriptionWalkLabels kDebugDescriptionWalk{610, {620, 630, 640}, 650};

struct InterfaceRow {
  int32_t ifIndex = 0;
  int16_t ifType = 0;
  int16_t ifOperStatus = 0;
  Text ifDescr;
};

// A position or row rounded half to even; nearly always a whole number already, which rounding
// leaves as it is (and a range's visits are many).
int32_t rounded(double value) {
  if (value == std::floor(value) && std::fabs(value) <= 2147483647.0) return static_cast<int32_t>(value);
  return roundToInt32(value);
}

// Rows 0 to nrInterfaces; any other row is failure 9. A fractional row rounds half to even.
class InterfaceTable {
 public:
  void makeAnew(int32_t interfaces) {
    if (interfaces < 0) throw Failure::subscript();
    rows_.assign(static_cast<size_t>(interfaces) + 1, InterfaceRow{});
  }

  InterfaceRow& row(double index) {
    // Far outside any table: answered before rounding, which would overflow.
    if (!(std::fabs(index) < 2147483647.0)) throw Failure::subscript();
    const int32_t r = rounded(index);
    if (r < 0 || static_cast<size_t>(r) >= rows_.size()) throw Failure::subscript();
    return rows_[static_cast<size_t>(r)];
  }

 private:
  std::vector<InterfaceRow> rows_;
};

// Position p of a status list as a character index from 1; before the first is failure 5.
size_t characterIndex(double p) {
  const int32_t index = rounded(p);
  if (index < 1) throw Failure::invalidArgument();
  return static_cast<size_t>(index);
}

// The status list holds one digit per position: a status that is no digit is unknown, "0".
char16_t statusDigit(int16_t status) { return status >= 0 && status <= 9 ? static_cast<char16_t>(u'0' + status) : u'0'; }

// A count of visits that would pass the 32-bit range is an overflow, never a wrapped count.
int32_t oneMore(int32_t count) {
  if (count == std::numeric_limits<int32_t>::max()) throw Failure::overflow();
  return count + 1;
}

void replaceCharacter(Text& text, double p, char16_t with) {
  const size_t index = characterIndex(p);
  if (index > text.size()) throw Failure::invalidArgument();
  text[index - 1] = with;
}

}  // namespace

// One call of snmp_getData. Each step first names its label with at(); the error report quotes
// the label of the step that failed, so the labels are part of the poll's output. The columns come
// from the core's reader one at a time, each at the step that walks it, so that the manager holds
// what the report reads (ObjValue(i)) as a walk of each in turn would have left it.
class frmmain::Poll {
 public:
  struct Request {
    const Text& strRemoteHost;
    const Text& strSNMPVersion;
    const Text& strCommunityString;
    const Text& snmpUsername;
    const Text& snmpPassword;
    int16_t snmpAuthentication;
    int16_t snmpEncryption;
    const Text& snmpPrivPassword;
    const Text& strPTypes;
    const Text& strRange;
    const Text& strPreviousStatus;
    bool bDebug;
    const Text& strPreviousIndexes;
  };

  explicit Poll(frmmain& form) : form_(form) {}

  Text run(const Request& request, Text& strNewStatus, Text& strNewIndexes) {
    form_.pollFailed = true;  // until the success exit
    form_.comparedByInterface = false;
    Text result;
    try {
      result = poll(request, strNewStatus, strNewIndexes);
    } catch (const Failure& failure) {
      result = errorReport(failure);
    } catch (const std::bad_alloc&) {
      result = errorReport(Failure::outOfMemory());
    } catch (...) {
      result = errorReport(Failure::internalError());
    }
    // The visits are counted here and the counts left in the library-wide counters once, at the
    // end, as they stood at the success exit or at the failure: a range may visit billions.
    if (counting_) {
      setNrPortsInRange(inRange_);
      setNrPortsSelected(selected_);
    }
    return result;
  }

 private:
  void at(int32_t label) noexcept { step_.at(label); }

  snmp::SnmpManager& manager() { return form_.SNMPMgr1(); }

  Text poll(const Request& q, Text& strNewStatus, Text& strNewIndexes) {
    at(10);  // every failure from here on ends in the error report
    at(30);
    bDescrWalked_ = false;
    at(40);
    form_.strChangeReport.clear();
    at(50);
    DebugTrace(u"SWITCH START");
    at(60);
    DebugTrace(Text(u"Community: ") + Text(kCommunityMask));
    at(70);
    form_.strTypeFilter = q.strPTypes;
    allTypes_ = form_.strTypeFilter == u"ALL";
    ethernetOnly_ = form_.strTypeFilter == u"6";
    at(80);
    form_.strKnownStatus = q.strPreviousStatus;
    form_.strKnownIndexes = q.strPreviousIndexes;
    at(90);
    manager().setRemoteHost(q.strRemoteHost);
    at(100);
    manager().setCommunity(q.strCommunityString);
    chooseVersion(q.strSNMPVersion);

    at(200);
    if (q.strSNMPVersion == u"v3") {
      if (auto failed = setUpVersion3(q)) return *failed;
    }

    at(360);
    setNrInterfaces(-1);
    at(370);
    setNrPortsInRange(0);
    counting_ = true;
    at(390);
    setNrPortsSelected(0);
    at(400);
    manager().setStoreWalkObjects(true);
    // The columns this poll walks before its first comparison, in walk order, in one stream. The
    // descriptions are asked for only when a change needs them.
    core::TablePlan plan;
    plan.objectLimit = snmp::kObjCountLimit;
    plan.columns.push_back(&snmp::kIfIndex);
    if (q.bDebug || ethernetOnly_) plan.columns.push_back(&snmp::kIfType);
    plan.columns.push_back(&snmp::kIfOperStatus);
    if (q.bDebug) plan.columns.push_back(&snmp::kIfDescr);
    reader_.emplace(manager(), plan, read_);
    at(410);
    const core::TableColumn& indexes = walked();
    at(420);
    const int32_t interfaces = objectCount(indexes);
    setNrInterfaces(interfaces);
    interfaces_ = interfaces;
    instances_.clear();
    for (const uint32_t instance : read_.instances()) instances_.push_back(trimmedNumber(int64_t{instance}));
    comparer_.emplace(core::Baseline{q.strPreviousStatus, q.strPreviousIndexes}, instances_);
    at(430);
    table_.makeAnew(interfaces);
    at(440);
    form_.strCurrentStatus.assign(static_cast<size_t>(interfaces), u' ');
    at(450);
    if (traceWanted()) DebugTrace(u"Interfaces based on walk: " + trimmedNumber(objectCount(indexes)));
    forEachObject(indexes, {460, 470, 480}, [&](int32_t i) { table_.row(i).ifIndex = roundToInt32(number(indexes, i)); });
    at(490);
    if (traceWanted()) DebugTrace(u"SNMP nr of interfaces : " + signedNumber(interfaces));

    at(500);
    if (q.bDebug || form_.strTypeFilter == u"6") {
      at(510);
      const core::TableColumn& types = walked();
      forEachJoined(types, {520, 530, 540},
                    [&](InterfaceRow& row, int32_t i) { row.ifType = roundToInt16(number(types, i)); });
    }
    at(560);
    const core::TableColumn& statuses = walked();
    forEachJoined(statuses, {570, 580, 590},
                  [&](InterfaceRow& row, int32_t i) { row.ifOperStatus = roundToInt16(number(statuses, i)); });

    at(600);
    if (q.bDebug) {
      descriptionWalk(kDebugDescriptionWalk);
      // One line per interface, whatever the description walk returned; made only for a trace
      // that keeps it, the steps the same either way.
      const bool traced = traceWanted();
      forEachRow({660, 670, 690}, interfaces_, [&](int32_t i) {
        const InterfaceRow& row = table_.row(i);
        Text line;
        if (traced)
          line = u"Interface " + trimmedNumber(int64_t{i} + 1) + u":" + row.ifDescr + u" - type=" +
                 trimmedNumber(row.ifType) + u" - status=" + trimmedNumber(row.ifOperStatus);
        at(680);
        if (traced) DebugTrace(line);
      });
    }

    at(710);
    const core::Range range = core::parseRange(q.strRange);
    if (range.all) {
      at(720);
      const int32_t last = interfaces - 1;
      for (int32_t j = 0; j <= last; ++j) {
        visit(j + 1.0, kAllVisit);
        at(900);
      }
    } else {
      visitList(q.strRange, range);
    }

    for (const core::PortChange& gone : comparer_->vanished())
      form_.strChangeReport += u"ifIndex " + gone.instance + u" vanished (was " + statusWord(*gone.before) + u")\r\n";

    at(1320);
    if (traceWanted()) DebugTrace(u"Result : " + form_.strCurrentStatus);
    at(1330);
    strNewStatus = form_.strCurrentStatus;
    strNewIndexes = IndexRuns(instances_);
    form_.pollFailed = false;
    form_.comparedByInterface = comparer_->byInterface();
    at(1340);
    return form_.strChangeReport;
  }

  void chooseVersion(const Text& version) {
    at(110);
    if (version == u"v1") {
      at(120);
      manager().setSNMPVersion(snmp::SnmpVersion::V1);
    } else if (version == u"v2") {
      at(140);
      manager().setSNMPVersion(snmp::SnmpVersion::V2c);
    } else if (version == u"v3") {
      at(160);
      manager().setSNMPVersion(snmp::SnmpVersion::V3);
    } else {
      at(180);
      manager().setSNMPVersion(snmp::SnmpVersion::V2c);
    }
  }

  // User, keys and discovery. A failed discovery is the one failure answered apart, with "ERR: ";
  // after a successful one the poll traps failures exactly as with v1 and v2c.
  std::optional<Text> setUpVersion3(const Request& q) {
    at(210);
    manager().setUser(q.snmpUsername);
    at(220);
    manager().setAuthenticationPassword(q.snmpPassword);
    at(230);
    manager().setEncryptionPassword(q.snmpPrivPassword);
    // The numbers pass on unchecked; the manager refuses an unknown one when a request needs it.
    at(240);
    manager().setAuthenticationProtocol(static_cast<snmp::AuthenticationProtocol>(q.snmpAuthentication));
    at(250);
    manager().setEncryptionAlgorithm(static_cast<snmp::EncryptionAlgorithm>(q.snmpEncryption));
    at(270);
    std::optional<Failure> discovery;
    try {
      manager().Discover();
    } catch (const Failure& failure) {
      discovery = failure;
    }
    at(280);
    if (!discovery) return std::nullopt;
    at(290);
    Text text = u"ERR: " + discovery->description();
    at(300);
    DebugTrace(u"SwitchPort:" + text);
    at(310);
    return text;
  }

  // The reader's next column, walked at the current step: its walk's failure, or an object that
  // is no interface row, fails the step. The column's objects are what ObjValue(i) reads from
  // here on.
  const core::TableColumn& walked() {
    return reader_->nextByPosition();
  }

  // ObjCount after the column's walk.
  static int32_t objectCount(const core::TableColumn& column) { return static_cast<int32_t>(column.objects.size()); }

  // ObjValue(i) of the column: a value the manager refused fails here, as its read did.
  static const Text& value(const core::TableColumn& column, int32_t i) { return column.value(static_cast<size_t>(i)); }

  static double number(const core::TableColumn& column, int32_t i) { return leadingNumber(value(column, i)); }

  // For i from 0 to ObjCount - 1; a loop that ends normally leaves i at the object count.
  template <class Body>
  void forEachObject(const core::TableColumn& column, const LoopLabels& labels, Body&& body) {
    at(labels.start);
    forEachRow(labels, objectCount(column), std::forward<Body>(body));
  }

  // For i from 0 to count - 1, under the loop's labels.
  template <class Body>
  void forEachRow(const LoopLabels& labels, int32_t count, Body&& body) {
    at(labels.start);
    const int32_t last = count - 1;
    for (i_ = 0; i_ <= last; ++i_) {
      at(labels.body);
      body(i_);
      at(labels.next);
    }
  }

  // Stores each object of the column into the row of its instance; an object whose instance has
  // no row is passed over. A column with more objects than the table has rows (nrInterfaces + 1)
  // still fails at the first object past them, at the loop's body.
  template <class Store>
  void forEachJoined(const core::TableColumn& column, const LoopLabels& labels, Store&& store) {
    forEachObject(column, labels, [&](int32_t i) {
      if (i > interfaces_) throw Failure::subscript();
      if (const auto& row = column.rowOf[static_cast<size_t>(i)]) store(table_.row(static_cast<double>(*row)), i);
    });
  }

  void descriptionWalk(const DescriptionWalkLabels& labels) {
    at(labels.walk);
    // Planned up front in debug mode; otherwise a walk of its own, at the first change.
    if (reader_->done())
      reader_.emplace(manager(), core::TablePlan{{&snmp::kIfDescr}, false, snmp::kObjCountLimit}, read_);
    const core::TableColumn& descriptions = walked();
    forEachJoined(descriptions, labels.loop, [&](InterfaceRow& row, int32_t i) {
      row.ifDescr = withoutControlCharacters(value(descriptions, i));
    });
    at(labels.flag);
    bDescrWalked_ = true;
  }

  void visitList(const Text& strRange, const core::Range& range) {
    at(930);
    at(940);
    if (trimBlanks(strRange).find(u',') == Text::npos) at(950);
    at(970);
    at(980);
    at(1000);
    for (const core::RangeItem& item : range.items) {
      at(1010);
      at(1020);
      double start = 0;
      double end = 0;
      if (item.hasDash()) {
        at(1030);
        at(1040);
        // The bounds stay text until the loop starts, where a non-number is failure 13.
        at(1090);
        start = item.first();
        end = item.last();
      } else {
        at(1060);
        start = item.first();
        at(1070);
        end = item.last();
        at(1090);
      }
      // Every position past nrInterfaces + 1 fails its type test, so this loop stays short.
      for (double m = start; m <= end; m += 1) {
        visit(m, kListVisit);
        at(1270);
      }
      at(1280);
    }
  }

  // Position p, row p - 1; a fractional p rounds on its own at each use.
  void visit(double p, const VisitLabels& labels) {
    at(labels.countInRange);
    inRange_ = oneMore(inRange_);
    at(labels.typeTest);
    const int16_t type = table_.row(p - 1).ifType;
    const bool selected = allTypes_ || (ethernetOnly_ && type == 6);
    if (!selected) return;
    at(labels.countSelected);
    selected_ = oneMore(selected_);
    at(labels.statusCharacter);
    replaceCharacter(form_.strCurrentStatus, p, statusDigit(table_.row(p - 1).ifOperStatus));
    at(labels.knownEmpty);
    if (form_.strKnownStatus.empty()) return;
    at(labels.compare);
    const size_t position = characterIndex(p);
    const core::PortChange change = comparer_->compare(position, form_.strCurrentStatus[position - 1]);
    if (change.kind == core::ChangeKind::None) return;
    at(labels.descriptionNeeded);
    if (!bDescrWalked_) descriptionWalk(labels.descriptionWalk);
    at(labels.changeLine);
    const Text& description = table_.row(p - 1).ifDescr;
    if (change.kind == core::ChangeKind::Appeared) {
      form_.strChangeReport += description + u" appeared as " + statusWord(*change.after) + u" (ifIndex " +
                               change.instance + u")\r\n";
      return;
    }
    // A remembered list that ends before the position reads as status 0 there.
    form_.strChangeReport += description + u" changed from " + statusWord(change.before.value_or(u'0')) + u" to " +
                             statusWord(*change.after) + u"\r\n";
  }

  // The word of a status character, read as the number it starts with.
  Text statusWord(char16_t status) const {
    return form_.strStatusName(roundToInt16(leadingNumber(TextView(&status, 1))));
  }

  // Never fails: a refused ObjValue(i), or no manager at all, leaves that place empty.
  Text errorReport(const Failure& failure) {
    const int32_t failedStep = step_.label();
    at(1370);
    Text value;
    if (form_.manager_) {
      try {
        value = withoutControlCharacters(form_.manager_->ObjValue(i_));
      } catch (...) {
        value.clear();
      }
    }
    return u"ERR " + signedNumber(failure.number()) + u" (" + failure.description() + u") at line " +
           signedNumber(failedStep) + u"  - SNMPMgr1.ObjValue(i)=" + value + u"  -  i=" + trimmedNumber(i_);
  }

  frmmain& form_;
  StepLabel step_;
  int32_t i_ = 0;  // empty until the first walk loop, and empty reads as 0
  bool bDescrWalked_ = false;
  InterfaceTable table_;
  core::PortTable read_;  // the columns as the reader read them
  std::optional<core::TableReader> reader_;
  std::vector<Text> instances_;  // the interface (ifIndex instance) of each position
  std::optional<core::Comparer> comparer_;
  int32_t interfaces_ = 0;   // nrInterfaces of this call
  bool counting_ = false;    // the counters were reset: the counts go to them at the end
  int32_t inRange_ = 0;      // nrPortsInRange of this call
  int32_t selected_ = 0;     // nrPortsSelected of this call
  bool allTypes_ = false;    // strTypeFilter is "ALL"
  bool ethernetOnly_ = false;  // strTypeFilter is "6"
};

Text frmmain::snmp_getData(const Text& strRemoteHost, const Text& strSNMPVersion, const Text& strCommunityString,
                           const Text& snmpUsername, const Text& snmpPassword, int16_t snmpAuthentication,
                           int16_t snmpEncryption, const Text& snmpPrivPassword, const Text& strPTypes,
                           const Text& strRange, const Text& strPreviousStatus, Text& strNewStatus, bool bDebug) {
  Text indexes;
  return snmp_getData(strRemoteHost, strSNMPVersion, strCommunityString, snmpUsername, snmpPassword,
                      snmpAuthentication, snmpEncryption, snmpPrivPassword, strPTypes, strRange, strPreviousStatus,
                      strNewStatus, bDebug, Text(), indexes);
}

Text frmmain::snmp_getData(const Text& strRemoteHost, const Text& strSNMPVersion, const Text& strCommunityString,
                           const Text& snmpUsername, const Text& snmpPassword, int16_t snmpAuthentication,
                           int16_t snmpEncryption, const Text& snmpPrivPassword, const Text& strPTypes,
                           const Text& strRange, const Text& strPreviousStatus, Text& strNewStatus, bool bDebug,
                           const Text& strPreviousIndexes, Text& strNewIndexes) {
  const Poll::Request request{strRemoteHost, strSNMPVersion, strCommunityString, snmpUsername,
                              snmpPassword,  snmpAuthentication, snmpEncryption, snmpPrivPassword,
                              strPTypes,     strRange,       strPreviousStatus,  bDebug, strPreviousIndexes};
  return Poll(*this).run(request, strNewStatus, strNewIndexes);
}

Text frmmain::strStatusName(int16_t intStatus) const { return core::reportStatusWord(intStatus); }

}  // namespace quorvel::poll
