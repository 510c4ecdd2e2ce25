// frmmain's SNMP half: the port poll (snmp_getData, strStatusName) and the manager SNMPMgr1 it owns.
#pragma once

#include <cstdint>
#include <memory>

#include "common/text.h"
#include "snmp/snmp_manager.h"

namespace quorvel::poll {

class frmmain {
 public:
  // The default factory makes the net-snmp manager with its stored settings.
  frmmain();
  explicit frmmain(snmp::SnmpManagerFactory factory);
  ~frmmain();
  frmmain(const frmmain&) = delete;
  frmmain& operator=(const frmmain&) = delete;

  // One poll of a switch: returns the change report, "ERR: ..." after a failed SNMPv3
  // discovery, or the error report "ERR  n (description) at line  label ...". Writes
  // strNewStatus only on success. Never throws.
  Text snmp_getData(const Text& strRemoteHost, const Text& strSNMPVersion,
                    const Text& strCommunityString, const Text& snmpUsername,
                    const Text& snmpPassword, int16_t snmpAuthentication,
                    int16_t snmpEncryption, const Text& snmpPrivPassword,
                    const Text& strPTypes, const Text& strRange,
                    const Text& strPreviousStatus, Text& strNewStatus, bool bDebug);

  Text strStatusName(int16_t intStatus) const;

  // Made on first use with its stored settings; lives as long as the form.
  snmp::SnmpManager& SNMPMgr1();

  // Whether the last snmp_getData failed (a failed SNMPv3 discovery or the error report).
  // Its caller asks this, never the text: an ifDescr may read like a failure text.
  bool pollFailed = false;

  // Form members that outlive a call.
  Text strTypeFilter;
  Text strKnownStatus;
  Text strCurrentStatus;
  Text strChangeReport;

 private:
  class Poll;  // one call of snmp_getData

  snmp::SnmpManagerFactory factory_;
  std::unique_ptr<snmp::SnmpManager> manager_;
};

}  // namespace quorvel::poll
