// A net-snmp manager for the agent tests: its settings from the environment, as a check's are.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/environment.h"
#include "common/text.h"
#include "snmp/netsnmp_manager.h"

namespace quorvel::test {

// A manager for the agent on 127.0.0.1:port with that Timeout; the GetBulk size and the AES key
// extension as given, or their defaults.
inline std::unique_ptr<snmp::SnmpManager> managerOn(uint16_t port, const char* timeout = "5",
                                                    const char* maxRepetitions = nullptr,
                                                    const char* keyExtension = nullptr) {
  const auto given = [](const char* value) {
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  ScopedEnvironment env({{"QUORVEL_SNMP_PORT", std::to_string(port)},
                         {"QUORVEL_SNMP_TIMEOUT", timeout},
                         {"QUORVEL_SNMP_MAX_REPETITIONS", given(maxRepetitions)},
                         {"QUORVEL_SNMP_AES_KEY_EXTENSION", given(keyExtension)}});
  auto m = snmp::makeNetSnmpManager();
  m->setRemoteHost(u"127.0.0.1");
  m->setStoreWalkObjects(true);
  return m;
}

inline void useV3(snmp::SnmpManager& m, const std::string& user, const std::string& auth, const std::string& priv,
                  int authProtocol, int privAlgorithm) {
  m.setSNMPVersion(::quorvel::snmp::SnmpVersion{3});
  m.setUser(fromUtf8(user));
  m.setAuthenticationPassword(fromUtf8(auth));
  m.setEncryptionPassword(fromUtf8(priv));
  m.setAuthenticationProtocol(::quorvel::snmp::AuthenticationProtocol{authProtocol});
  m.setEncryptionAlgorithm(::quorvel::snmp::EncryptionAlgorithm{privAlgorithm});
}

}  // namespace quorvel::test
