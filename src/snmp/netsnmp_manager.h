// The SNMP manager behind SNMPMgr1 in production, and behind check_quorvel: net-snmp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/text.h"
#include "snmp/snmp_manager.h"

namespace quorvel::snmp {

// The manager's stored settings.
struct ManagerSettings {
  int32_t port = 161;           // RemotePort
  int32_t timeout = 60;         // Timeout, seconds per operation
  int32_t maxRepetitions = 25;  // GetBulk size; 0 walks by GetNext
  bool repetitionsFixed = false;  // QUORVEL_SNMP_MAX_REPETITIONS set: no stream learns another size
  bool reederKeyExtension = true;  // AES192/AES256 ("ENP" 4 and 5): Reeder's key extension, else Blumenthal's
  Text defaultCommunity = u"public";
  std::string requestReport;    // a file each operation appends its request count to; none when empty
};

// The stored settings as the QUORVEL_SNMP_* variables (and QUORVEL_DEFAULT_COMMUNITY) change them;
// without `portAndTimeout` QUORVEL_SNMP_PORT and QUORVEL_SNMP_TIMEOUT are not read (a caller with
// options of its own for them). A malformed value fails with MalformedSetting (1040), naming the
// variable and its value, and is never replaced by the default.
ManagerSettings managerSettingsFromEnvironment(bool portAndTimeout = true);

struct NetSnmpOptions {
  // Planned columns come in one stream of requests; off, every Walk walks its column alone
  // (the comparison tests walk both ways).
  bool streams = true;
  // The settings; none: managerSettingsFromEnvironment() when the manager is made.
  std::optional<ManagerSettings> settings = std::nullopt;
  // No operation waits past it, whatever its own bound: a check's whole time.
  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
  // A learning stream over a layout splits when one stream would take more than this share of
  // the time left; 0 splits wherever the layout allows (the comparison tests).
  double parallelShare = 0.5;
};

// A manager with the stored settings (RemotePort 161, Timeout 60, WalkLimit 0, LocalPort 0,
// StoreWalkObjects true, SNMPVersion 2), or those of the options. Throws what
// managerSettingsFromEnvironment throws.
std::unique_ptr<SnmpManager> makeNetSnmpManager(NetSnmpOptions options = {});

// Sets net-snmp up for this process, once (the first manager does it too). It reads no file and
// leaves the process's locale alone.
void setUpNetSnmp();

}  // namespace quorvel::snmp
