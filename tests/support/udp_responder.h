// A scripted SNMP responder on loopback, for answers no real agent gives (bad OIDs, bad datagrams).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/files.h"

namespace quorvel::test {

using Oid = std::vector<uint32_t>;
Oid parseOid(const std::string& dotted);

namespace ber {
inline constexpr uint8_t Integer = 0x02, OctetString = 0x04, Null = 0x05, ObjectId = 0x06, Sequence = 0x30,
                         IpAddress = 0x40, Counter32 = 0x41, Gauge32 = 0x42, TimeTicks = 0x43, Counter64 = 0x46,
                         NoSuchObject = 0x80, NoSuchInstance = 0x81, EndOfMibView = 0x82;
inline constexpr uint8_t GetRequest = 0xA0, GetNextRequest = 0xA1, Response = 0xA2, GetBulkRequest = 0xA5;
std::string encode(uint8_t tag, const std::string& content);
std::string integer(int64_t value);  // content bytes only
std::string unsignedInteger(uint64_t value);
std::string oid(const Oid& oid);

// One TLV read off the front of `in` (which then starts after it); nullopt when malformed.
struct Tlv {
  uint8_t tag;
  std::string_view content;
};
std::optional<Tlv> read(std::string_view& in);
std::optional<int64_t> readInteger(std::string_view& in);
std::optional<Oid> readOid(std::string_view content);
}  // namespace ber

struct VarBind {
  Oid oid;
  uint8_t type = ber::Null;
  std::string content;  // the value's content bytes

  static VarBind integer(Oid oid, int64_t value) { return {std::move(oid), ber::Integer, ber::integer(value)}; }
  static VarBind octets(Oid oid, std::string value) { return {std::move(oid), ber::OctetString, std::move(value)}; }
  static VarBind of(Oid oid, uint8_t type, std::string content = {}) {
    return {std::move(oid), type, std::move(content)};
  }
};

struct SnmpRequest {
  int version = 0;  // 0 v1, 1 v2c
  std::string community;
  uint8_t pduType = 0;
  int32_t requestId = 0;
  int32_t nonRepeaters = 0;   // error status field of non-bulk requests
  int32_t maxRepetitions = 0; // error index field of non-bulk requests
  std::vector<Oid> oids;
};

// One datagram to send back. `raw` set: sent as it is; otherwise a Response PDU built from the
// fields, echoing the request's version, community and request id (plus requestIdOffset).
// `fromAnotherPort`: sent from another socket of the responder (same address, other port), as a
// forger next to the agent would.
struct SnmpReply {
  std::string raw;
  bool useRaw = false;
  bool fromAnotherPort = false;
  int32_t requestIdOffset = 0;
  int32_t errorStatus = 0;
  int32_t errorIndex = 0;
  std::vector<VarBind> varbinds;

  static SnmpReply bytes(std::string datagram) {
    SnmpReply r;
    r.raw = std::move(datagram);
    r.useRaw = true;
    return r;
  }
};

// An agent's objects in OID order, answered as an honest agent does: GetNext with the next
// object, GetBulk with the next object of each non-repeater and up to max-repetitions of the
// rest, endOfMibView past the last (in v1, noSuchName).
class MibTable {
 public:
  void add(VarBind object) { objects_[object.oid] = std::move(object); }
  void remove(const Oid& oid) { objects_.erase(oid); }
  SnmpReply answer(const SnmpRequest& request) const;

 private:
  std::map<Oid, VarBind> objects_;
};

// Answers each decodable SNMPv1/v2c request with the datagrams the script returns (none: no
// answer), on 127.0.0.1 or, with `ipv6`, on ::1. The raw form sees every datagram as it came
// (SNMPv3 ones included) and answers with the datagrams it returns.
class UdpResponder {
 public:
  using Script = std::function<std::vector<SnmpReply>(const SnmpRequest&)>;
  using RawScript = std::function<std::vector<SnmpReply>(const std::string& datagram)>;
  explicit UdpResponder(Script script, bool ipv6 = false);
  explicit UdpResponder(RawScript script, bool ipv6 = false);
  ~UdpResponder();
  UdpResponder(const UdpResponder&) = delete;
  UdpResponder& operator=(const UdpResponder&) = delete;

  uint16_t port() const { return port_; }
  // "127.0.0.1" or "::1".
  const char* address() const { return ipv6_ ? "::1" : "127.0.0.1"; }
  size_t requestsSeen() const { return seen_.load(); }
  std::vector<SnmpRequest> requests() const;
  // When each datagram that the script saw arrived.
  std::vector<std::chrono::steady_clock::time_point> arrivals() const;

 private:
  void start();
  void run();

  Script script_;
  RawScript rawScript_;
  bool ipv6_ = false;
  UniqueFd socket_;
  UniqueFd forger_;  // another port, for answers that do not come from the agent's
  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;
  uint16_t port_ = 0;
  std::atomic<size_t> seen_{0};
  mutable std::mutex mutex_;
  std::vector<SnmpRequest> requests_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  std::thread thread_;
};

}  // namespace quorvel::test
