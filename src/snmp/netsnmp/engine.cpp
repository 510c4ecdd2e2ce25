// net-snmp's process-wide set-up, once per process, and the RAII holders of its handles.
#include "snmp/netsnmp/engine.h"

#include <dlfcn.h>

#include <algorithm>
#include <clocale>
#include <cstring>

#include "common/process_locale.h"

namespace quorvel::snmp::netsnmp {
namespace {

// Marks, inside net-snmp, that this library has set it up in this process.
constexpr const char* kLogHandlerToken = "quorvel";

// net-snmp's initialisation allocates for the life of its library and has no way back: were it
// unloaded with this library and loaded again with the next load, each load would initialise it
// anew and lose the last one's memory. So it stays loaded once this library has used it, and is
// set up once per process, whatever number of times this library is loaded.
void keepNetSnmpLoaded() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&init_snmp), &info) != 0 && info.dli_fname != nullptr)
    (void)::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

std::mutex& engineMutex() {
  static std::mutex mutex;
  return mutex;
}

void initialiseNetSnmp() {
  static std::once_flag once;
  std::call_once(once, [] {
    keepNetSnmpLoaded();
    if (netsnmp_find_loghandler(kLogHandlerToken) != nullptr) return;  // set up by an earlier load
    // The host's snmp.conf, persistent files and MIB files have no say in what a check sends,
    // and net-snmp's log lines (which would otherwise land on the host's stderr) go nowhere.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 1);
    // Numeric OIDs only: no MIB directory is read (no module is found, and none is needed).
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, "/dev/null/quorvel");
    // A manager keeps nothing on disk; a directory that cannot be made (even by root) keeps
    // net-snmp from creating its certificate index under the host's /var/lib/snmp.
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, "/dev/null/quorvel");
    snmp_disable_log();
    if (netsnmp_log_handler* handler = netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG))
      handler->token = ::strdup(kLogHandlerToken);  // net-snmp's to free, and it outlives this library
    // net-snmp sets LC_CTYPE from the environment as it starts (every conversion here is
    // net-snmp-free, so nothing needs it).
    const ProcessLocaleRestore hostCtype(LC_CTYPE);
    init_snmp("quorvel");
  });
}

LargeFdSet::LargeFdSet(int fd) {
  netsnmp_large_fd_set_init(&set_, std::max(fd + 1, FD_SETSIZE));
  NETSNMP_LARGE_FD_ZERO(&set_);
}

}  // namespace quorvel::snmp::netsnmp
