// The SNMP manager behind SNMPMgr1 in production: net-snmp, with the stored settings.
#pragma once

#include <memory>

#include "snmp/snmp_manager.h"

namespace quorvel::snmp {

// A manager with the stored settings (RemotePort 161, Timeout 60, WalkLimit 0, LocalPort 0,
// StoreWalkObjects true, SNMPVersion 2), overridden by the QUORVEL_SNMP_* environment variables.
std::unique_ptr<SnmpManager> makeNetSnmpManager();

}  // namespace quorvel::snmp
