// The scripted SNMP manager: walks from a script, failures where the script puts them.
#include "snmp/scripted_manager.h"

#include <algorithm>
#include <utility>

#include "common/numbers.h"
#include "snmp/manager_failures.h"

namespace quorvel::snmp {
namespace {

std::string number(int64_t value) { return std::to_string(value); }

// Values as the rows of a column: object k is instance k + 1.
std::vector<ScriptedObject> rowsOf(std::string_view oid, std::vector<Text> values) {
  // The values are taken by copy and moved out one by one, so a caller that is done with them
  // should pass them with std::move. With oid "1.3" the values {a, b} become 1.3.1 = a and 1.3.2 =
  // b.
  std::vector<ScriptedObject> objects;
  objects.reserve(values.size());
  for (size_t k = 0; k < values.size(); ++k)
    objects.push_back({std::string(oid) + "." + std::to_string(k + 1), std::move(values[k])});
  return objects;
}

// The member part of a record entry: "Walk 1.3..." -> "Walk", "Community=x" -> "Community".
std::string_view memberOf(std::string_view entry) {
  // "ObjValue(3)" is cut at the bracket and gives "ObjValue"; "Discover" has no separator and is
  // returned whole. The view points into the entry, which must outlive it.
  const size_t end = entry.find_first_of("= (");
  return end == std::string_view::npos ? entry : entry.substr(0, end);
}

// Forwards to a manager the test owns, so the test keeps its script and record.
class ForwardingManager : public SnmpManager {
 public:
  explicit ForwardingManager(ScriptedSnmpManager& target) : target_(target) {}

  void setRemoteHost(const Text& host) override { target_.setRemoteHost(host); }
  void setCommunity(const Text& community) override { target_.setCommunity(community); }
  void setSNMPVersion(SnmpVersion version) override { target_.setSNMPVersion(version); }
  void setUser(const Text& user) override { target_.setUser(user); }
  void setAuthenticationPassword(const Text& password) override { target_.setAuthenticationPassword(password); }
  void setEncryptionPassword(const Text& password) override { target_.setEncryptionPassword(password); }
  void setAuthenticationProtocol(AuthenticationProtocol protocol) override { target_.setAuthenticationProtocol(protocol); }
  void setEncryptionAlgorithm(EncryptionAlgorithm algorithm) override { target_.setEncryptionAlgorithm(algorithm); }
  void setStoreWalkObjects(bool store) override { target_.setStoreWalkObjects(store); }
  void Discover() override { target_.Discover(); }
  // planStream is not overridden here, so the base class reduces a stream plan to its columns and
  // calls this method; scalars and the object limit never reach the script.
  void planWalks(const std::vector<Text>& columns) override { target_.planWalks(columns); }
  void Walk(const Text& oid) override { target_.Walk(oid); }
  int16_t ObjCount() const override { return target_.ObjCount(); }
  Text ObjValue(int32_t index) const override { return target_.ObjValue(index); }
  Text ObjId(int32_t index) const override { return target_.ObjId(index); }
  int32_t RemotePort() const override { return target_.RemotePort(); }
  int32_t Timeout() const override { return target_.Timeout(); }
  int32_t WalkLimit() const override { return target_.WalkLimit(); }
  int32_t LocalPort() const override { return target_.LocalPort(); }
  RequestCounter requestCounter() const override { return target_.requestCounter(); }

