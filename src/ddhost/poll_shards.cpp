/*
 * Keeps this poller's set of held shards in step with the shard locks in the store, and publishes
 * it through the shared HeldShards that pollers read. The constructor balances once on the calling
 * thread and then starts a thread that balances again every `every`. Each pass marks the shards it
 * got as held and every other shard as not held. A failed pass holds none. The destructor sets
 * over_ under mutex_ and wakes the thread, so it returns at its next check and can be joined.
 */
#include "ddhost/poll_shards.h"

#include <fmt/format.h>

#include <iostream>

#include "fleet/targets.h"
#include "store/store.h"

namespace ddhost {

void LabelShards(std::vector<fleet::PollTarget>& targets, int shards) {
  for (auto& t : targets) t.shard = fleet::ShardOf(t.address, shards);
}

ShardKeeper::ShardKeeper(const std::string& uri, int shards,
                         const std::vector<std::string>& servers, std::chrono::milliseconds every)
    : shards_(shards),
      every_(every),
      locks_(uri, shards, store::PlantKey({servers.begin(), servers.end()}, shards)),
      held_(std::make_shared<fleet::HeldShards>(shards)) {
  // Balance catches StoreError itself, so this first pass never throws; held_ already shows a
  // first share when the constructor returns.
  Balance();
  thread_ = std::thread([this] { Run(); });
}

ShardKeeper::~ShardKeeper() {
  {
    std::lock_guard lock(mutex_);
    over_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ShardKeeper::Balance() {
  // Stays empty when locks_.Balance throws, so the loop below marks every shard not held.
  std::set<int> now;
  try {
    now = locks_.Balance([this](int k) { held_->Set(k, false); });
    last_error_.clear();
  } catch (const store::StoreError& e) {
    if (last_error_ != e.what()) {
      last_error_ = e.what();
      std::cerr << fmt::format("ddhost: error: {}; polling no shard until it answers\n",
                               last_error_);
    }
  }
  // A shard given back stopped being polled before its lock went; one lost
  // with the connection stops now.
  for (int k = 1; k <= shards_; ++k) {
    if (now.count(k) == 0) held_->Set(k, false);
  }
  for (const int k : now) held_->Set(k, true);
  // Logs only on a change. For example, holding {1, 3} of 4 prints "shards held: 1, 3 of 4".
  if (now != shown_) {
    std::string list;
    for (const int k : now) list += (list.empty() ? "" : ", ") + std::to_string(k);
    std::cerr << fmt::format("ddhost: shards held: {} of {}\n", list.empty() ? "none" : list,
                             shards_);
    shown_ = now;
  }
}

void ShardKeeper::Run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // The predicate makes wait_for return true only once over_ is set, and that ends the thread;
      // a timeout falls through to Balance. The lock is released before Balance, so setting over_
      // never waits on a store call.
      if (wake_.wait_for(lock, every_, [this] { return over_; })) return;
    }
    Balance();
  }
}

}  // namespace ddhost
