// Whether a dialog could be shown in this process: the display probe the dialog and the hosts share.
#pragma once

#include <optional>
#include <string>

#include "common/text.h"

namespace quorvel {

// Why no dialog can be shown now, or nothing when one can. Decided from the environment alone
// (QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY and the sockets and plug-in folders they lead to),
// so that Qt never gets the chance to abort a process for want of a display. `pluginFolder` is
// Qt's own plug-in folder, searched after QT_QPA_PLATFORM_PLUGIN_PATH and QT_PLUGIN_PATH.
std::optional<Text> whyNoDisplay(const std::string& pluginFolder);

}  // namespace quorvel
