// The SNMP manager surface the poll and the listing are written against, and the stream of
// columns the core reads a table with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/failure.h"
#include "common/text.h"

namespace quorvel::snmp {

// Requests on the wire, for benchmarks and tests.
struct RequestCounter {
  uint64_t requests = 0;         // first transmissions
  uint64_t retransmissions = 0;  // resends within one request's time-out
  uint64_t answers = 0;          // datagrams that came from the agent
  uint64_t mostInFlight = 0;     // the most requests waiting for their answers at once
};

// The numbers SNMPVersion, AuthenticationProtocol and EncryptionAlgorithm take. A put passes any
// number on (the poll passes what the parameter string holds, unchecked); the manager refuses an
// unknown one when a request needs it.
enum class SnmpVersion : int32_t { V1 = 1, V2c = 2, V3 = 3 };
enum class AuthenticationProtocol : int32_t {
  HmacMd5 = 1,
  HmacSha = 2,
  HmacSha224 = 3,  // RFC 7860's, with HMAC-SHA-2
  HmacSha256 = 4,
  HmacSha384 = 5,
  HmacSha512 = 6,
};
enum class EncryptionAlgorithm : int32_t {
  Des = 1,
  Aes = 2,
  TripleDes = 3,
  Aes192 = 4,  // with QUORVEL_SNMP_AES_KEY_EXTENSION's key extension
  Aes256 = 5,
  Aes192Blumenthal = 6,
  Aes256Blumenthal = 7,
  Aes192Reeder = 8,
  Aes256Reeder = 9,
};

// The type of a value as the agent sent it; Unknown where only its text is known.
enum class ValueType : uint8_t {
  Unknown,
  Integer,
  Gauge,  // Gauge32, Unsigned32
  Counter32,
  Counter64,
  TimeTicks,
  OctetString,
  ObjectId,
  IpAddress,
  Null,
  Other,
};

// One object of a walk: its dotted OID, its value as ObjValue gives it, and its type.
struct WalkObject {
  Text id;
  Text value;
  ValueType type = ValueType::Unknown;
};

// What ObjCount counts: a Walk of the kit's surface holds at most this many objects.
inline constexpr size_t kObjCountLimit = 32767;

// Columns planned for one stream of requests, with scalars asked once with its first request (as
// GetBulk's non-repeaters: each is answered by the object that follows it) and the most objects a
// column may hold (0: no limit of the caller's; the kit's Walk counts to kObjCountLimit).
struct StreamPlan {
  std::vector<Text> columns;
  std::vector<Text> scalars;
  size_t objectLimit = 0;
  // Set: the stream learns its request size from the agent's answers, starting here (where the
  // last check ended); a size fixed by the manager's setting stays fixed. None: the setting's.
  std::optional<uint32_t> learnFrom = std::nullopt;
  // The instances the caller expects the columns to hold, ascending (the last check's). Where the
  // first answer shows them, a learning stream may fetch the rest as several streams at once.
  std::vector<uint32_t> layout = {};
  // Without a layout: the scalar that counts the rows (ifNumber). Where the first answer's rows
  // are instances at even steps, the layout is taken to go on so for that many rows.
  std::optional<size_t> rowCount = std::nullopt;
};

// The objects of the last Walk, and the first one the manager would not hand out (a scripted
// manager's fault; net-snmp's never refuses): its count, an object's OID, or an object's value.
struct WalkedObjects {
  struct Refusal {
    enum What { Count, Id, Value } what;
    size_t object;
    Failure failure;
  };
  // Every object, but for a refused count or OID only those before it; after a refused value the
  // values from that object on are empty.
  std::vector<WalkObject> objects;
  std::optional<Refusal> refused;
};

// Property puts, methods and gets under the names of the kit the behaviour was written for.
// Every failure is thrown as quorvel::Failure with the manager's own number (manager_failures.h).
class SnmpManager {
 public:
  virtual ~SnmpManager() = default;

  virtual void setRemoteHost(const Text& host) = 0;
  virtual void setCommunity(const Text& community) = 0;
  virtual void setSNMPVersion(SnmpVersion version) = 0;
  virtual void setUser(const Text& user) = 0;
  virtual void setAuthenticationPassword(const Text& password) = 0;
  virtual void setEncryptionPassword(const Text& password) = 0;
  virtual void setAuthenticationProtocol(AuthenticationProtocol protocol) = 0;
  virtual void setEncryptionAlgorithm(EncryptionAlgorithm algorithm) = 0;
  virtual void setStoreWalkObjects(bool store) = 0;

  virtual void Discover() = 0;
  // The columns the caller is about to walk, in the order it will walk them. The manager may
  // fetch them together, one binding per column in each request, and hand each later Walk of
  // one of them its column from memory: the objects, or the failure, that a walk of its own
  // would have met. A Walk of any other OID, a Discover or a put of a setting (StoreWalkObjects
  // aside) forgets the plan; a column is handed out once, and walked afresh when asked again.
  virtual void planWalks(const std::vector<Text>& columns) = 0;
  virtual void Walk(const Text& oid) = 0;
  virtual int16_t ObjCount() const = 0;
  virtual Text ObjValue(int32_t index) const = 0;
  // The dotted OID of that object ("1.3.6.1.2.1.2.2.1.8.5"), refused out of range as ObjValue is.
  virtual Text ObjId(int32_t index) const = 0;

  // planWalks with the plan's scalars and limit; a manager that has neither plans the columns.
  virtual void planStream(const StreamPlan& plan) { planWalks(plan.columns); }
  // The answer to the plan's scalar k, once its first Walk is made; none when there is none.
  virtual std::optional<WalkObject> plannedScalar(size_t) const { return std::nullopt; }
  // The request size the last planned stream ended with, once its first Walk is made, when it
  // learnt one (the size the next stream of the same columns starts with).
  virtual std::optional<uint32_t> learntRequestSize() const { return std::nullopt; }
  // The last Walk's objects, whatever their number; read through ObjCount, ObjId and ObjValue
  // where the manager knows no better (the types are then unknown).
  virtual WalkedObjects walkedObjects() const;

  // Stored settings, never set by the program.
  virtual int32_t RemotePort() const = 0;
  virtual int32_t Timeout() const = 0;
  virtual int32_t WalkLimit() const = 0;
  virtual int32_t LocalPort() const = 0;

  virtual RequestCounter requestCounter() const = 0;
};

using SnmpManagerFactory = std::function<std::unique_ptr<SnmpManager>()>;

}  // namespace quorvel::snmp
