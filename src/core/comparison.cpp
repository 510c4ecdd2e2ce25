// Pairing remembered and present interfaces, and comparing their statuses.
#include "core/comparison.h"

#include <map>
#include <set>

#include "params/interface_indexes.h"

namespace quorvel::core {

// Matches each interface of the present table with what the last check remembered of it and
// reports what differs. The constructor settles the mode once: it builds pairing_ when the
// remembered index runs expand and differ from the present instances, and otherwise leaves it
// empty, so that positions are compared directly. renumberings has to run first, as its map feeds
// that pairing. The free compare then sends each visit through Comparer::compare and appends the
// interfaces that are gone; vanished answers only with a pairing and unwatched only without one,
// so none is listed twice.
Comparer::Comparer(Baseline baseline, std::vector<Text> instances, const std::map<Text, Text>& renumbered)
    : baseline_(std::move(baseline)), instances_(std::move(instances)) {
  if (baseline_.status.empty() || baseline_.indexes.empty()) return;
  std::optional<std::vector<Text>> remembered = ExpandIndexRuns(baseline_.indexes, baseline_.status.size());
  if (!remembered || *remembered == instances_) return;
  std::map<Text, size_t> where;
  // emplace keeps the first position if an instance is repeated in the remembered list.
  for (size_t q = 0; q < remembered->size(); ++q) where.emplace((*remembered)[q], q);
  Pairing pairing;
  std::vector<bool> present(remembered->size(), false);
  for (const Text& instance : instances_) {
    auto it = where.find(instance);
    const auto renumbering = renumbered.find(instance);
    // An instance that is itself remembered is matched directly; the renumbering is consulted only
    // for one the baseline lacks.
    const bool renumberedHere = it == where.end() && renumbering != renumbered.end();
    if (renumberedHere) it = where.find(renumbering->second);
    pairing.before.push_back(it == where.end() ? std::nullopt : std::optional<size_t>(it->second));
    pairing.renumbered.push_back(renumberedHere && it != where.end());
    if (it != where.end()) present[it->second] = true;
  }
  for (size_t q = 0; q < remembered->size(); ++q)
    if (!present[q]) pairing.vanished.push_back(q);
  // Moved only here, because the loops above still need its size; pairing_ is set last, so each
  // early return leaves the comparison by position.
  pairing.remembered = std::move(*remembered);
  pairing_ = std::move(pairing);
}

PortChange Comparer::compare(size_t position, char16_t now, std::optional<char16_t> admin) const {
  PortChange change;
  change.position = position;
  change.after = now;
  change.afterAdmin = admin;
  if (position >= 1 && position <= instances_.size()) change.instance = instances_[position - 1];
  // The interface's own remembered status: at its remembered position, or none when it is new.
  std::optional<size_t> known = position;
  // The pairing counts from 0 and PortChange from 1. With 1, 2, 3 remembered and 2, 3 present,
  // position 1 finds before[0] = 1, which becomes 2, and so reads the status remembered for
  // interface 2.
  if (pairing_) {
    known = position >= 1 && position <= pairing_->before.size() ? pairing_->before[position - 1] : std::nullopt;
    if (known) ++*known;
  }
  if (!known) {
    change.kind = ChangeKind::Appeared;
    return change;
  }
  // A known position under a pairing implies that position passed the range check above, so this
  // index is valid.
  if (pairing_ && pairing_->renumbered[position - 1]) change.renumberedFrom = pairing_->remembered[*known - 1];
  if (*known >= 1 && *known <= baseline_.status.size()) change.rememberedAt = *known;
  // By position, a place past the remembered list leaves before empty. With "12" remembered,
  // position 3 therefore ends as StatusChanged without a before, which kindOf turns into Appeared.
  if (*known >= 1 && *known <= baseline_.status.size()) change.before = baseline_.status[*known - 1];
  if (admin && *known >= 1 && *known <= baseline_.admin.size() && baseline_.admin[*known - 1] != u' ')
    change.beforeAdmin = baseline_.admin[*known - 1];
  // Without a remembered admin status there is nothing to differ from, so a baseline that kept
  // none reports no admin change.
  const bool adminChanged = change.beforeAdmin && change.beforeAdmin != admin;
  change.kind = change.before == now && !adminChanged ? ChangeKind::None : ChangeKind::StatusChanged;
  return change;
}

std::vector<PortChange> Comparer::vanished() const {
  std::vector<PortChange> gone;
  if (!pairing_) return gone;
  for (const size_t q : pairing_->vanished) {
    const char16_t status = baseline_.status[q];
    // A blank marks an interface that was not watched, so its absence is no change.
    if (status == u' ') continue;
    gone.push_back({ChangeKind::Vanished, q + 1, status, std::nullopt, pairing_->remembered[q]});
    if (q < baseline_.admin.size() && baseline_.admin[q] != u' ') gone.back().beforeAdmin = baseline_.admin[q];
    gone.back().rememberedAt = q + 1;
  }
  return gone;
}

std::vector<PortChange> Comparer::unwatched(const Text& current) const {
  std::vector<PortChange> gone;
  if (pairing_) return gone;
  for (size_t p = 1; p <= baseline_.status.size(); ++p) {
    const char16_t status = baseline_.status[p - 1];
    // With "121" remembered and "1 " current, position 2 is reported because it is blank now and
    // position 3 because the list ends before it.
    if (status == u' ' || (p <= current.size() && current[p - 1] != u' ')) continue;
    gone.push_back({ChangeKind::Vanished, p, status, std::nullopt, Text()});
  }
  return gone;
}

std::map<Text, Text> renumberings(const std::vector<Text>& rememberedInstances,
                                  const std::vector<std::string>& rememberedIdentities,
                                  const std::vector<Text>& currentInstances,
                                  const std::vector<std::string>& currentIdentities) {
  const std::set<Text> now(currentInstances.begin(), currentInstances.end());
  const std::set<Text> before(rememberedInstances.begin(), rememberedInstances.end());
  // Identity -> the instances gone, and the instances new, that have it.
  std::map<std::string, std::vector<Text>> gone, fresh;
  // Stops at the shorter list, so an interface without an identity entry is left out, as is one
  // whose identity is empty.
  for (size_t k = 0; k < rememberedInstances.size() && k < rememberedIdentities.size(); ++k)
    if (!rememberedIdentities[k].empty() && !now.count(rememberedInstances[k]))
      gone[rememberedIdentities[k]].push_back(rememberedInstances[k]);
  for (size_t k = 0; k < currentInstances.size() && k < currentIdentities.size(); ++k)
    if (!currentIdentities[k].empty() && !before.count(currentInstances[k]))
      fresh[currentIdentities[k]].push_back(currentInstances[k]);
  std::map<Text, Text> renumbered;
  for (const auto& [identity, instances] : fresh) {
    const auto match = gone.find(identity);
    // One gone and one new make a pair: 5 gone and 12 new under one identity give 12 -> 5. If 12
    // and 13 are both new under it, neither is paired and both stay new.
    if (instances.size() == 1 && match != gone.end() && match->second.size() == 1)
      renumbered[instances[0]] = match->second[0];
  }
  return renumbered;
}

size_t Comparison::changes() const {
  size_t n = 0;
  for (const PortChange& entry : entries) n += entry.kind != ChangeKind::None;
  return n;
}

Comparison compare(const Comparer& comparer, const std::vector<Visit>& visits, const Text& current) {
  Comparison comparison;
  comparison.byInterface = comparer.byInterface();
  comparison.remembered = comparer.remembered();
  // With nothing remembered, entries carry the present statuses but keep the default kind None, so
  // changes() returns 0.
  if (!comparison.remembered) {
    for (const Visit& visit : visits) {
      PortChange entry;
      entry.position = visit.position;
      entry.after = visit.status;
      entry.afterAdmin = visit.admin;
      comparison.entries.push_back(entry);
    }
    return comparison;
  }
  for (const Visit& visit : visits)
    comparison.entries.push_back(comparer.compare(visit.position, visit.status, visit.admin));
  for (PortChange& gone : comparer.vanished()) comparison.entries.push_back(std::move(gone));
  for (PortChange& gone : comparer.unwatched(current)) comparison.entries.push_back(std::move(gone));
  return comparison;
}

}  // namespace quorvel::core
