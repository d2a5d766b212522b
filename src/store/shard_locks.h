// Shards of a plant's devices shared by pollers through the PostgreSQL store,
// with no coordinator of their own: each poller holds a session-level
// advisory lock per shard it polls, and one that says it is alive. A poller
// that dies ends its session and its locks go with it; the others take its
// shards at their next Balance. Each poller aims at an even share: the
// shards divided by the pollers alive, rounded up.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>

struct pg_conn;

namespace store {

class ShardLocks {
 public:
  // Connects to the database of the postgresql:// address `uri` and joins
  // the pollers of `plant` (one number for the pollers of the same devices
  // and shard count). Throws StoreError naming the address (without its
  // password).
  ShardLocks(const std::string& uri, int shards, std::int32_t plant);
  ~ShardLocks();
  ShardLocks(const ShardLocks&) = delete;
  ShardLocks& operator=(const ShardLocks&) = delete;

  // Counts the pollers alive, gives back shards above this poller's share
  // (calling `giving_back` with each before its lock goes) and takes free
  // ones up to it. Returns the shards held (1 to n). A lost connection
  // throws StoreError, and then nothing is held: call again to connect anew.
  std::set<int> Balance(const std::function<void(int)>& giving_back);
  const std::set<int>& Held() const { return held_; }

 private:
  void Connect();
  std::string Query(const std::string& sql, std::initializer_list<std::int64_t> params);

  std::string uri_;
  std::string name_;
  int shards_;
  std::int32_t shard_class_;   // the first key of the shards' locks
  std::int32_t member_class_;  // the first key of the pollers' "alive" locks
  pg_conn* conn_ = nullptr;
  std::set<int> held_;
};

// The plant number of pollers of `servers` (their URLs, in any order) in
// `shards` shards.
std::int32_t PlantKey(std::set<std::string> servers, int shards);

}  // namespace store
