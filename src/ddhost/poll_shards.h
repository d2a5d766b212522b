// ddhost poll --shards N: pollers that share a plant's devices through the
// PostgreSQL store. A thread of its own balances this poller's shards once
// a second (taking a dead poller's, giving back what is above its share)
// and tells the poller which devices are its own; with the store out of
// reach it holds none, so no device is polled twice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fleet/poller.h"
#include "store/shard_locks.h"

namespace ddhost {

class ShardKeeper {
 public:
  // Joins the pollers of `servers` in `shards` shards in the database at
  // `uri`, takes a first share and goes on balancing every `every`. Throws
  // StoreError when the database cannot be reached at the start.
  ShardKeeper(const std::string& uri, int shards, const std::vector<std::string>& servers,
              std::chrono::milliseconds every = std::chrono::seconds(1));
  ~ShardKeeper();
  ShardKeeper(const ShardKeeper&) = delete;
  ShardKeeper& operator=(const ShardKeeper&) = delete;

  std::shared_ptr<const fleet::HeldShards> Held() const { return held_; }

 private:
  void Balance();
  void Run();

  int shards_;
  std::chrono::milliseconds every_;
  store::ShardLocks locks_;
  std::shared_ptr<fleet::HeldShards> held_;
  std::set<int> shown_;     // the shards last said held
  std::string last_error_;  // said once until it changes
  std::mutex mutex_;
  std::condition_variable wake_;
  bool over_ = false;
  std::thread thread_;
};

// Labels each target with the shard (1 to n) its unique address falls in.
void LabelShards(std::vector<fleet::PollTarget>& targets, int shards);

}  // namespace ddhost
