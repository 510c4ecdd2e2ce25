// The kind of each change check_quorvel reports, decided from the comparison: an admin change
// first, then the operational one.
#pragma once

#include <optional>
#include <string_view>

#include "core/comparison.h"

namespace quorvel::core {

enum class Kind {
  Down,        // ifOperStatus left up while the port is admin up
  Up,          // ifOperStatus became up
  Other,       // any other operational change
  Shutdown,    // ifAdminStatus went from up to down
  Enabled,     // ifAdminStatus went from down to up
  Vanished,    // a watched interface is no longer in the table
  Appeared,    // an interface that was not there before
  Renumbered,  // a new ifIndex for an interface of the same name and type
  Bounced,     // changed and came back between two checks (an event)
  Restarted,   // the switch restarted since the last check (an event)
};

inline constexpr Kind kKinds[] = {Kind::Down,     Kind::Up,       Kind::Other,      Kind::Shutdown, Kind::Enabled,
                                  Kind::Vanished, Kind::Appeared, Kind::Renumbered, Kind::Bounced,  Kind::Restarted};

// "down", "up", ... as --severity names them.
std::string_view kindName(Kind kind);
std::optional<Kind> kindNamed(std::string_view name);

// An event lasts the check that sees it; it is never held in the memory.
inline bool isEvent(Kind kind) { return kind == Kind::Bounced || kind == Kind::Restarted; }

// The kind of a change (none for an entry that is no change). A port whose admin status was not
// kept is taken as it is now; one without any counts as up.
std::optional<Kind> kindOf(const PortChange& change);

}  // namespace quorvel::core
