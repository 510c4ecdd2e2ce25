// The form itself: it owns SNMPMgr1, made on first use. Apart from the poll, so that the dialog
// module can carry a form without the poll and its library-wide counters.
#include "common/failure.h"
#include "poll/frmmain_poll.h"

namespace quorvel::poll {

frmmain::frmmain(snmp::SnmpManagerFactory factory) : factory_(std::move(factory)) {}

frmmain::~frmmain() = default;

snmp::SnmpManager& frmmain::SNMPMgr1() {
  if (!manager_) {
    if (factory_) manager_ = factory_();
    if (!manager_) throw Failure::objectNotSet();
  }
  return *manager_;
}

}  // namespace quorvel::poll
