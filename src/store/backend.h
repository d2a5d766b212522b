// What the store asks of a database: prepared statements, transactions that
// writers take in turn, its schema opened and migrated, and the readings
// added in bulk. Two back ends: an SQLite file (the embedded default) and a
// PostgreSQL database shared by a plant's workstations and pollers. Private
// to src/store/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "store/store.h"

namespace store::db {

// A column's value as bound and as read back: what a row's hash is made of.
using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;

inline Value Optional(const std::optional<std::int64_t>& n) {
  if (!n) return nullptr;
  return *n;
}
inline Value Optional(const std::optional<int>& n) {
  if (!n) return nullptr;
  return std::int64_t{*n};
}

// One statement: parameters are `?` (in order) or `?N`. Its errors are
// StoreErrors naming the store.
class Statement {
 public:
  virtual ~Statement() = default;
  virtual Statement& Bind(int i, const Value& v) = 0;
  virtual Statement& Bind(int i, double x) = 0;
  Statement& Bind(int i, const std::string& text) { return Bind(i, Value(text)); }
  Statement& Bind(int i, std::int64_t n) { return Bind(i, Value(n)); }
  // True while rows come; false when done.
  virtual bool Step() = 0;
  virtual std::string Text(int column) const = 0;
  virtual std::int64_t Int(int column) const = 0;
  virtual double Real(int column) const = 0;
  virtual bool Null(int column) const = 0;
  // The column as stored: an integer, a text or null.
  virtual Value Raw(int column) const = 0;
  // For the next row of a statement run again.
  virtual void Reset() = 0;
  std::optional<std::int64_t> MaybeInt(int column) const {
    if (Null(column)) return std::nullopt;
    return Int(column);
  }
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The store as messages name it (a PostgreSQL address without its password).
  virtual const std::string& Name() const = 0;
  virtual std::unique_ptr<Statement> Prepare(const std::string& sql) = 0;
  // A transaction no other writer of the store runs at the same time.
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() noexcept = 0;
  // Opens the store as `access` asks, refusing what is no store or a newer
  // one, and for writing migrates an older schema, calling `seal` inside
  // the migration's transaction. Returns the schema version as found.
  virtual int Open(Store::Access access, const std::function<void()>& seal) = 0;
  // Throws StoreError naming the first fault found.
  virtual void CheckIntegrity() = 0;
  // Adds the readings in the transaction that is open.
  virtual void InsertReadings(std::span<const StoredReading> readings) = 0;
};

// An SQLite file (":memory:" for one in memory).
std::unique_ptr<Backend> OpenSqlite(const std::string& path);
// A postgresql:// or postgres:// address (libpq's connection URI).
std::unique_ptr<Backend> OpenPostgres(const std::string& uri);
bool IsPostgresAddress(const std::string& path);

// A transaction that rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Backend& db) : db_(db) { db_.Begin(); }
  ~Transaction() {
    if (!done_) db_.Rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    db_.Commit();
    done_ = true;
  }

 private:
  Backend& db_;
  bool done_ = false;
};

}  // namespace store::db
