// For tests inside the build only: a check object whose form polls through a given manager, and
// the dialog module for a plug-in linked straight into a test.
#pragma once

#include <filesystem>

#include "com/com.h"
#include "snmp/snmp_manager.h"

namespace quorvel::plugin {

// As the class factory creates duvozeviz, with the form's manager made by `factory`.
HRESULT createDuvozeviz(snmp::SnmpManagerFactory factory, REFIID riid, void** object) noexcept;

// The dialog module qx_showGUI loads, in place of the one beside libquorvel.so (a test program
// that links the plug-in has no libquorvel.so to look beside).
void setDialogModuleFile(const std::filesystem::path& file);

}  // namespace quorvel::plugin