 private:
  // Managers made over the same target share its settings and current objects: a Walk through one
  // of them replaces what another would read.
  ScriptedSnmpManager& target_;
};

}  // namespace

ScriptedSnmpManager& ScriptedSnmpManager::setWalk(std::string_view oid, std::vector<Text> values) {
  return setWalkObjects(oid, rowsOf(oid, std::move(values)));
}

ScriptedSnmpManager& ScriptedSnmpManager::setWalkObjects(std::string_view oid, std::vector<ScriptedObject> objects) {
  // Scripting an OID again replaces its earlier objects. Objects already taken by a Walk are a
  // copy and stay as they were.
  walkResults_.insert_or_assign(std::string(oid), std::move(objects));
  return *this;
}

ScriptedSnmpManager& ScriptedSnmpManager::setWalkNumbers(std::string_view oid, const std::vector<int64_t>& values) {
  std::vector<Text> texts;
  texts.reserve(values.size());
  for (int64_t v : values) texts.push_back(trimmedNumber(v));
  return setWalk(oid, std::move(texts));
}

ScriptedSnmpManager& ScriptedSnmpManager::setInterfaces(const std::vector<ScriptedInterface>& rows) {
  // The rows are turned into one list per column. The instance comes from a row's position, not
  // from its ifIndex: a first row with ifIndex 7 is still instance 1 in every column, with the
  // value 7 under kIfIndex.
  std::vector<Text> index, descr, type, status;
  for (const auto& row : rows) {
    index.push_back(trimmedNumber(row.ifIndex));
    descr.push_back(row.ifDescr);
    type.push_back(trimmedNumber(row.ifType));
    status.push_back(trimmedNumber(row.ifOperStatus));
  }
  // All four columns are replaced even when rows is empty; each of them then walks to no objects.
  setWalk(kIfIndex, std::move(index));
  setWalk(kIfDescr, std::move(descr));
  setWalk(kIfType, std::move(type));
  setWalk(kIfOperStatus, std::move(status));
  return *this;
}

ScriptedSnmpManager& ScriptedSnmpManager::failAt(std::string point, Failure failure, std::vector<Text> objectsAfter) {
  // The OID starts after the five characters of "Walk ". It is copied out here, before point is
  // moved into the map below.
  const std::string walked = point.starts_with("Walk ") ? point.substr(5) : "";
  Fault fault{std::move(failure), rowsOf(walked, std::move(objectsAfter))};
  // There is one fault per point: a second failAt for the same point replaces the first.
  faults_.insert_or_assign(std::move(point), std::move(fault));
  return *this;
}

void ScriptedSnmpManager::clearFailures() { faults_.clear(); }

size_t ScriptedSnmpManager::count(std::string_view entry) const {
  return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), entry));
}

std::vector<std::string> ScriptedSnmpManager::walks() const {
  std::vector<std::string> oids;
  for (const auto& entry : calls_) {
    // The whole member name is compared, so a "planWalks ..." entry is not taken for a walk.
    // Failed walks are listed too, because Walk records before it looks for a fault.
    if (memberOf(entry) == "Walk") oids.push_back(entry.substr(5));
  }
  return oids;
}

std::vector<std::vector<std::string>> ScriptedSnmpManager::plans() const {
  std::vector<std::vector<std::string>> out;
  for (const auto& entry : calls_) {
    if (memberOf(entry) != "planWalks") continue;
    std::vector<std::string> columns;
    // Each turn takes the text between two spaces. In "planWalks 1.3 1.4" the spaces are at 9 and
    // 13, so the first column is the 3 characters from 10, and the second runs to the end. A plan
    // without columns has no space and gives an empty list.
    for (size_t from = entry.find(' '); from != std::string::npos;) {
      const size_t next = entry.find(' ', from + 1);
      columns.push_back(entry.substr(from + 1, next == std::string::npos ? std::string::npos : next - from - 1));
      from = next;
    }
    out.push_back(std::move(columns));
  }
  return out;
}

void ScriptedSnmpManager::record(std::string entry) const { calls_.push_back(std::move(entry)); }

const ScriptedSnmpManager::Fault* ScriptedSnmpManager::faultFor(const std::string& entry) const {
  // The exact entry wins over the member name: with faults at "Walk" and "Walk 1.3", walking 1.3
  // throws the second and any other OID the first.
  if (auto exact = faults_.find(entry); exact != faults_.end()) return &exact->second;
  if (auto member = faults_.find(memberOf(entry)); member != faults_.end()) return &member->second;
  return nullptr;
}

void ScriptedSnmpManager::failIfScripted(const std::string& entry) const {
  // The failure is thrown as a copy and the fault stays in place, so the call fails each time
  // until clearFailures or a new script for that point.
  if (const Fault* fault = faultFor(entry)) throw fault->failure;
}

void ScriptedSnmpManager::enter(const std::string& entry) const {
  record(entry);
  failIfScripted(entry);
}

void ScriptedSnmpManager::setRemoteHost(const Text& host) {
  // enter throws before the assignment, so a refused put is in the record but remoteHost() keeps
  // its former value. The community, version and store puts keep the same order.
  enter("RemoteHost=" + toUtf8(host));
  remoteHost_ = host;
}

void ScriptedSnmpManager::setCommunity(const Text& community) {
  enter("Community=" + toUtf8(community));
  community_ = community;
}

