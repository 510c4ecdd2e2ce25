// The comparison of what a check remembered with the table it reads now: for each watched
// interface its remembered and current status and its kind of change.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <optional>
#include <vector>

#include "common/text.h"

namespace quorvel::core {

// What a check remembered: one character per position of the table it saw (a status digit for an
// interface it watched, a blank for one it did not), and the interface (ifIndex instance) of each
// position as "@@PIDX" runs, empty when it has none (a memory from before it kept them).
struct Baseline {
  Text status;
  Text indexes;
  Text admin = {};  // the ifAdminStatus digit of each position, as status; empty when not kept
};

enum class ChangeKind {
  None,           // as remembered
  StatusChanged,  // the status differs from the remembered one
  Appeared,       // an interface the baseline did not have
  Vanished,       // a watched interface that is no longer in the table (or, compared by position,
                  // a watched position past the table's end or no longer selected)
};

struct PortChange {
  ChangeKind kind = ChangeKind::None;
  size_t position = 0;              // now, from 1; the remembered position of a vanished interface
  std::optional<char16_t> before;   // none: new, or its remembered position lies past the list's end
  std::optional<char16_t> after;    // none for a vanished interface
  Text instance;                    // its interface, as the index list writes it ("" when unknown)
  // ifAdminStatus, for a caller that compares it: none where the baseline kept none or the
  // interface is new (before), or for a vanished interface (after).
  std::optional<char16_t> beforeAdmin = std::nullopt;
  std::optional<char16_t> afterAdmin = std::nullopt;
  Text renumberedFrom = {};  // the remembered interface a new ifIndex stands for, "" when none
  std::optional<size_t> rememberedAt = std::nullopt;  // its place (from 1) in the baseline, when it has one
};

// How the table now stands against the baseline: position by position, or interface by interface
// when both index lists are there, readable and different.
class Comparer {
 public:
  // `instances`: the interface of each position now, in the index list's form. `renumbered`: new
  // interfaces that are remembered ones under another ifIndex (now -> remembered, see
  // renumberings), compared with what was remembered of those.
  Comparer(Baseline baseline, std::vector<Text> instances, const std::map<Text, Text>& renumbered = {});

  bool remembered() const { return !baseline_.status.empty(); }
  bool byInterface() const { return pairing_.has_value(); }

  // A visited, selected position and its status now (and its admin status, for a caller that
  // compares it: a change of it alone is a StatusChanged too).
  PortChange compare(size_t position, char16_t now, std::optional<char16_t> admin = std::nullopt) const;

  // The watched interfaces that are gone from the table (by interface), in remembered order.
  std::vector<PortChange> vanished() const;

  // Compared by position: the watched positions past the table's end, or no longer watched by
  // `current` (a status list of this table, blanks where not watched).
  std::vector<PortChange> unwatched(const Text& current) const;

 private:
  struct Pairing {
    std::vector<std::optional<size_t>> before;  // by position now (from 0): its remembered position
    std::vector<size_t> vanished;               // remembered positions (from 0) whose interface is gone
    std::vector<Text> remembered;               // the remembered interface of each position
    std::vector<bool> renumbered;               // by position now: paired through a renumbering
  };

  Baseline baseline_;
  std::vector<Text> instances_;
  std::optional<Pairing> pairing_;
};

// The interfaces that are new by their ifIndex but stand for a remembered one that is gone: its
// identity (a hash of name and type, "" when not known) is that of exactly one remembered
// interface that is gone and of no other new one. Ambiguous identities keep to the ifIndex.
std::map<Text, Text> renumberings(const std::vector<Text>& rememberedInstances,
                                  const std::vector<std::string>& rememberedIdentities,
                                  const std::vector<Text>& currentInstances,
                                  const std::vector<std::string>& currentIdentities);

// The comparison as one value: an entry for each visited position (in visit order), then one for
// each vanished interface.
struct Comparison {
  std::vector<PortChange> entries;
  bool byInterface = false;
  bool remembered = false;
  size_t changes() const;
};

// `visits`: the positions compared, with their status now.
struct Visit {
  size_t position;
  char16_t status;
  std::optional<char16_t> admin = std::nullopt;
};
Comparison compare(const Comparer& comparer, const std::vector<Visit>& visits, const Text& current);

}  // namespace quorvel::core
