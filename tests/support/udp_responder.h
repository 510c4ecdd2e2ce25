// A scripted SNMPv1/v2c responder on loopback, for answers no real agent gives (bad OIDs, bad datagrams).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
struct SnmpReply {
  std::string raw;
  bool useRaw = false;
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

// Answers each decodable request with the datagrams the script returns (none: no answer).
class UdpResponder {
 public:
  using Script = std::function<std::vector<SnmpReply>(const SnmpRequest&)>;
  explicit UdpResponder(Script script);
  ~UdpResponder();
  UdpResponder(const UdpResponder&) = delete;
  UdpResponder& operator=(const UdpResponder&) = delete;

  uint16_t port() const { return port_; }
  size_t requestsSeen() const { return seen_.load(); }
  std::vector<SnmpRequest> requests() const;

 private:
  void run();

  Script script_;
  int socket_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<size_t> seen_{0};
  mutable std::mutex mutex_;
  std::vector<SnmpRequest> requests_;
  std::thread thread_;
};

}  // namespace quorvel::test
