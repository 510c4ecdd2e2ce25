// The SNMP manager surface the poll and the listing are written against.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/failure.h"
#include "common/text.h"

namespace quorvel::snmp {

// Requests on the wire, for benchmarks and tests.
struct RequestCounter {
  uint64_t requests = 0;         // first transmissions
  uint64_t retransmissions = 0;  // resends within one request's time-out
};

// Property puts, methods and gets under the names of the kit the behaviour was written for.
// Every failure is thrown as quorvel::Failure with the manager's own number (see netsnmp_manager.h).
class SnmpManager {
 public:
  virtual ~SnmpManager() = default;

  virtual void setRemoteHost(const Text& host) = 0;
  virtual void setCommunity(const Text& community) = 0;
  virtual void setSNMPVersion(int32_t version) = 0;  // 1 v1, 2 v2c, 3 v3
  virtual void setUser(const Text& user) = 0;
  virtual void setAuthenticationPassword(const Text& password) = 0;
  virtual void setEncryptionPassword(const Text& password) = 0;
  // 1 HMAC-MD5-96, 2 HMAC-SHA-96, 3 HMAC-SHA-224-128, 4 HMAC-SHA-256-192, 5 HMAC-SHA-384-256,
  // 6 HMAC-SHA-512-384
  virtual void setAuthenticationProtocol(int32_t protocol) = 0;
  // 1 DES, 2 AES, 3 3DES, 4 AES192, 5 AES256 (4 and 5 with QUORVEL_SNMP_AES_KEY_EXTENSION's key
  // extension), 6 AES192 and 7 AES256 with Blumenthal's, 8 AES192 and 9 AES256 with Reeder's
  virtual void setEncryptionAlgorithm(int32_t algorithm) = 0;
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

  // Stored settings, never set by the program.
  virtual int32_t RemotePort() const = 0;
  virtual int32_t Timeout() const = 0;
  virtual int32_t WalkLimit() const = 0;
  virtual int32_t LocalPort() const = 0;

  virtual RequestCounter requestCounter() const = 0;
};

using SnmpManagerFactory = std::function<std::unique_ptr<SnmpManager>()>;

}  // namespace quorvel::snmp
