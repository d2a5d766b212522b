// What every description the kernel computed has read: the current values
// its Compute operation asked for, directly or through the descriptions of
// other items it used. A description stays as computed until one of those
// values changes; then it is stale, and is computed again when something
// reads it next.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kernel {

class KItem;

class Dependencies {
 public:
  // Where an item's description stands.
  enum class State { kNever, kComputing, kCurrent, kStale };

  // Brackets one computation of `item`: what it reads is recorded for it,
  // replacing what its previous computation read. Scopes nest.
  class Scope {
   public:
    Scope(Dependencies& dependencies, KItem* item);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Dependencies& dependencies_;
  };

  // The computation under way read the current value of `variable`.
  void ValueRead(std::string_view variable);
  // The computation under way used `item`'s description: it depends on
  // whatever that description read. (The item's own calls are no use.)
  void ItemUsed(const KItem* item);

  // `variable`'s value changed: every item whose last computation read it
  // becomes stale.
  void ValueChanged(const std::string& variable);

  // How a stale item is computed again: the kernel that describes the
  // items sets it. Without one, stale items stay as they were computed.
  void SetDescriber(std::function<void(KItem&)> describer) { describer_ = std::move(describer); }
  // Called before `item`'s description is read: a stale item is computed
  // again first. One never computed, or being computed, is left alone.
  void MakeCurrent(const KItem& item);

  State StateOf(const KItem* item) const;
  // The stale items in the order they became stale; they stay stale until
  // computed again.
  const std::vector<KItem*>& Stale() const { return stale_; }
  // The values `item`'s last computation read.
  const std::set<std::string, std::less<>>& ReadsOf(const KItem* item) const;

 private:
  struct Record {
    State state = State::kNever;
    std::set<std::string, std::less<>> reads;
  };
  void Begin(KItem* item);
  void End();

  std::map<const KItem*, Record> records_;
  std::map<std::string, std::set<KItem*>, std::less<>> readers_;  // value -> items that read it
  std::vector<KItem*> computing_;                                 // innermost last
  std::vector<KItem*> stale_;
  std::function<void(KItem&)> describer_;
};

}  // namespace kernel
