// snmp_DebugData: lists every interface of the switch in the window frmInterfaces.
#pragma once

#include <cstdint>
#include <functional>

#include "common/text.h"
#include "poll/frmmain_poll.h"

namespace quorvel::dialog {

// Runs `work` with the form to itself: no check of the form's object runs meanwhile. Empty:
// the work runs as it is (a form of no object's, as in tests).
using FormTurn = std::function<void(const std::function<void()>& work)>;

// Sets up the form's SNMPMgr1 as the poll does, walks the four interface columns, fills a
// fresh frmInterfaces and shows it modally; returns "" after the window was shown, or
// "ERR: " + description after a failed SNMPv3 discovery. Needs a Qt application object.
// The walks run in `withForm`; the window waits for the user outside it.
Text snmp_DebugData(poll::frmmain& form, const Text& strRemoteHost, const Text& strSNMPVersion,
                    const Text& strCommunityString, const Text& snmpUsername,
                    const Text& snmpPassword, int16_t snmpAuthentication,
                    int16_t snmpEncryption, const Text& snmpPrivPassword,
                    const FormTurn& withForm = {});

}  // namespace quorvel::dialog