void ScriptedSnmpManager::setSNMPVersion(SnmpVersion version) {
  // The number is written without a check, so a version outside the enum is recorded as it came.
  enter("SNMPVersion=" + number(static_cast<int32_t>(version)));
  version_ = static_cast<int32_t>(version);
}

void ScriptedSnmpManager::setUser(const Text& user) {
  // The user is not stored; the record entry is its only trace. The same holds for the passwords,
  // the protocol and the algorithm.
  enter("User=" + toUtf8(user));
}

void ScriptedSnmpManager::setAuthenticationPassword(const Text& password) {
  enter("AuthenticationPassword=" + toUtf8(password));
}

void ScriptedSnmpManager::setEncryptionPassword(const Text& password) {
  enter("EncryptionPassword=" + toUtf8(password));
}

void ScriptedSnmpManager::setAuthenticationProtocol(AuthenticationProtocol protocol) {
  enter("AuthenticationProtocol=" + number(static_cast<int32_t>(protocol)));
}

void ScriptedSnmpManager::setEncryptionAlgorithm(EncryptionAlgorithm algorithm) {
  enter("EncryptionAlgorithm=" + number(static_cast<int32_t>(algorithm)));
}

void ScriptedSnmpManager::setStoreWalkObjects(bool store) {
  enter(std::string("StoreWalkObjects=") + (store ? "True" : "False"));
  storeWalkObjects_ = store;
}

void ScriptedSnmpManager::Discover() {
  record("Discover");
  // Counted before the fault is looked up, so a failing Discover is still one request. Walk counts
  // in the same way, while puts and planWalks count nothing.
  ++counter_.requests;
  failIfScripted("Discover");
}

void ScriptedSnmpManager::planWalks(const std::vector<Text>& columns) {
  std::string entry = "planWalks";
  // One space goes before each column, which is the form plans() splits again.
  for (const Text& column : columns) entry += " " + toUtf8(column);
  record(entry);
  failIfScripted(entry);
}

void ScriptedSnmpManager::Walk(const Text& oid) {
  const std::string entry = "Walk " + toUtf8(oid);
  record(entry);
  ++counter_.requests;
  if (const Fault* fault = faultFor(entry)) {
    // The objects must be replaced before the throw, or a caller that reads on after the failure
    // would see those of the previous walk.
    objects_ = fault->objectsAfter;
    throw fault->failure;
  }
  const auto found = walkResults_.find(toUtf8(oid));
  // With storing off the walk still succeeds and is counted, but leaves no objects, just like an
  // OID that was never scripted.
  if (found == walkResults_.end() || !storeWalkObjects_) {
    objects_.clear();
  } else {
    objects_ = found->second;
  }
}

int16_t ScriptedSnmpManager::ObjCount() const {
  if (recordReads_) record("ObjCount");
  failIfScripted("ObjCount");
  // Clamped because the count is 16 bits wide: 40000 objects give 32767, where a bare cast would
  // give -25536. ObjValue and ObjId still reach the objects past that count.
  return static_cast<int16_t>(std::min<size_t>(objects_.size(), INT16_MAX));
}

const ScriptedObject& ScriptedSnmpManager::object(const std::string& entry, int32_t index) const {
  if (recordReads_) record(entry);
  failIfScripted(entry);
  // The scripted fault was looked up first, so it wins over the range check. With three objects
  // the indexes 0 to 2 pass, and -1 and 3 are refused.
  if (index < 0 || static_cast<size_t>(index) >= objects_.size()) throw managerFailure(manager_failure::IndexOutOfRange, number(index));
  // The reference is valid only until the next Walk changes objects_; both callers return a value
  // of their own.
  return objects_[static_cast<size_t>(index)];
}

Text ScriptedSnmpManager::ObjValue(int32_t index) const { return object("ObjValue(" + number(index) + ")", index).value; }

Text ScriptedSnmpManager::ObjId(int32_t index) const {
  // OIDs are scripted as UTF-8 strings, unlike the values, so they are converted on the way out.
  return fromUtf8(object("ObjId(" + number(index) + ")", index).oid);
}

SnmpManagerFactory forwardingFactory(ScriptedSnmpManager& scripted) {
  return [&scripted]() -> std::unique_ptr<SnmpManager> {
    // Counted per manager made, not per factory: two calls of one factory add two. The lambda
    // holds a reference, so the factory must not be called after scripted is gone.
    ++scripted.managersMade_;
    return std::make_unique<ForwardingManager>(scripted);
  };
}

}  // namespace quorvel::snmp
