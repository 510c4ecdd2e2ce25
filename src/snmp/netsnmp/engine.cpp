// net-snmp's process-wide set-up, once per process, and the RAII holders of its handles.
#include "snmp/netsnmp/engine.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace quorvel::snmp::netsnmp {
namespace {

// Marks, inside net-snmp, that this library has set it up in this process.
constexpr const char* kLogHandlerToken = "quorvel";
// The application type net-snmp files its SNMPv3 tokens under; nothing of it is ever read.
constexpr const char* kApplicationType = "quorvel";

// net-snmp's set-up allocates for the life of its library and has no way back: were it unloaded
// with this library and loaded again with the next load, each load would set it up anew and lose
// the last one's memory. So it stays loaded once this library has used it, and is set up once per
// process, whatever number of times this library is loaded.
void keepNetSnmpLoaded() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&snmp_sess_init), &info) != 0 && info.dli_fname != nullptr)
    (void)::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

std::mutex& engineMutex() {
  static std::mutex mutex;
  return mutex;
}

// init_snmp is not called: a manager needs none of what it adds to a session's own set-up (the
// config files, MIB modules, persistent files, certificates, the host's locale from the
// environment), and it cost a check process well over a millisecond. What SNMPv3 needs of it
// comes with the first SNMPv3 session (initialiseUserSecurity).
void initialiseNetSnmp() {
  static std::once_flag once;
  std::call_once(once, [] {
    keepNetSnmpLoaded();
    if (netsnmp_find_loghandler(kLogHandlerToken) != nullptr) return;  // set up by an earlier load
    // Should anything in the host call init_snmp after all, the host's snmp.conf, persistent
    // files and MIB files still have no say in what a check sends.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 1);
    // Numeric OIDs only: no MIB directory is read (no module is found, and none is needed).
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, "/dev/null/quorvel");
    // A manager keeps nothing on disk; a directory that cannot be made (even by root) keeps
    // net-snmp from creating its certificate index under the host's /var/lib/snmp.
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, "/dev/null/quorvel");
    // net-snmp's log lines (which would otherwise land on the host's stderr) go nowhere.
    snmp_disable_log();
    if (netsnmp_log_handler* handler = netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG))
      handler->token = ::strdup(kLogHandlerToken);  // net-snmp's to free, and it outlives this library
    // The part every session needs: the transports, and random first request and message ids.
    netsnmp_session unused;
    snmp_sess_init(&unused);
  });
}

// What USM needs of init_snmp, and no more: the security models, this engine's id and time, the
// random salts of the privacy protocols and the user without a name that the discovery's report
// is taken in with. The certificate store it also calls up was never made, so nothing is read.
void initialiseUserSecurity() {
  initialiseNetSnmp();
  static std::once_flag once;
  std::call_once(once, [] {
    if (find_sec_mod(USM_SEC_MODEL_NUMBER) != nullptr) return;  // set up already in this process
    // USM files its tokens under the application's type, which init_snmp would have set.
    if (netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE) == nullptr)
      netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE, kApplicationType);
    init_snmpv3(kApplicationType);
    snmp_call_callbacks(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_PREMIB_READ_CONFIG, nullptr);
    snmp_call_callbacks(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_READ_CONFIG, nullptr);
  });
}

LargeFdSet::LargeFdSet(int fd) {
  netsnmp_large_fd_set_init(&set_, std::max(fd + 1, FD_SETSIZE));
  NETSNMP_LARGE_FD_ZERO(&set_);
}

}  // namespace quorvel::snmp::netsnmp
