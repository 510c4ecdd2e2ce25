// snmp_DebugData: lists every interface of the switch in the window frmInterfaces.
#pragma once

#include <cstdint>

#include "common/text.h"
#include "poll/frmmain_poll.h"

namespace quorvel::dialog {

// Sets up the form's SNMPMgr1 as the poll does, walks the four interface columns, fills a
// fresh frmInterfaces and shows it modally; returns "" after the window was shown, or
// "ERR: " + description after a failed SNMPv3 discovery. Needs a Qt application object.
Text snmp_DebugData(poll::frmmain& form, const Text& strRemoteHost, const Text& strSNMPVersion,
                    const Text& strCommunityString, const Text& snmpUsername,
                    const Text& snmpPassword, int16_t snmpAuthentication,
                    int16_t snmpEncryption, const Text& snmpPrivPassword);

}  // namespace quorvel::dialog
