// The poll as it was before it became an adapter over the core, step by step: the differential
// test runs it beside the adapter.
#include "poll/legacy/legacy_poll.h"

#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <unordered_map>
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
#include "params/interface_indexes.h"
#include "snmp/manager_failures.h"
#include "snmp/if_mib.h"

namespace quorvel::legacy {
namespace {

// Rows by instance, as the poll joined them.
class InterfaceRows {
 public:
  static InterfaceRows ofIfIndexWalk(const snmp::SnmpManager& manager, TextView column);
  std::vector<std::optional<int32_t>> join(const snmp::SnmpManager& manager, TextView column) const;
  const std::vector<uint32_t>& instances() const { return instances_; }

 private:
  std::unordered_map<uint32_t, int32_t> rowByInstance_;
  std::vector<uint32_t> instances_;
};

struct InterfacePairing {
  std::vector<std::optional<size_t>> before;
  std::vector<size_t> vanished;
};

uint32_t rowInstance(TextView column, TextView objectId) {
  const std::string id = toUtf8(objectId);
  const std::string prefix = toUtf8(column) + ".";
  uint32_t instance = 0;
  if (id.size() > prefix.size() && id.starts_with(prefix)) {
    const char* first = id.data() + prefix.size();
    const char* end = id.data() + id.size();
    const auto [stop, error] = std::from_chars(first, end, instance);
    if (error == std::errc() && stop == end && (*first != '0' || end - first == 1)) return instance;
  }
  throw snmp::managerFailure(snmp::manager_failure::NotAnInterfaceRow, id);
}

InterfaceRows InterfaceRows::ofIfIndexWalk(const snmp::SnmpManager& manager, TextView column) {
  InterfaceRows rows;
  const int32_t count = manager.ObjCount();
  rows.rowByInstance_.reserve(static_cast<size_t>(count > 0 ? count : 0));
  rows.instances_.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) {
    rows.instances_.push_back(rowInstance(column, manager.ObjId(i)));
    rows.rowByInstance_.emplace(rows.instances_.back(), i);
  }
  return rows;
}

std::vector<std::optional<int32_t>> InterfaceRows::join(const snmp::SnmpManager& manager, TextView column) const {
  const int32_t count = manager.ObjCount();
  std::vector<std::optional<int32_t>> rows;
  rows.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) {
    const auto found = rowByInstance_.find(rowInstance(column, manager.ObjId(i)));
    rows.push_back(found == rowByInstance_.end() ? std::nullopt : std::optional<int32_t>(found->second));
  }
  return rows;
}

std::optional<InterfacePairing> PairByInterface(TextView rememberedStatus, TextView rememberedRuns,
                                                const std::vector<Text>& current) {
  if (rememberedStatus.empty() || rememberedRuns.empty()) return std::nullopt;
  const std::optional<std::vector<Text>> remembered = ExpandIndexRuns(rememberedRuns, rememberedStatus.size());
  if (!remembered || *remembered == current) return std::nullopt;
  std::map<Text, size_t> where;
  for (size_t q = 0; q < remembered->size(); ++q) where.emplace((*remembered)[q], q);
  InterfacePairing pairing;
  std::vector<bool> present(remembered->size(), false);
  for (const Text& instance : current) {
    const auto it = where.find(instance);
    pairing.before.push_back(it == where.end() ? std::nullopt : std::optional<size_t>(it->second));
    if (it != where.end()) present[it->second] = true;
  }
  for (size_t q = 0; q < remembered->size(); ++q)
    if (!present[q]) pairing.vanished.push_back(q);
  return pairing;
}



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

// A range bound read as a number; an infinite one overflows as the platform's conversion does.
double finite(double value) {
  if (!std::isfinite(value)) throw Failure::overflow();
  return value;
}

// Position p of a status list as a character index from 1; before the first is failure 5.
size_t characterIndex(double p) {
  const int32_t index = rounded(p);
  if (index < 1) throw Failure::invalidArgument();
  return static_cast<size_t>(index);
}

