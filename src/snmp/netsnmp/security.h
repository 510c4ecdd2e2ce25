// SNMPv3 user-based security: the protocols behind the manager's numbers, and keys from passwords.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "snmp/netsnmp/engine.h"
#include "snmp/snmp_manager.h"

// clang-format off
#include <net-snmp/library/snmpusm.h>
// clang-format on

namespace quorvel::snmp::netsnmp {

// One of net-snmp's protocol OIDs.
struct ProtocolOid {
  oid* name;  // net-snmp's session takes it as non-const, and copies it
  size_t length;
};

// The hash behind an AuthenticationProtocol, or nullptr for a number no protocol has.
const ProtocolOid* authenticationHash(AuthenticationProtocol protocol);

// Whether an EncryptionAlgorithm names a privacy protocol of this engine (3DES does not: Debian's
// net-snmp has none).
bool knownPrivacy(EncryptionAlgorithm algorithm);

// The privacy protocol of a known EncryptionAlgorithm; 4 and 5 take Reeder's key extension when
// `reederSetting` (QUORVEL_SNMP_AES_KEY_EXTENSION's choice for the process), Blumenthal's else.
ProtocolOid privacyProtocol(EncryptionAlgorithm algorithm, bool reederSetting);

// Turning a password into a key hashes a megabyte; a check opens a session for its discovery
// and for every walk, so the last key of each kind is kept for the same password and hash.
class DerivedKey {
 public:
  DerivedKey() = default;
  ~DerivedKey() { wipe(); }
  DerivedKey(const DerivedKey&) = delete;
  DerivedKey& operator=(const DerivedKey&) = delete;

  // Copies the key for `password` under `hash` into `key`; `failure` names it when net-snmp
  // cannot make it.
  void derive(const oid* hash, size_t hashLength, const std::string& password, u_char* key, size_t* keyLength,
              const char* failure);

 private:
  void wipe();
  std::vector<oid> hash_;
  std::string password_;
  u_char key_[USM_AUTH_KU_LEN] = {};
  size_t length_ = 0;
};
static_assert(USM_AUTH_KU_LEN == USM_PRIV_KU_LEN);

}  // namespace quorvel::snmp::netsnmp
