#include "store/shard_locks.h"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <vector>

#include "store/postgres.h"
#include "store/store.h"

namespace store {

using postgres::Trimmed;

std::int32_t PlantKey(std::set<std::string> servers, int shards) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  const auto add = [&h](const std::string& text) {
    for (const unsigned char c : text) {
      h ^= c;
      h *= 16777619u;
    }
    h ^= 0xFF;  // an end mark: {"ab","c"} and {"a","bc"} differ
    h *= 16777619u;
  };
  add(std::to_string(shards));
  for (const std::string& s : servers) add(s);
  return static_cast<std::int32_t>(h & 0x7FFFFFFEu);  // even, and above 0 as a signed key
}

ShardLocks::ShardLocks(const std::string& uri, int shards, std::int32_t plant)
    : uri_(uri),
      name_(postgres::WithoutPassword(uri)),
      shards_(shards),
      shard_class_(plant & 0x7FFFFFFE),
      member_class_((plant & 0x7FFFFFFE) | 1) {
  Connect();
}

ShardLocks::~ShardLocks() { PQfinish(conn_); }

void ShardLocks::Connect() {
  PQfinish(conn_);
  held_.clear();
  conn_ = PQconnectdb(uri_.c_str());
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    const std::string why = conn_ != nullptr ? Trimmed(PQerrorMessage(conn_)) : "out of memory";
    PQfinish(conn_);
    conn_ = nullptr;
    throw StoreError(fmt::format("shards: cannot reach '{}': {}", name_, why));
  }
  Query("SELECT pg_advisory_lock(CAST($1 AS integer), CAST($2 AS integer))",
        {member_class_, PQbackendPID(conn_)});
}

// The first column of the first row of `sql` with parameters $1, $2 ...
std::string ShardLocks::Query(const std::string& sql, std::initializer_list<std::int64_t> params) {
  std::vector<std::string> texts;
  for (const std::int64_t p : params) texts.push_back(std::to_string(p));
  std::vector<const char*> values;
  for (const std::string& t : texts) values.push_back(t.c_str());
  PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0);
  const ExecStatusType status = PQresultStatus(r);
  std::string out;
  if (status == PGRES_TUPLES_OK && PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
  const std::string error = Trimmed(PQresultErrorMessage(r));
  PQclear(r);
  if (status != PGRES_TUPLES_OK) {
    // Whatever was held went with the session, or soon will: hold nothing.
    held_.clear();
    PQfinish(conn_);
    conn_ = nullptr;
    throw StoreError(fmt::format("shards: '{}': {}", name_, error));
  }
  return out;
}

std::set<int> ShardLocks::Balance(const std::function<void(int)>& giving_back) {
  if (conn_ == nullptr) Connect();
  // Advisory locks of two keys show the first as classid, the second as
  // objid, with objsubid 2.
  const int alive = std::stoi(Query(
      "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 2 AND granted"
      " AND classid::bigint = CAST($1 AS bigint)",
      {member_class_}));
  const int share = (shards_ + std::max(alive, 1) - 1) / std::max(alive, 1);
  while (static_cast<int>(held_.size()) > share) {
    const int last = *held_.rbegin();
    giving_back(last);
    Query("SELECT pg_advisory_unlock(CAST($1 AS integer), CAST($2 AS integer))",
          {shard_class_, last});
    held_.erase(last);
  }
  // Free shards, tried from a place of this poller's own so pollers starting
  // together do not all reach for the same ones.
  const int start = PQbackendPID(conn_) % shards_;
  for (int i = 0; i < shards_ && static_cast<int>(held_.size()) < share; ++i) {
    const int shard = (start + i) % shards_ + 1;
    if (held_.count(shard) != 0) continue;
    if (Query("SELECT pg_try_advisory_lock(CAST($1 AS integer), CAST($2 AS integer))",
              {shard_class_, shard}) == "t") {
      held_.insert(shard);
    }
  }
  return held_;
}

}  // namespace store
