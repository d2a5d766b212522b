// What every description the kernel computed has read: the current values
// its Compute operation asked for, directly or through the descriptions of
// other items it used. A description stays as computed until one of those
// values changes; then it is stale, and is computed again when something
// reads it next.
//
// Variable names are kept once each and known by a small number, so that the
// bookkeeping of a computation (which happens for every description) costs a
// hash lookup per value read and no allocation once the names are known.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kernel/string_hash.h"

namespace kernel {

class KItem;

class Dependencies {
 public:
  using NameId = std::uint32_t;  // a variable name, known by its number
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
  void ValueChanged(std::string_view variable);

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
  // The values `item`'s last computation read, sorted by name.
  std::vector<std::string> ReadsOf(const KItem* item) const;

  // The numbers of the values `item`'s last computation read, and the name
  // a number stands for.
  const std::vector<NameId>& ReadIdsOf(const KItem* item) const;
  const std::string& NameOf(NameId id) const { return names_[id]; }
  // `item`'s description was put back as a computation that read `reads`
  // left it: it is current, depending on those values.
  void Restored(KItem* item, const std::vector<NameId>& reads);

 private:
  struct Record {
    State state = State::kNever;
    std::vector<NameId> reads;  // each once
  };
  void Begin(KItem* item);
  void End();
  NameId IdOf(std::string_view variable);
  static void AddOnce(std::vector<NameId>& reads, NameId id);

  std::unordered_map<const KItem*, Record> records_;
  StringMap<NameId> ids_;                              // variable name -> its number
  std::vector<std::string> names_;                     // number -> name
  std::vector<std::vector<KItem*>> readers_;           // number -> items that read it last
  std::vector<std::pair<KItem*, Record*>> computing_;  // innermost last
  std::vector<KItem*> stale_;
  std::function<void(KItem&)> describer_;
};

}  // namespace kernel
