// net-snmp's process-wide set-up and the RAII holders of its handles, for the manager's sources.
#pragma once

#include <memory>
#include <mutex>

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>
// clang-format on

namespace quorvel::snmp::netsnmp {

// net-snmp keeps process-wide state (the USM user list, engine time cache, log handlers): it is
// initialised once and every operation on it runs under this lock, one at a time.
std::mutex& engineMutex();

// Sets net-snmp up for this process, once, however often this library is loaded: enough for
// SNMPv1 and SNMPv2c sessions.
void initialiseNetSnmp();

// Adds SNMPv3's user-based security, once; before the first SNMPv3 session, under engineMutex.
void initialiseUserSecurity();

struct PduDeleter {
  void operator()(netsnmp_pdu* pdu) const noexcept {
    if (pdu) snmp_free_pdu(pdu);
  }
};
using Pdu = std::unique_ptr<netsnmp_pdu, PduDeleter>;

class LargeFdSet {
 public:
  explicit LargeFdSet(int fd);
  ~LargeFdSet() { netsnmp_large_fd_set_cleanup(&set_); }
  LargeFdSet(const LargeFdSet&) = delete;
  LargeFdSet& operator=(const LargeFdSet&) = delete;
  netsnmp_large_fd_set* get() { return &set_; }

 private:
  netsnmp_large_fd_set set_{};
};

}  // namespace quorvel::snmp::netsnmp
