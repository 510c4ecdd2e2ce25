// Naming the kinds, and deciding a change's kind.
#include "core/kinds.h"

namespace quorvel::core {
namespace {

// Translates kinds to and from their names through one table, and reduces a PortChange to a single
// Kind. kindOf settles vanished and new interfaces first, then admin changes, and looks at the
// operational status last.
struct Named {
  Kind kind;
  std::string_view name;
};
constexpr Named kNames[] = {{Kind::Down, "down"},         {Kind::Up, "up"},
                            {Kind::Other, "other"},       {Kind::Shutdown, "shutdown"},
                            {Kind::Enabled, "enabled"},   {Kind::Vanished, "vanished"},
                            {Kind::Appeared, "appeared"}, {Kind::Renumbered, "renumbered"},
                            {Kind::Bounced, "bounced"},   {Kind::Restarted, "restarted"}};

constexpr char16_t kUp = u'1';
constexpr char16_t kDown = u'2';

}  // namespace

std::string_view kindName(Kind kind) {
  for (const Named& n : kNames)
    if (n.kind == kind) return n.name;
  // Reached only for a value without a table row; the result is an empty view.
  return {};
}

std::optional<Kind> kindNamed(std::string_view name) {
  for (const Named& n : kNames)
    if (n.name == name) return n.kind;
  return std::nullopt;
}

std::optional<Kind> kindOf(const PortChange& change) {
  switch (change.kind) {
    case ChangeKind::None:
      return std::nullopt;
    case ChangeKind::Vanished:
      return Kind::Vanished;
    case ChangeKind::Appeared:
      return Kind::Appeared;
    case ChangeKind::StatusChanged:
      break;
  }
  // A position past the remembered list is an interface the baseline did not have.
  if (!change.before) return Kind::Appeared;
  // A missing earlier admin status takes the present one, so the two tests below cannot see a
  // change.
  const char16_t adminNow = change.afterAdmin.value_or(kUp);
  const char16_t adminBefore = change.beforeAdmin.value_or(adminNow);
  // Tested before the operational status: a port going from 1 to 2 in both is Shutdown, not Down.
  if (adminBefore == kUp && adminNow == kDown) return Kind::Shutdown;
  if (adminBefore == kDown && adminNow == kUp) return Kind::Enabled;
  if (change.after == change.before) return Kind::Other;  // the admin status alone moved, to or from testing
  if (change.after == kUp) return Kind::Up;
  // From 1 to 2 with admin up is Down; from 2 to any status but 1 is Other.
  if (*change.before == kUp && adminNow == kUp) return Kind::Down;
  return Kind::Other;
}

}  // namespace quorvel::core
