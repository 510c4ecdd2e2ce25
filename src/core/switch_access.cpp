// Setting the manager up for a switch.
#include "core/switch_access.h"

namespace quorvel::core {

// Copies the access settings into the manager, then turns on the storing of walked objects that
// table reads use. For v3 the user, passwords and algorithms are set before Discover, whose
// failure leaves storing untouched.
void setUpManager(snmp::SnmpManager& m, const SwitchAccess& a) {
  m.setRemoteHost(a.host);
  m.setCommunity(a.community);
  m.setSNMPVersion(a.version);
  if (a.version == snmp::SnmpVersion::V3) {
    m.setUser(a.user);
    m.setAuthenticationPassword(a.authPassword);
    m.setEncryptionPassword(a.privPassword);
    m.setAuthenticationProtocol(a.authProtocol);
    m.setEncryptionAlgorithm(a.privAlgorithm);
    m.Discover();
  }
  m.setStoreWalkObjects(true);
}

const char* versionName(snmp::SnmpVersion version) {
  switch (version) {
    case snmp::SnmpVersion::V1: return "v1";
    case snmp::SnmpVersion::V3: return "v3";
    case snmp::SnmpVersion::V2c: break;
  }
  return "v2c";
}

}  // namespace quorvel::core
