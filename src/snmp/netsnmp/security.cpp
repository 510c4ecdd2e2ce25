// The SNMPv3 protocol tables and the derived keys.
#include "snmp/netsnmp/security.h"

#include <algorithm>
#include <cstring>

// clang-format off
#include <net-snmp/library/keytools.h>
#include <net-snmp/library/transform_oids.h>
// clang-format on

#include "snmp/manager_failures.h"

namespace quorvel::snmp::netsnmp {
namespace {

#define QUORVEL_PROTOCOL_OID(name) ProtocolOid{name, OID_LENGTH(name)}

// The hash behind each AuthenticationProtocol: 1 and 2 are RFC 3414's, 3 to 6 RFC 7860's.
struct Authentication {
  AuthenticationProtocol protocol;
  ProtocolOid hash;
};
const Authentication kAuthenticationProtocols[] = {
    {AuthenticationProtocol::HmacMd5, QUORVEL_PROTOCOL_OID(usmHMACMD5AuthProtocol)},
    {AuthenticationProtocol::HmacSha, QUORVEL_PROTOCOL_OID(usmHMACSHA1AuthProtocol)},
    {AuthenticationProtocol::HmacSha224, QUORVEL_PROTOCOL_OID(usmHMAC128SHA224AuthProtocol)},
    {AuthenticationProtocol::HmacSha256, QUORVEL_PROTOCOL_OID(usmHMAC192SHA256AuthProtocol)},
    {AuthenticationProtocol::HmacSha384, QUORVEL_PROTOCOL_OID(usmHMAC256SHA384AuthProtocol)},
    {AuthenticationProtocol::HmacSha512, QUORVEL_PROTOCOL_OID(usmHMAC384SHA512AuthProtocol)},
};

// Where the hash is shorter than an AES192/AES256 key, the two drafts extend it differently and
// switches follow one or the other; net-snmp names Reeder's extension AES192C/AES256C (Cisco's).
enum class KeyExtension {
  NotNeeded,  // DES and AES-128: no hash is shorter than their keys
  Setting,    // QUORVEL_SNMP_AES_KEY_EXTENSION, for the whole process
  Blumenthal,
  Reeder,
};

// The privacy protocol behind each EncryptionAlgorithm. 3DES is missing on purpose.
struct Privacy {
  EncryptionAlgorithm algorithm;
  KeyExtension extension;
  ProtocolOid blumenthal;  // the protocol with Blumenthal's extension, or the only one
  ProtocolOid reeder;      // the protocol with Reeder's extension, or the only one
};
using EA = EncryptionAlgorithm;
const Privacy kPrivacyProtocols[] = {
    {EA::Des, KeyExtension::NotNeeded, QUORVEL_PROTOCOL_OID(usmDESPrivProtocol), QUORVEL_PROTOCOL_OID(usmDESPrivProtocol)},
    {EA::Aes, KeyExtension::NotNeeded, QUORVEL_PROTOCOL_OID(usmAESPrivProtocol), QUORVEL_PROTOCOL_OID(usmAESPrivProtocol)},
    {EA::Aes192, KeyExtension::Setting, QUORVEL_PROTOCOL_OID(usmAES192PrivProtocol),
     QUORVEL_PROTOCOL_OID(usmAES192CiscoPrivProtocol)},
    {EA::Aes256, KeyExtension::Setting, QUORVEL_PROTOCOL_OID(usmAES256PrivProtocol),
     QUORVEL_PROTOCOL_OID(usmAES256CiscoPrivProtocol)},
    {EA::Aes192Blumenthal, KeyExtension::Blumenthal, QUORVEL_PROTOCOL_OID(usmAES192PrivProtocol),
     QUORVEL_PROTOCOL_OID(usmAES192CiscoPrivProtocol)},
    {EA::Aes256Blumenthal, KeyExtension::Blumenthal, QUORVEL_PROTOCOL_OID(usmAES256PrivProtocol),
     QUORVEL_PROTOCOL_OID(usmAES256CiscoPrivProtocol)},
    {EA::Aes192Reeder, KeyExtension::Reeder, QUORVEL_PROTOCOL_OID(usmAES192PrivProtocol),
     QUORVEL_PROTOCOL_OID(usmAES192CiscoPrivProtocol)},
    {EA::Aes256Reeder, KeyExtension::Reeder, QUORVEL_PROTOCOL_OID(usmAES256PrivProtocol),
     QUORVEL_PROTOCOL_OID(usmAES256CiscoPrivProtocol)},
};
#undef QUORVEL_PROTOCOL_OID

const Privacy* privacy(EncryptionAlgorithm algorithm) {
  for (const auto& p : kPrivacyProtocols)
    if (p.algorithm == algorithm) return &p;
  return nullptr;
}

}  // namespace

const ProtocolOid* authenticationHash(AuthenticationProtocol protocol) {
  for (const auto& a : kAuthenticationProtocols)
    if (a.protocol == protocol) return &a.hash;
  return nullptr;
}

bool knownPrivacy(EncryptionAlgorithm algorithm) { return privacy(algorithm) != nullptr; }

ProtocolOid privacyProtocol(EncryptionAlgorithm algorithm, bool reederSetting) {
  const Privacy& p = *privacy(algorithm);
  switch (p.extension) {
    case KeyExtension::Setting:
      return reederSetting ? p.reeder : p.blumenthal;
    case KeyExtension::Reeder:
      return p.reeder;
    case KeyExtension::NotNeeded:
    case KeyExtension::Blumenthal:
      break;
  }
  return p.blumenthal;
}

void DerivedKey::derive(const oid* hash, size_t hashLength, const std::string& password, u_char* key,
                        size_t* keyLength, const char* failure) {
  const bool same =
      length_ > 0 && password == password_ && std::equal(hash, hash + hashLength, hash_.begin(), hash_.end());
  if (!same) {
    wipe();
    size_t length = sizeof key_;
    if (generate_Ku(hash, static_cast<u_int>(hashLength), reinterpret_cast<const u_char*>(password.data()),
                    password.size(), key_, &length) != SNMPERR_SUCCESS)
      throw managerFailure(manager_failure::EngineFailure, failure);
    hash_.assign(hash, hash + hashLength);
    password_ = password;
    length_ = length;
  }
  std::memcpy(key, key_, length_);
  *keyLength = length_;
}

void DerivedKey::wipe() {
  std::fill(password_.begin(), password_.end(), '\0');
  password_.clear();
  std::memset(key_, 0, sizeof key_);
  length_ = 0;
}

}  // namespace quorvel::snmp::netsnmp
