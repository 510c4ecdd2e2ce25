// The poll as it was before it became an adapter over the core, kept to compare the adapter with:
// snmp_getData, strStatusName and the manager it owns, under a name of their own.
#pragma once

#include <cstdint>
#include <memory>

#include "common/text.h"
#include "snmp/snmp_manager.h"

namespace quorvel::legacy {

class LegacyPoll {
 public:
  explicit LegacyPoll(snmp::SnmpManagerFactory factory);
  ~LegacyPoll();
  LegacyPoll(const LegacyPoll&) = delete;
  LegacyPoll& operator=(const LegacyPoll&) = delete;

  // One poll of a switch: returns the change report, "ERR: ..." after a failed SNMPv3
  // discovery, or the error report "ERR  n (description) at line  label ...". Writes
  // strNewStatus only on success. Never throws.
  Text snmp_getData(const Text& strRemoteHost, const Text& strSNMPVersion,
                    const Text& strCommunityString, const Text& snmpUsername,
                    const Text& snmpPassword, int16_t snmpAuthentication,
                    int16_t snmpEncryption, const Text& snmpPrivPassword,
                    const Text& strPTypes, const Text& strRange,
                    const Text& strPreviousStatus, Text& strNewStatus, bool bDebug);

  // The same with the interface of each position ("@@PIDX", in runs): the previous list's, and
  // this poll's, written only on success. When both are there and differ, interfaces are
  // compared with their own remembered status wherever they stand now, and one that vanished
  // or appeared has a line of its own (comparedByInterface).
  Text snmp_getData(const Text& strRemoteHost, const Text& strSNMPVersion,
                    const Text& strCommunityString, const Text& snmpUsername,
                    const Text& snmpPassword, int16_t snmpAuthentication,
                    int16_t snmpEncryption, const Text& snmpPrivPassword,
                    const Text& strPTypes, const Text& strRange,
                    const Text& strPreviousStatus, Text& strNewStatus, bool bDebug,
                    const Text& strPreviousIndexes, Text& strNewIndexes);

  Text strStatusName(int16_t intStatus) const;

  // Made on first use with its stored settings; lives as long as the form.
  snmp::SnmpManager& SNMPMgr1();

  // Whether the last snmp_getData failed (a failed SNMPv3 discovery or the error report).
  // Its caller asks this, never the text: an ifDescr may read like a failure text.
  bool pollFailed = false;

  // Whether the last successful snmp_getData compared interface by interface: then the check's
  // outcome is whether its report is empty, not whether the two status lists are equal.
  bool comparedByInterface = false;

  // Form members that outlive a call.
  Text strTypeFilter;
  Text strKnownStatus;
  Text strKnownIndexes;
  Text strCurrentStatus;
  Text strChangeReport;

 private:
  class Poll;  // one call of snmp_getData

  snmp::SnmpManagerFactory factory_;
  std::unique_ptr<snmp::SnmpManager> manager_;
};

}  // namespace quorvel::legacy
