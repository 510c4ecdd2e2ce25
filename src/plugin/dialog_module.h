// qx_showGUI's way to the dialog: libquorvel-dialog.so, loaded beside this library on first use.
#pragma once

#include <optional>

#include "common/text.h"
#include "dialog/show_gui.h"
#include "poll/frmmain_poll.h"

namespace quorvel::plugin {

// Shows the configuration dialog for the check object whose form is `form`, from the copies
// of its properties in `properties`: the string OK saved, or nothing to leave qx_parameter as
// it is. When the dialog module is missing or does not fit this library, traces why and
// returns nothing. Never throws.
std::optional<Text> showDialog(poll::frmmain& form, const dialog::GuiProperties& properties) noexcept;

}  // namespace quorvel::plugin
