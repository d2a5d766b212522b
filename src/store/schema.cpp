#include "store/schema.h"

#include <fmt/format.h>

#include <map>

#include "store/sqlite.h"

namespace store {

// What each schema version adds to the one before, in order. Version 4's
// rows of older versions are sealed into the chain as they stand.
const std::vector<std::vector<std::string>>& Migrations() {
  // A function-local static, built on the first call and returned as the same vector afterwards.
  // Index v holds the statements that take a store from version v to v + 1, so the number of steps
  // must equal Store::kSchemaVersion, which the SQLite back end asserts to be 4.
  static const std::vector<std::vector<std::string>> migrations = {
      {"CREATE TABLE entries ("
       " id INTEGER PRIMARY KEY, time TEXT NOT NULL, user TEXT NOT NULL, kind TEXT NOT NULL,"
       " parent INTEGER REFERENCES entries(id), manufacturer INTEGER NOT NULL,"
       " device_type INTEGER NOT NULL, device_revision INTEGER NOT NULL,"
       " device_id INTEGER NOT NULL, tag TEXT NOT NULL, name TEXT NOT NULL,"
       " summary TEXT NOT NULL, command INTEGER, response_code INTEGER,"
       " outcome TEXT NOT NULL, detail TEXT NOT NULL)"},
      {"CREATE INDEX entries_by_device ON entries(device_id, time)"},
      {"CREATE TABLE readings ("
       " id INTEGER PRIMARY KEY, time TEXT NOT NULL, device TEXT NOT NULL,"
       " variable TEXT NOT NULL, value REAL NOT NULL, unit_code INTEGER NOT NULL,"
       " unit TEXT NOT NULL, device_status INTEGER NOT NULL, variable_status INTEGER NOT NULL,"
       " response_code INTEGER NOT NULL, cycle INTEGER NOT NULL)",
       "CREATE INDEX readings_by_device ON readings(device, time)"},
      {"ALTER TABLE entries ADD COLUMN face TEXT NOT NULL DEFAULT ''",
       "ALTER TABLE entries ADD COLUMN client TEXT NOT NULL DEFAULT ''",
       "ALTER TABLE entries ADD COLUMN reason TEXT NOT NULL DEFAULT ''",
       "ALTER TABLE entries ADD COLUMN seq INTEGER",
       "ALTER TABLE entries ADD COLUMN hash TEXT",
       "CREATE TABLE completions ("
       " id INTEGER PRIMARY KEY, entry INTEGER NOT NULL REFERENCES entries(id),"
       " time TEXT NOT NULL, outcome TEXT NOT NULL, response_code INTEGER,"
       " summary TEXT NOT NULL, detail TEXT NOT NULL, seq INTEGER NOT NULL, hash TEXT NOT NULL)",
       "CREATE INDEX completions_by_entry ON completions(entry)",
       "CREATE INDEX entries_by_parent ON entries(parent)"},
  };
  return migrations;
}

// Rows are added, never changed or removed, by this ddhost or an older one
// opening the store (a changed row breaks the chain all the same).
const std::vector<std::string>& KeepRows() {
  // Each trigger uses IF NOT EXISTS, so running the list again on a store that still has them does
  // nothing. RAISE(ABORT) fails the statement that would update or delete a row.
  static const std::vector<std::string> rules = {
    "CREATE TRIGGER IF NOT EXISTS entries_unchanged BEFORE UPDATE ON entries"
    " BEGIN SELECT RAISE(ABORT, 'entries are never changed'); END",
    "CREATE TRIGGER IF NOT EXISTS entries_kept BEFORE DELETE ON entries"
    " BEGIN SELECT RAISE(ABORT, 'entries are never removed'); END",
    "CREATE TRIGGER IF NOT EXISTS completions_unchanged BEFORE UPDATE ON completions"
    " BEGIN SELECT RAISE(ABORT, 'completions are never changed'); END",
    "CREATE TRIGGER IF NOT EXISTS completions_kept BEFORE DELETE ON completions"
    " BEGIN SELECT RAISE(ABORT, 'completions are never removed'); END",
  };
  return rules;
}

namespace {

using Column = SchemaColumn;
using Table = SchemaTable;

Table ColumnsOf(sqlite3* db, const std::string& path, const std::string& table) {
  sqlite::Statement info(db, path, fmt::format("PRAGMA table_info(\"{}\")", table));
  Table columns;
  while (info.Step()) {
    columns[info.Text(1)] = Column{info.Text(2), info.Int(3) != 0, static_cast<int>(info.Int(5))};
  }
  return columns;
}

// Renders a column for messages. For example, {"INTEGER", false, 1} becomes "INTEGER PRIMARY KEY"
// and {"TEXT", true, 0} becomes "TEXT NOT NULL".
std::string Describe(const Column& c) {
  return fmt::format("{}{}{}", c.type, c.not_null ? " NOT NULL" : "",
                     c.primary_key != 0 ? " PRIMARY KEY" : "");
}

}  // namespace

const std::map<std::string, SchemaTable>& SchemaTables() {
  // Runs once: a function-local static is initialised on first use, and the in-memory database
  // lives only while the layout is read.
  static const std::map<std::string, Table> tables = [] {
    const std::string path = ":memory:";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::map<std::string, Table> out;
    for (const auto& step : Migrations()) {
      for (const std::string& sql : step) sqlite::Run(db, path, sql);
    }
    // Only these three tables are compared. Indexes and triggers are not part of the expected
    // layout.
    for (const char* table : {"entries", "readings", "completions"}) {
      out[table] = ColumnsOf(db, path, table);
    }
    sqlite3_close(db);
    return out;
  }();
  return tables;
}

void CheckSchema(sqlite3* db, const std::string& path) {
  const auto refuse = [&](const std::string& why) {
    throw StoreError(fmt::format("'{}' is not a history store this ddhost can trust: {}", path, why));
  };
  // Every expected table must exist and must carry every expected column with the same type,
  // not-null flag and primary-key place.
  for (const auto& [table, expected] : SchemaTables()) {
    const Table actual = ColumnsOf(db, path, table);
    if (actual.empty()) refuse(fmt::format("the table {} is missing", table));
    for (const auto& [name, column] : expected) {
      const auto it = actual.find(name);
      if (it == actual.end()) refuse(fmt::format("{} has no column {}", table, name));
      // Compares with SchemaColumn's defaulted ==, so a type spelled differently, such as INT for
      // INTEGER, is also refused.
      if (!(it->second == column)) {
        refuse(fmt::format("{}.{} is {}, not {}", table, name, Describe(it->second),
                           Describe(column)));
      }
    }
  }
}

}  // namespace store