// Character p, or the empty text beyond the end.
TextView characterAt(const Text& text, double p) {
  const size_t index = characterIndex(p);
  if (index > text.size()) return {};
  return TextView(text).substr(index - 1, 1);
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

std::vector<Text> splitAtCommas(const Text& text) {
  std::vector<Text> items;
  size_t from = 0;
  for (size_t comma = text.find(u','); comma != Text::npos; comma = text.find(u',', from)) {
    items.push_back(text.substr(from, comma - from));
    from = comma + 1;
  }
  items.push_back(text.substr(from));
  return items;
}

}  // namespace

// One call of snmp_getData. Each step first names its label with at(); the error report quotes
// the label of the step that failed, so the labels are part of the poll's output.
class LegacyPoll::Poll {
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

  explicit Poll(LegacyPoll& form) : form_(form) {}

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
    // The columns this poll walks before its first comparison, in walk order: the manager may
    // fetch them in one stream. The descriptions are asked for only when a change needs them.
    std::vector<Text> columns{Text(snmp::kIfIndex.oid)};
    if (q.bDebug || ethernetOnly_) columns.emplace_back(snmp::kIfType.oid);
    columns.emplace_back(snmp::kIfOperStatus.oid);
    if (q.bDebug) columns.emplace_back(snmp::kIfDescr.oid);
    manager().planWalks(columns);
    at(410);
    manager().Walk(Text(snmp::kIfIndex.oid));
    rows_ = InterfaceRows::ofIfIndexWalk(manager(), snmp::kIfIndex.oid);
    at(420);
    const int32_t interfaces = manager().ObjCount();
    setNrInterfaces(interfaces);
    interfaces_ = interfaces;
    instances_.clear();
    for (const uint32_t instance : rows_.instances()) instances_.push_back(trimmedNumber(int64_t{instance}));
    pairing_ = PairByInterface(q.strPreviousStatus, q.strPreviousIndexes, instances_);
    at(430);
    table_.makeAnew(interfaces);
    at(440);
    form_.strCurrentStatus.assign(static_cast<size_t>(interfaces), u' ');
    at(450);
    DebugTrace(u"Interfaces based on walk: " + trimmedNumber(manager().ObjCount()));
    forEachObject({460, 470, 480}, [&](int32_t i) { table_.row(i).ifIndex = roundToInt32(objectNumber(i)); });
    at(490);
    DebugTrace(u"SNMP nr of interfaces : " + signedNumber(interfaces));

    at(500);
    if (q.bDebug || form_.strTypeFilter == u"6") {
      at(510);
      manager().Walk(Text(snmp::kIfType.oid));
      forEachJoined(snmp::kIfType.oid, {520, 530, 540},
                    [&](InterfaceRow& row, int32_t i) { row.ifType = roundToInt16(objectNumber(i)); });
    }
    at(560);
    manager().Walk(Text(snmp::kIfOperStatus.oid));
    forEachJoined(snmp::kIfOperStatus.oid, {570, 580, 590},
                  [&](InterfaceRow& row, int32_t i) { row.ifOperStatus = roundToInt16(objectNumber(i)); });

    at(600);
    if (q.bDebug) {
      descriptionWalk(kDebugDescriptionWalk);
      // One line per interface, whatever the description walk returned.
      forEachRow({660, 670, 690}, interfaces_, [&](int32_t i) {
        const InterfaceRow& row = table_.row(i);
        const Text line = u"Interface " + trimmedNumber(int64_t{i} + 1) + u":" + row.ifDescr + u" - type=" +
                          trimmedNumber(row.ifType) + u" - status=" + trimmedNumber(row.ifOperStatus);
        at(680);
        DebugTrace(line);
      });
    }

    at(710);
    if (q.strRange == u"ALL") {
      at(720);
      const int32_t last = interfaces - 1;
      for (int32_t j = 0; j <= last; ++j) {
        visit(j + 1.0, kAllVisit);
        at(900);
      }
    } else {
      visitList(q.strRange);
    }

    if (pairing_) reportVanished();

