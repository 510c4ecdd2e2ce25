// SetTopMost: keeps a window above every other window, or lets it go back among them.
#pragma once

#include <cstdint>

class QWidget;

namespace quorvel::dialog {

// With true the window stays on top (nonzero result when it took); with false it goes back
// among the others and the result is 0. A shown window is shown again after the change,
// because Qt hides a window whose flags change.
int32_t SetTopMost(QWidget& window, bool flag);

}  // namespace quorvel::dialog
