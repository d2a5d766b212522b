/*
 * Records which variable names each item's last computation read, and keeps the reverse map from
 * each name to its readers so that a change can mark them stale. Scope brackets a computation with
 * Begin and End. ValueRead and ItemUsed add to the innermost computation on the stack, and End
 * registers the item as a reader of what it read. ValueChanged marks those readers stale, and
 * MakeCurrent asks the describer to compute a stale item again.
 */
#include "kernel/dependencies.h"

#include <algorithm>

namespace kernel {

Dependencies::Scope::Scope(Dependencies& dependencies, KItem* item) : dependencies_(dependencies) {
  dependencies_.Begin(item);
}

Dependencies::Scope::~Scope() { dependencies_.End(); }

Dependencies::NameId Dependencies::IdOf(std::string_view variable) {
  if (auto it = ids_.find(variable); it != ids_.end()) return it->second;
  // names_ and readers_ grow together, so one number indexes both.
  const auto id = static_cast<NameId>(names_.size());
  names_.emplace_back(variable);
  readers_.emplace_back();
  ids_.emplace(names_.back(), id);
  return id;
}

void Dependencies::AddOnce(std::vector<NameId>& reads, NameId id) {
  if (std::find(reads.begin(), reads.end(), id) == reads.end()) reads.push_back(id);
}

void Dependencies::Begin(KItem* item) {
  Record& record = records_[item];
  // The item leaves the reader lists of its previous reads first, so only what this computation
  // reads can make it stale again.
  for (NameId id : record.reads) {
    auto& readers = readers_[id];
    readers.erase(std::remove(readers.begin(), readers.end(), item), readers.end());
  }
  record.reads.clear();
  // A stale item leaves the stale list when it is computed again.
  if (record.state == State::kStale) {
    stale_.erase(std::remove(stale_.begin(), stale_.end(), item), stale_.end());
  }
  record.state = State::kComputing;
  computing_.emplace_back(item, &record);  // records keep their address while others are added
}

void Dependencies::End() {
  auto [item, record] = computing_.back();
  computing_.pop_back();
  // A value it read changed while it was computed (a nested computation
  // set none, but a lookup hook might): it is stale already.
  if (record->state == State::kComputing) record->state = State::kCurrent;
  for (NameId id : record->reads) readers_[id].push_back(item);
}

void Dependencies::ValueRead(std::string_view variable) {
  if (computing_.empty()) return;
  AddOnce(computing_.back().second->reads, IdOf(variable));
}

void Dependencies::ItemUsed(const KItem* item) {
  // An item using its own description adds nothing, and an item never computed has no reads to
  // add.
  if (computing_.empty() || computing_.back().first == item) return;
  auto it = records_.find(item);
  if (it == records_.end()) return;
  std::vector<NameId>& reads = computing_.back().second->reads;
  // The used item's reads are copied as they stand now, each once.
  for (NameId id : it->second.reads) AddOnce(reads, id);
}

void Dependencies::ValueChanged(std::string_view variable) {
  auto id = ids_.find(variable);
  if (id == ids_.end()) return;
  for (KItem* item : readers_[id->second]) {
    Record& record = records_[item];
    // An item that is already stale is not listed twice, so stale_ holds each item once.
    if (record.state == State::kStale) continue;
    record.state = State::kStale;
    stale_.push_back(item);
  }
}

void Dependencies::MakeCurrent(const KItem& item) {
  if (stale_.empty() || !describer_) return;
  auto it = records_.find(&item);
  if (it == records_.end() || it->second.state != State::kStale) return;
  describer_(const_cast<KItem&>(item));  // the description is a cache of the item's state
}

Dependencies::State Dependencies::StateOf(const KItem* item) const {
  auto it = records_.find(item);
  return it == records_.end() ? State::kNever : it->second.state;
}

const std::vector<Dependencies::NameId>& Dependencies::ReadIdsOf(const KItem* item) const {
  static const std::vector<NameId> kNone;
  auto it = records_.find(item);
  return it == records_.end() ? kNone : it->second.reads;
}

void Dependencies::Restored(KItem* item, const std::vector<NameId>& reads) {
  Begin(item);
  computing_.back().second->reads = reads;
  End();
}

std::vector<std::string> Dependencies::ReadsOf(const KItem* item) const {
  std::vector<std::string> out;
  if (auto it = records_.find(item); it != records_.end()) {
    for (NameId id : it->second.reads) out.push_back(names_[id]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kernel
