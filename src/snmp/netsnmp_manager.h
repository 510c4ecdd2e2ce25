// The SNMP manager behind SNMPMgr1 in production: net-snmp, with the stored settings.
#pragma once

#include <memory>

#include "snmp/snmp_manager.h"

namespace quorvel::snmp {

struct NetSnmpOptions {
  // Planned columns come in one stream of requests; off, every Walk walks its column alone
  // (the comparison tests walk both ways).
  bool streams = true;
};

// A manager with the stored settings (RemotePort 161, Timeout 60, WalkLimit 0, LocalPort 0,
// StoreWalkObjects true, SNMPVersion 2), overridden by the QUORVEL_SNMP_* environment variables.
std::unique_ptr<SnmpManager> makeNetSnmpManager(NetSnmpOptions options = {});

// Sets net-snmp up for this process, once (the first manager does it too). Its set-up touches the
// process's locale, which no other thread may do at the same time: code that sets the locale
// itself calls this first.
void setUpNetSnmp();

}  // namespace quorvel::snmp
