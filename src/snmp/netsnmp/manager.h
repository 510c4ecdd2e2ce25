// NetSnmpManager: the SnmpManager surface over net-snmp's single-session API. Its members are
// defined by section: session.cpp (settings, security, sessions), exchange.cpp (one request and
// its answer, several in flight, the discovery), stream.cpp (columns walked together: the plan
// and Walk), streams.cpp (one stream split into several over ranges of a known layout).
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "snmp/netsnmp/engine.h"
#include "snmp/netsnmp/request_size.h"
#include "snmp/netsnmp/security.h"
#include "snmp/netsnmp/wire.h"
#include "snmp/netsnmp_manager.h"

namespace quorvel::snmp::netsnmp {

using Clock = std::chrono::steady_clock;

// What the session's callback learns while an exchange waits for its answers.
struct Waiting {
  // A request in flight: its id (every send of it carries the same) and its answer, once it came.
  struct InFlight {
    long requestId = 0;
    Pdu answer;
  };
  // First, where net-snmp writes after some reports, taking the callback's data for the state of
  // its own synchronous calls.
  synch_state netsnmpState{};
  std::vector<InFlight> inFlight;  // none when no request waits
  bool probe = false;         // an engine discovery: the agent's report is the answer
  bool engineResync = false;  // an unknownEngineID report asks for the request once more
  int endingReport = 0;       // a report that ends the operation (SNMPERR_...)
  int ignoredReport = 0;      // the last resynchronising report ignored
};

class ColumnStream;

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
  std::optional<uint32_t> learntRequestSize() const override { return learntSize_; }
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
    bool answered = false;             // an answer came to one of its requests
    Clock::duration longestAnswer{};  // the longest an answer took after its request's latest send
    Clock::duration lastExchange{};   // how long the last request took to be answered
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
    // In one of several streams over ranges of the column: the last OID of this one's range, and
    // whether it stopped there (the rest being the next stream's) rather than at the column's end.
    std::optional<std::vector<oid>> end = {};
    bool atEnd = false;
    // While the split is undecided: the instance of each object taken, and whether one came
    // that is no row of the column.
    bool noting = false;
    std::vector<uint32_t> seen = {};
    bool offRow = false;
  };

  // What a stream of the plan learns and may use beyond its columns.
  struct StreamOptions {
    std::optional<uint32_t> learnFrom;
    std::vector<uint32_t> layout;
    std::optional<size_t> rowCount;
  };

  // A request of one of several streams in flight at once, resent on a schedule of its own.
  struct Flight {
    size_t stream;
    const netsnmp_pdu* request;  // kept by its stream until answered
    long requestId = 0;
    uint64_t sends = 0;
    Clock::time_point latest{};  // its latest send
    Clock::time_point due{};
    Clock::duration wait{};  // before the next resend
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
    planOptions_ = {};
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
  // How long a request waits for its answer before it is sent again, after `sends` sends.
  Clock::duration resendAfter(const Operation& operation, Clock::duration before, uint64_t sends) const;
  // An answer came to a request last sent at `latest`: the agent is heard, and its time counts.
  static void noteAnswer(Operation& operation, Clock::time_point latest);
  std::vector<u_char> discoverEngine(Operation& operation);
  Pdu exchange(void* session, const netsnmp_pdu& request, Operation& operation, bool probe = false);
  long send(void* session, const netsnmp_pdu& request, Operation& operation);
  void waitForDatagram(void* session, Operation& operation, Clock::time_point until);
  void launch(void* session, Flight& flight, Operation& operation);
  // Waits until one or more of the flights is answered and returns those answers (by stream),
  // resending the others on their schedules; at the operation's bound throws its failure. The
  // flights answered leave `flights`.
  std::vector<std::pair<size_t, Pdu>> land(void* session, std::vector<Flight>& flights, Operation& operation);
  // A flight that will not be waited for any more.
  void abandon(std::vector<Flight>& flights, size_t stream);

  // stream.cpp
  Column columnFor(const std::vector<oid>& root, size_t limit) const;
  void walkColumns(std::vector<Column>& columns, std::vector<Scalar>& scalars, const StreamOptions& options);
  void stream(void* session, std::vector<Column>& columns, std::vector<Scalar>& scalars, Operation& operation,
              const StreamOptions& options);
  void reportRequests(const char* operation, const RequestCounter& before) const;
  // Reports an operation's requests when it ends, however it ends.
  struct RequestReport {
    const NetSnmpManager& manager;
    const char* operation;
    const RequestCounter before = manager.counter_;
    ~RequestReport() { manager.reportRequests(operation, before); }
  };

  // streams.cpp: the rest of a stream over a layout its answers showed, as several streams in
  // flight at once; false when it stays one (for now: one stream would not take long enough).
  bool splitStream(void* session, std::vector<Column>& columns, ColumnStream& first, Operation& operation,
                   const std::vector<uint32_t>& layout);

  const NetSnmpOptions options_;
  const ManagerSettings settings_;
  std::vector<Planned> plan_;
  std::vector<Scalar> scalars_;  // the plan's, answered by its first Walk
  StreamOptions planOptions_;
  std::optional<uint32_t> learntSize_;  // what the last planned stream's size ended at, when it learnt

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
