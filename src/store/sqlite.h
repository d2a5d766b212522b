// The store's way with SQLite: a prepared statement finalized with its
// scope and the schema's version; every error names the store's file.
// Private to src/store/.
#pragma once

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "store/backend.h"
#include "store/store.h"

namespace store::sqlite {

using db::Optional;
using db::Value;

// One prepared statement, finalized with the scope. Its errors name the
// store's file.
class Statement final : public db::Statement {
 public:
  // The SQL is compiled here. A statement that fails to compile throws before the object exists,
  // so the destructor only ever finalizes a prepared handle. The path is kept by reference, so the
  // caller's string must outlive this statement.
  Statement(sqlite3* db, const std::string& path, const std::string& sql) : db_(db), path_(path) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
      throw StoreError(fmt::format("history store '{}': {}", path, sqlite3_errmsg(db)));
    }
  }
  ~Statement() override { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  using db::Statement::Bind;
  // Texts are bound with SQLITE_TRANSIENT, so SQLite copies them and the Value may go away before
  // Step. A failed bind, such as an index out of range, throws through Check.
  Statement& Bind(int i, const Value& v) override {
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
  Statement& Bind(int i, double x) override {
    Check(sqlite3_bind_double(stmt_, i, x));
    return *this;
  }
  bool Step() override {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreError(fmt::format("history store '{}': {}", path_, sqlite3_errmsg(db_)));
  }
  std::string Text(int column) const override {
    // A NULL column reads as the empty string. The length comes from sqlite3_column_bytes, so a
    // text holding zero bytes is kept whole.
    const auto* p = sqlite3_column_text(stmt_, column);
    if (p == nullptr) return "";
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::int64_t Int(int column) const override { return sqlite3_column_int64(stmt_, column); }
  double Real(int column) const override { return sqlite3_column_double(stmt_, column); }
  bool Null(int column) const override { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  // Anything but an integer or null reads as text.
  Value Raw(int column) const override {
    // REAL and BLOB columns fall to the default case and come back as SQLite's text form of the
    // value.
    switch (sqlite3_column_type(stmt_, column)) {
      case SQLITE_NULL:
        return nullptr;
      case SQLITE_INTEGER:
        return Int(column);
      default:
        return Text(column);
    }
  }
  // sqlite3_reset rewinds the statement for another run, and sqlite3_clear_bindings sets every
  // parameter back to NULL, so each run must bind all of its parameters again.
  void Reset() override {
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

inline int SchemaVersion(sqlite3* db, const std::string& path) {
  Statement v(db, path, "PRAGMA user_version");
  v.Step();
  return static_cast<int>(v.Int(0));
}

inline bool HasTable(sqlite3* db, const std::string& path, const char* name) {
  // True when sqlite_master lists a table of that name. Step returns false when there is no such
  // row.
  Statement s(db, path, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  s.Bind(1, std::string(name));
  return s.Step();
}

}  // namespace store::sqlite
