// qx_showGUI's way to the dialog: libquorvel-dialog.so, loaded beside this library on first use.
#pragma once

#include <optional>

#include "common/text.h"

namespace quorvel::poll {
class frmmain;
}

namespace quorvel::plugin {

class duvozeviz;

// Shows the configuration dialog for `object`, whose form is `form`: the string OK saved, or
// nothing to leave qx_parameter as it is. When the dialog module is missing or does not fit
// this library, traces why and returns nothing. Never throws.
std::optional<Text> showDialog(duvozeviz& object, poll::frmmain& form) noexcept;

}  // namespace quorvel::plugin
