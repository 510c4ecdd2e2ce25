// SNMPv3 messages for test agents and relays: reading a request's header, rewriting a message,
// and building reports, authenticated as an agent's engine would (RFC 3412, RFC 3414).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "udp_responder.h"

namespace quorvel::test::v3 {

inline constexpr uint8_t kAuthFlag = 0x01, kPrivFlag = 0x02, kReportableFlag = 0x04;
inline constexpr uint8_t kReportPdu = 0xA8;

// One message: the header, the user-based security parameters and the scoped PDU as it stands in
// the message (its encoded SEQUENCE, or with privacy the content of the encrypted OCTET STRING).
struct Message {
  int64_t msgId = 0;
  int64_t maxSize = 65507;
  uint8_t flags = 0;
  int64_t securityModel = 3;
  std::string engineId;
  int64_t boots = 0;
  int64_t time = 0;
  std::string user;
  std::string authParameters;
  std::string privParameters;
  std::string scopedPdu;
};

// nullopt for anything but a well-formed SNMPv3 message with user-based security.
std::optional<Message> parse(std::string_view datagram);
// The message as it is, authentication parameters included.
std::string encode(const Message& message);

// RFC 3414 A.2: the password's key localized to the engine. `sha`: HMAC-SHA-96, else HMAC-MD5-96.
std::string localizedKey(bool sha, std::string_view password, std::string_view engineId);
// The message with its digest (12 bytes) computed over it with the localized key.
std::string encodeAuthenticated(Message message, bool sha, std::string_view key);

// A plaintext scoped PDU.
std::string scopedPdu(std::string_view contextEngineId, std::string_view pdu);
// The request id of a plaintext scoped PDU's PDU.
std::optional<int32_t> requestIdOf(std::string_view scopedPdu);
// A report PDU with one counter binding (usmStats..., RFC 3414 section 5).
std::string reportPdu(int32_t requestId, const Oid& counter, uint32_t value);

// The usmStats counters whose reports a USM engine sends.
inline const Oid kUnknownEngineIds{1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0};
inline const Oid kNotInTimeWindows{1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0};

}  // namespace quorvel::test::v3
