// For tests inside the build only: a check object whose form polls through a given manager.
#pragma once

#include "com/com.h"
#include "snmp/snmp_manager.h"

namespace quorvel::plugin {

// As the class factory creates duvozeviz, with the form's manager made by `factory`.
HRESULT createDuvozeviz(snmp::SnmpManagerFactory factory, REFIID riid, void** object) noexcept;

}  // namespace quorvel::plugin
