// NetSnmpManager: the SnmpManager surface over net-snmp's single-session API. Its members are
// defined by section: session.cpp (settings, security, sessions), exchange.cpp (one request and
// its answer, the discovery), stream.cpp (columns walked together: the plan and Walk).
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "snmp/netsnmp/engine.h"
#include "snmp/netsnmp/security.h"
#include "snmp/netsnmp/wire.h"
#include "snmp/netsnmp_manager.h"

namespace quorvel::snmp::netsnmp {

using Clock = std::chrono::steady_clock;

// What the session's callback learns while an exchange waits for its answer.
struct Waiting {
  // First, where net-snmp writes after some reports, taking the callback's data for the state of
  // its own synchronous calls.
  synch_state netsnmpState{};
  long requestId = 0;         // of the request in flight; 0 when none is
  bool probe = false;         // an engine discovery: the agent's report is the answer
  Pdu answer;                 // the matching answer, once it came
  bool engineResync = false;  // an unknownEngineID report asks for the request once more
  int endingReport = 0;       // a report that ends the operation (SNMPERR_...)
  int ignoredReport = 0;      // the last resynchronising report ignored
};

// The session's callback for every request (net-snmp calls it from inside snmp_sess_read2).
int onSessionEvent(int operation, netsnmp_session* session, int, netsnmp_pdu* pdu, void* magic);

class NetSnmpManager final : public SnmpManager {
 public:
  explicit NetSnmpManager(NetSnmpOptions options);

  // A stream fetched under other settings is not this agent's answer: every put forgets it.
  void setRemoteHost(const Text& host) override;
  void setCommunity(const Text& community) override;
  void setSNMPVersion(SnmpVersion version) override;
  void setUser(const Text& user) override;
  void setAuthenticationPassword(const Text& password) override;
  void setEncryptionPassword(const Text& password) override;
  void setAuthenticationProtocol(AuthenticationProtocol protocol) override;
  void setEncryptionAlgorithm(EncryptionAlgorithm algorithm) override;
  void setStoreWalkObjects(bool store) override { storeWalkObjects_ = store; }

  void Discover() override;
  void planWalks(const std::vector<Text>& columns) override;
  void Walk(const Text& oidText) override;
  // A planned stream may hold more objects than ObjCount can count: walkedObjects has them all.
  int16_t ObjCount() const override { return static_cast<int16_t>(std::min<size_t>(objects_.size(), 32767)); }
  Text ObjValue(int32_t index) const override { return object(index).value; }
  Text ObjId(int32_t index) const override { return object(index).id; }
  void planStream(const StreamPlan& plan) override;
  std::optional<WalkObject> plannedScalar(size_t k) const override;
  WalkedObjects walkedObjects() const override { return {objects_, std::nullopt}; }

  int32_t RemotePort() const override { return settings_.port; }
  int32_t Timeout() const override { return settings_.timeout; }
  int32_t WalkLimit() const override { return walkLimit_; }
  int32_t LocalPort() const override { return localPort_; }
  RequestCounter requestCounter() const override { return counter_; }

  // One operation (a Discover, or the walk of one or more columns): its name for failure texts
  // and what the agent sent.
  struct Operation {
    const char* name;
    std::optional<Clock::time_point> deadline = {};  // the bound, after the operation's first send
    bool heardFromAgent = false;
    bool authenticationFailed = false;
    int ignoredReport = 0;
    int32_t columns = 1;  // each column's walk had a Timeout of its own: the bound is their sum
    std::optional<Clock::time_point> silence = {};  // one Timeout: an agent that never answered fails here
  };

  // One column of a walk: where it stands and what it found.
  struct Column {
    std::vector<oid> root;
    const char* integers = nullptr;  // the column's name when its values are integers
    size_t limit = 0;                // the most objects it may hold; 0: any number
    std::vector<oid> last;
    std::vector<WalkObject> found;
    bool done = false;
    std::optional<Failure> failure;
  };

  // A scalar asked with the stream's first request: the object that follows `root`.
  struct Scalar {
    std::vector<oid> root;
    std::optional<WalkObject> answer;
  };

 private:
  // A planned column: its OID as given, and once fetched its objects or its failure.
  struct Planned {
    std::vector<oid> root;
    size_t limit;
    std::optional<Column> result;
  };

  const WalkObject& object(int32_t index) const;
  void forgetPlan() {
    plan_.clear();
    scalars_.clear();
  }

  // session.cpp
  Failure boundFailure(const Operation& operation) const;
  Failure sessionFailure(int snmpErrno) const;
  Failure sendFailure(void* session) const;
  void checkSecurity() const;
  void useCommunity(netsnmp_session& settings, std::string& community) const;
  static void useDiscovery(netsnmp_session& settings);
  void useUserSecurity(netsnmp_session& settings, std::string& user);
  Session open(bool probe);

  // exchange.cpp
  Clock::time_point bound(const Operation& operation) const;
  std::vector<u_char> discoverEngine(Operation& operation);
  Pdu exchange(void* session, const netsnmp_pdu& request, Operation& operation, bool probe = false);
  void send(void* session, const netsnmp_pdu& request, Operation& operation);
  void waitForDatagram(void* session, Operation& operation, Clock::time_point until);

  // stream.cpp
  Column columnFor(const std::vector<oid>& root, size_t limit) const;
  void walkColumns(std::vector<Column>& columns, std::vector<Scalar>& scalars);
  void stream(void* session, std::vector<Column>& columns, std::vector<Scalar>& scalars, Operation& operation);
  // What the binding does to its column: the column's next object, its end or its failure.
  void take(Column& column, const netsnmp_variable_list& vb) const;
  void reportRequests(const char* operation, const RequestCounter& before) const;

  const NetSnmpOptions options_;
  const ManagerSettings settings_;
  std::vector<Planned> plan_;
  std::vector<Scalar> scalars_;  // the plan's, answered by its first Walk

  // Stored settings that nothing changes.
  int32_t walkLimit_ = 0;
  int32_t localPort_ = 0;

  Text remoteHost_;
  Text community_;
  SnmpVersion version_ = SnmpVersion::V2c;
  Text user_;
  Text authPassword_;
  Text privPassword_;
  AuthenticationProtocol authProtocol_ = AuthenticationProtocol::HmacMd5;
  EncryptionAlgorithm privAlgorithm_ = EncryptionAlgorithm::Des;
  bool storeWalkObjects_ = true;

  DerivedKey authKey_;
  DerivedKey privKey_;

  std::vector<u_char> engineId_;  // learnt by Discover for this RemoteHost
  std::vector<WalkObject> objects_;
  RequestCounter counter_;
  Waiting waiting_;  // the sessions' callback writes here
};

}  // namespace quorvel::snmp::netsnmp
