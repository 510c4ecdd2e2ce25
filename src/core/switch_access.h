// How to reach one switch over SNMP, and the manager set up for it.
#pragma once

#include "common/text.h"
#include "snmp/snmp_manager.h"

namespace quorvel::core {

struct SwitchAccess {
  Text host;
  snmp::SnmpVersion version = snmp::SnmpVersion::V2c;
  Text community;
  Text user;
  Text authPassword;  // none: noAuthNoPriv
  snmp::AuthenticationProtocol authProtocol = snmp::AuthenticationProtocol::HmacMd5;
  Text privPassword;  // none: no privacy
  snmp::EncryptionAlgorithm privAlgorithm = snmp::EncryptionAlgorithm::Des;
};

// The manager's puts for the switch, and for SNMPv3 its engine's discovery; throws the manager's
// failure.
void setUpManager(snmp::SnmpManager& manager, const SwitchAccess& access);

// "v1", "v2c" or "v3", as check_snmp names the versions.
const char* versionName(snmp::SnmpVersion version);

}  // namespace quorvel::core