    at(1320);
    DebugTrace(u"Result : " + form_.strCurrentStatus);
    at(1330);
    strNewStatus = form_.strCurrentStatus;
    strNewIndexes = IndexRuns(instances_);
    form_.pollFailed = false;
    form_.comparedByInterface = pairing_.has_value();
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

  // For i from 0 to ObjCount - 1; a loop that ends normally leaves i at the object count.
  template <class Body>
  void forEachObject(const LoopLabels& labels, Body&& body) {
    at(labels.start);
    forEachRow(labels, manager().ObjCount(), std::forward<Body>(body));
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

  // Stores each object of the column walk just made into the row of its instance; an object
  // whose instance has no row is passed over. A column with more objects than the table has rows
  // (nrInterfaces + 1) still fails at the first object past them, at the loop's body.
  template <class Store>
  void forEachJoined(TextView column, const LoopLabels& labels, Store&& store) {
    const std::vector<std::optional<int32_t>> rows = rows_.join(manager(), column);
    forEachObject(labels, [&](int32_t i) {
      if (i > interfaces_) throw Failure::subscript();
      if (const auto& row = rows[static_cast<size_t>(i)]) store(table_.row(*row), i);
    });
  }

  double objectNumber(int32_t i) { return leadingNumber(manager().ObjValue(i)); }

  void descriptionWalk(const DescriptionWalkLabels& labels) {
    at(labels.walk);
    manager().Walk(Text(snmp::kIfDescr.oid));
    forEachJoined(snmp::kIfDescr.oid, labels.loop,
                  [&](InterfaceRow& row, int32_t i) { row.ifDescr = withoutControlCharacters(manager().ObjValue(i)); });
    at(labels.flag);
    bDescrWalked_ = true;
  }

  void visitList(const Text& strRange) {
    at(930);
    Text text = trimBlanks(strRange);
    at(940);
    if (text.find(u',') == Text::npos) {
      at(950);
      text += u',';
    }
    at(970);
    if (text.back() != u',') text += u',';
    at(980);
    const std::vector<Text> items = splitAtCommas(text);
    at(1000);
    // The last item, the empty text after the final ",", is never used.
    for (size_t k = 0; k + 1 < items.size(); ++k) {
      const Text& item = items[k];
      at(1010);
      const size_t dash = item.find(u'-');
      at(1020);
      double start = 0;
      double end = 0;
      if (dash != Text::npos) {
        at(1030);
        const Text startText = item.substr(0, dash);
        at(1040);
        const Text endText = item.substr(dash + 1);
        // The bounds stay text until the loop starts, where a non-number is failure 13.
        at(1090);
        start = finite(strictNumber(startText));
        end = finite(strictNumber(endText));
      } else {
        at(1060);
        start = finite(leadingNumberIgnoringWhitespace(item));
        at(1070);
        end = finite(leadingNumberIgnoringWhitespace(item));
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
    // The interface's own remembered status: at its remembered position, or none when it is new.
    std::optional<size_t> known = characterIndex(p);
    if (pairing_) {
      known = pairing_->before[*known - 1];
      if (known) ++*known;
    }
    const TextView before = known ? characterAt(form_.strKnownStatus, static_cast<double>(*known)) : TextView();
    if (known && characterAt(form_.strCurrentStatus, p) == before) return;
    at(labels.descriptionNeeded);
    if (!bDescrWalked_) descriptionWalk(labels.descriptionWalk);
    at(labels.changeLine);
    const int16_t newStatus = roundToInt16(leadingNumber(characterAt(form_.strCurrentStatus, p)));
    if (!known) {
      form_.strChangeReport += table_.row(p - 1).ifDescr + u" appeared as " + form_.strStatusName(newStatus) +
                               u" (ifIndex " + instances_[characterIndex(p) - 1] + u")\r\n";
      return;
    }
    const int16_t oldStatus = roundToInt16(leadingNumber(before));
    form_.strChangeReport += table_.row(p - 1).ifDescr + u" changed from " + form_.strStatusName(oldStatus) +
                             u" to " + form_.strStatusName(newStatus) + u"\r\n";
  }

  // The remembered interfaces that were selected and are gone, named by their ifIndex.
  void reportVanished() {
    const std::vector<Text> remembered = *ExpandIndexRuns(form_.strKnownIndexes, form_.strKnownStatus.size());
    for (const size_t q : pairing_->vanished) {
      const char16_t status = form_.strKnownStatus[q];
      if (status == u' ') continue;
      form_.strChangeReport += u"ifIndex " + remembered[q] + u" vanished (was " +
                               form_.strStatusName(roundToInt16(leadingNumber(TextView(&status, 1)))) + u")\r\n";
    }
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

  LegacyPoll& form_;
  StepLabel step_;
  int32_t i_ = 0;  // empty until the first walk loop, and empty reads as 0
  bool bDescrWalked_ = false;
  InterfaceTable table_;
  InterfaceRows rows_;       // from the ifIndex walk
  std::vector<Text> instances_;  // the interface (ifIndex instance) of each position
  std::optional<InterfacePairing> pairing_;  // when interfaces are compared one by one
  int32_t interfaces_ = 0;   // nrInterfaces of this call
  bool counting_ = false;    // the counters were reset: the counts go to them at the end
  int32_t inRange_ = 0;      // nrPortsInRange of this call
  int32_t selected_ = 0;     // nrPortsSelected of this call
  bool allTypes_ = false;    // strTypeFilter is "ALL"
  bool ethernetOnly_ = false;  // strTypeFilter is "6"
};

Text LegacyPoll::snmp_getData(const Text& strRemoteHost, const Text& strSNMPVersion, const Text& strCommunityString,
                           const Text& snmpUsername, const Text& snmpPassword, int16_t snmpAuthentication,
                           int16_t snmpEncryption, const Text& snmpPrivPassword, const Text& strPTypes,
                           const Text& strRange, const Text& strPreviousStatus, Text& strNewStatus, bool bDebug) {
  Text indexes;
  return snmp_getData(strRemoteHost, strSNMPVersion, strCommunityString, snmpUsername, snmpPassword,
                      snmpAuthentication, snmpEncryption, snmpPrivPassword, strPTypes, strRange, strPreviousStatus,
                      strNewStatus, bDebug, Text(), indexes);
}

Text LegacyPoll::snmp_getData(const Text& strRemoteHost, const Text& strSNMPVersion, const Text& strCommunityString,
                           const Text& snmpUsername, const Text& snmpPassword, int16_t snmpAuthentication,
                           int16_t snmpEncryption, const Text& snmpPrivPassword, const Text& strPTypes,
                           const Text& strRange, const Text& strPreviousStatus, Text& strNewStatus, bool bDebug,
                           const Text& strPreviousIndexes, Text& strNewIndexes) {
  const Poll::Request request{strRemoteHost, strSNMPVersion, strCommunityString, snmpUsername,
                              snmpPassword,  snmpAuthentication, snmpEncryption, snmpPrivPassword,
                              strPTypes,     strRange,       strPreviousStatus,  bDebug, strPreviousIndexes};
  return Poll(*this).run(request, strNewStatus, strNewIndexes);
}

Text LegacyPoll::strStatusName(int16_t intStatus) const {
  switch (intStatus) {
    case 1:
      return u"up";
    case 2:
      return u"down";
    case 3:
      return u"testing";
    default:
      return u"unknown (" + trimmedNumber(intStatus) + u")";
  }
}

}  // namespace quorvel::legacy

namespace quorvel::legacy {

LegacyPoll::LegacyPoll(snmp::SnmpManagerFactory factory) : factory_(std::move(factory)) {}

LegacyPoll::~LegacyPoll() = default;

snmp::SnmpManager& LegacyPoll::SNMPMgr1() {
  if (!manager_) {
    if (factory_) manager_ = factory_();
    if (!manager_) throw Failure::objectNotSet();
  }
  return *manager_;
}

}  // namespace quorvel::legacy
