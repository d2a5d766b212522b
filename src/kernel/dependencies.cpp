#include "kernel/dependencies.h"

#include <algorithm>

namespace kernel {

Dependencies::Scope::Scope(Dependencies& dependencies, KItem* item) : dependencies_(dependencies) {
  dependencies_.Begin(item);
}

Dependencies::Scope::~Scope() { dependencies_.End(); }

void Dependencies::Begin(KItem* item) {
  Record& record = records_[item];
  for (const std::string& value : record.reads) {
    if (auto it = readers_.find(value); it != readers_.end()) it->second.erase(item);
  }
  record.reads.clear();
  record.state = State::kComputing;
  stale_.erase(std::remove(stale_.begin(), stale_.end(), item), stale_.end());
  computing_.push_back(item);
}

void Dependencies::End() {
  KItem* item = computing_.back();
  computing_.pop_back();
  Record& record = records_[item];
  // A value it read changed while it was computed (a nested computation
  // set none, but a lookup hook might): it is stale already.
  if (record.state == State::kComputing) record.state = State::kCurrent;
  for (const std::string& value : record.reads) readers_[value].insert(item);
}

void Dependencies::ValueRead(std::string_view variable) {
  if (computing_.empty()) return;
  auto& reads = records_[computing_.back()].reads;
  if (reads.find(variable) == reads.end()) reads.emplace(variable);
}

void Dependencies::ItemUsed(const KItem* item) {
  if (computing_.empty() || computing_.back() == item) return;
  auto it = records_.find(item);
  if (it == records_.end()) return;
  const auto& used = it->second.reads;
  records_[computing_.back()].reads.insert(used.begin(), used.end());
}

void Dependencies::ValueChanged(const std::string& variable) {
  auto it = readers_.find(variable);
  if (it == readers_.end()) return;
  for (KItem* item : it->second) {
    Record& record = records_[item];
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

const std::set<std::string, std::less<>>& Dependencies::ReadsOf(const KItem* item) const {
  static const std::set<std::string, std::less<>> kNone;
  auto it = records_.find(item);
  return it == records_.end() ? kNone : it->second.reads;
}

}  // namespace kernel
