// The form's default SNMPMgr1: net-snmp. Apart, so that tests with a scripted manager need no net-snmp.
#include "poll/frmmain_poll.h"
#include "snmp/netsnmp_manager.h"

namespace quorvel::poll {

frmmain::frmmain() : frmmain([] { return snmp::makeNetSnmpManager(); }) {}

}  // namespace quorvel::poll
