// A scripted SNMP manager for tests, fuzzers and benchmarks: walk results per OID, failures at
// chosen calls, and a record of every call in order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "common/text.h"
#include "snmp/if_mib.h"
#include "snmp/snmp_manager.h"

namespace quorvel::snmp {

// One object of a scripted walk: its whole dotted OID and its value.
struct ScriptedObject {
  std::string oid;
  Text value;
};

// One row of a scripted interface table.
struct ScriptedInterface {
  int64_t ifIndex = 0;
  Text ifDescr;
  int64_t ifType = 0;
  int64_t ifOperStatus = 0;
};

// Record entries, one per call, in call order (UTF-8):
//   "RemoteHost=<host>", "Community=<text>", "SNMPVersion=<n>", "User=<text>",
//   "AuthenticationPassword=<text>", "EncryptionPassword=<text>", "AuthenticationProtocol=<n>",
//   "EncryptionAlgorithm=<n>", "StoreWalkObjects=True|False", "Discover",
//   "planWalks <oid> <oid> ..." (the columns in the order given), "Walk <oid>",
//   and, only with recordReads(true), "ObjCount", "ObjValue(<index>)" and "ObjId(<index>)".
// A failing call is recorded too, before it fails.
class ScriptedSnmpManager : public SnmpManager {
 public:
  ScriptedSnmpManager() = default;

  // ObjValue and ObjId refuse an index outside the current objects (unless failAt says
  // otherwise) as the net-snmp manager does, with manager_failure::IndexOutOfRange.

  // Walk(oid) yields these objects, in this order, object k with the OID oid + "." + (k + 1), as
  // a table's rows numbered from 1. An OID never scripted walks to no objects.
  ScriptedSnmpManager& setWalk(std::string_view oid, std::vector<Text> values);
  // Walk(oid) yields exactly these objects, OIDs and all (any OID, in any order).
  ScriptedSnmpManager& setWalkObjects(std::string_view oid, std::vector<ScriptedObject> objects);
  ScriptedSnmpManager& setWalkNumbers(std::string_view oid, const std::vector<int64_t>& values);
  // The same for an IF-MIB column.
  ScriptedSnmpManager& setWalk(const IfColumn& column, std::vector<Text> values) {
    return setWalk(oidOf(column), std::move(values));
  }
  ScriptedSnmpManager& setWalkObjects(const IfColumn& column, std::vector<ScriptedObject> objects) {
    return setWalkObjects(oidOf(column), std::move(objects));
  }
  ScriptedSnmpManager& setWalkNumbers(const IfColumn& column, const std::vector<int64_t>& values) {
    return setWalkNumbers(oidOf(column), values);
  }
  // Scripts the four IF-MIB columns from rows: ifIndex, ifDescr, ifType, ifOperStatus; row k's
  // objects have the instance k + 1.
  ScriptedSnmpManager& setInterfaces(const std::vector<ScriptedInterface>& rows);

  // Makes the calls that match `point` throw `failure`. `point` is a whole record entry
  // ("Walk 1.3.6.1.2.1.2.2.1.8", "ObjValue(3)", "SNMPVersion=3") or a member name ("Discover",
  // "Walk", "ObjValue", "RemoteHost"). A failing Walk leaves `objectsAfter` as the current objects
  // (default none, as after a walk that found nothing). Reads fail even when not recorded.
  ScriptedSnmpManager& failAt(std::string point, Failure failure, std::vector<Text> objectsAfter = {});
  void clearFailures();

  // Whether ObjCount and ObjValue reads go into the record (off: walk loops would swamp it).
  void recordReads(bool on) { recordReads_ = on; }

  const std::vector<std::string>& calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }
  // How many recorded entries equal `entry` exactly.
  size_t count(std::string_view entry) const;
  // The OIDs walked, in order.
  std::vector<std::string> walks() const;
  // The columns of each planWalks, in order.
  std::vector<std::vector<std::string>> plans() const;

  // The settings as the last puts left them.
  const Text& remoteHost() const { return remoteHost_; }
  const Text& community() const { return community_; }
  int32_t snmpVersion() const { return version_; }

  // SnmpManager
  void setRemoteHost(const Text& host) override;
  void setCommunity(const Text& community) override;
  void setSNMPVersion(SnmpVersion version) override;
  void setUser(const Text& user) override;
  void setAuthenticationPassword(const Text& password) override;
  void setEncryptionPassword(const Text& password) override;
  void setAuthenticationProtocol(AuthenticationProtocol protocol) override;
  void setEncryptionAlgorithm(EncryptionAlgorithm algorithm) override;
  void setStoreWalkObjects(bool store) override;
  void Discover() override;
  // Recorded, and failing where failAt says; the walks that follow are answered one by one from
  // the script, as a stream would hand them out.
  void planWalks(const std::vector<Text>& columns) override;
  void Walk(const Text& oid) override;
  int16_t ObjCount() const override;
  Text ObjValue(int32_t index) const override;
  Text ObjId(int32_t index) const override;
  int32_t RemotePort() const override { return remotePort; }
  int32_t Timeout() const override { return timeout; }
  int32_t WalkLimit() const override { return walkLimit; }
  int32_t LocalPort() const override { return localPort; }
  RequestCounter requestCounter() const override { return counter_; }

  // Stored settings as the form keeps them; tests may change them.
  int32_t remotePort = 161;
  int32_t timeout = 60;
  int32_t walkLimit = 0;
  int32_t localPort = 0;

  // Managers made by factories from forwardingFactory(*this).
  int managersMade() const { return managersMade_; }

 private:
  struct Fault {
    Failure failure;
    std::vector<ScriptedObject> objectsAfter;
  };
  friend SnmpManagerFactory forwardingFactory(ScriptedSnmpManager& scripted);

  void record(std::string entry) const;
  const Fault* faultFor(const std::string& entry) const;
  void failIfScripted(const std::string& entry) const;
  // Records the call and fails it when the script says so.
  void enter(const std::string& entry) const;

  const ScriptedObject& object(const std::string& entry, int32_t index) const;

  std::map<std::string, std::vector<ScriptedObject>, std::less<>> walkResults_;
  std::map<std::string, Fault, std::less<>> faults_;
  mutable std::vector<std::string> calls_;
  bool recordReads_ = false;

  Text remoteHost_;
  Text community_;
  int32_t version_ = 2;
  bool storeWalkObjects_ = true;
  std::vector<ScriptedObject> objects_;
  RequestCounter counter_;
  int managersMade_ = 0;
};

// A factory for frmmain and the check object: each manager it makes forwards every call to
// `scripted`, which the test owns and which must outlive those managers.
SnmpManagerFactory forwardingFactory(ScriptedSnmpManager& scripted);

}  // namespace quorvel::snmp
