// The store's way with SQLite: a prepared statement finalized with its
// scope, a transaction that rolls back unless committed, and the schema's
// version; every error names the store's file. Private to src/store/.
#pragma once

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "store/store.h"

namespace store::sqlite {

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

// One prepared statement, finalized with the scope. Its errors name the
// store's file.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& path, const std::string& sql) : db_(db), path_(path) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
      throw StoreError(fmt::format("history store '{}': {}", path, sqlite3_errmsg(db)));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, const Value& v) {
    if (const auto* text = std::get_if<std::string>(&v)) {
      Check(sqlite3_bind_text(stmt_, i, text->c_str(), static_cast<int>(text->size()),
                              SQLITE_TRANSIENT));
    } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
      Check(sqlite3_bind_int64(stmt_, i, *n));
    } else {
      Check(sqlite3_bind_null(stmt_, i));
    }
    return *this;
  }
  Statement& Bind(int i, const std::string& text) { return Bind(i, Value(text)); }
  Statement& Bind(int i, std::int64_t n) { return Bind(i, Value(n)); }
  Statement& Bind(int i, double x) {
    Check(sqlite3_bind_double(stmt_, i, x));
    return *this;
  }
  // True while rows come; false when done.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreError(fmt::format("history store '{}': {}", path_, sqlite3_errmsg(db_)));
  }
  std::string Text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    if (p == nullptr) return "";
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  double Real(int column) const { return sqlite3_column_double(stmt_, column); }
  bool Null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::optional<std::int64_t> MaybeInt(int column) const {
    if (Null(column)) return std::nullopt;
    return Int(column);
  }
  // The column as stored: an integer, a text or null (anything else as text).
  Value Raw(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
      case SQLITE_NULL:
        return nullptr;
      case SQLITE_INTEGER:
        return Int(column);
      default:
        return Text(column);
    }
  }
  // For the next row of a statement run again.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) {
      throw StoreError(fmt::format("history store '{}': {}", path_, sqlite3_errmsg(db_)));
    }
  }
  sqlite3* db_;
  const std::string& path_;
  sqlite3_stmt* stmt_ = nullptr;
};

inline void Run(sqlite3* db, const std::string& path, const std::string& sql) {
  Statement s(db, path, sql);
  while (s.Step()) {
  }
}

// A transaction that rolls back unless committed.
class Transaction {
 public:
  Transaction(sqlite3* db, const std::string& path) : db_(db), path_(path) {
    Run(db, path, "BEGIN IMMEDIATE");
  }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    Run(db_, path_, "COMMIT");
    done_ = true;
  }

 private:
  sqlite3* db_;
  const std::string& path_;
  bool done_ = false;
};

inline int SchemaVersion(sqlite3* db, const std::string& path) {
  Statement v(db, path, "PRAGMA user_version");
  v.Step();
  return static_cast<int>(v.Int(0));
}

inline bool HasTable(sqlite3* db, const std::string& path, const char* name) {
  Statement s(db, path, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  s.Bind(1, std::string(name));
  return s.Step();
}

}  // namespace store::sqlite
