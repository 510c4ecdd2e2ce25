// qx_showGUI's entry into the dialog: what it needs from its check object, and its result.
#pragma once

#include <functional>
#include <optional>

#include "common/text.h"
#include "dialog/interface_listing.h"
#include "poll/frmmain_poll.h"

namespace quorvel::dialog {

// Text forms of the check object's properties; each throws quorvel::Failure when the
// property has no text form (the step that reads it then fails).
struct GuiProperties {
  std::function<Text()> hostnameText;
  std::function<Text()> timeoutText;
  std::function<Text()> parameterText;
  // The information button's walks run in it.
  FormTurn withForm;
};

// Shows the configuration dialog for the form's check. Returns the string to store in
// qx_parameter (after OK), or nothing to leave it unchanged (closed otherwise, no display,
// or a failure, which is traced). Never throws.
std::optional<Text> qx_showGUI(poll::frmmain& form, const GuiProperties& properties);

}  // namespace quorvel::dialog
