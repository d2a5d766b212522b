// The history store's schema: what each version adds to the one before,
// the triggers that keep rows as they were added, and the check that a
// store opened holds the tables and columns this ddhost writes and reads.
#pragma once

#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

namespace store {

// Migrations()[v] takes a store from version v to v + 1.
const std::vector<std::vector<std::string>>& Migrations();
// Triggers that refuse changing or removing a row (made again when a
// writer finds one gone; the chain of hashes tells what changed meanwhile).
const std::vector<std::string>& KeepRows();

struct SchemaColumn {
  std::string type;  // as SQLite names it: INTEGER, TEXT, REAL
  bool not_null = false;
  int primary_key = 0;  // its place in the primary key, 0 when none
  bool operator==(const SchemaColumn&) const = default;
};
using SchemaTable = std::map<std::string, SchemaColumn>;  // by column name
// The tables a store of this version holds, as its migrations make them.
const std::map<std::string, SchemaTable>& SchemaTables();

// Throws StoreError naming the store and the first table or column that
// differs from what this version's migrations make (a crafted file whose
// user_version claims the schema).
void CheckSchema(sqlite3* db, const std::string& path);

}  // namespace store
