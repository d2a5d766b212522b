// The history store's schema: what each version adds to the one before,
// the triggers that keep rows as they were added, and the check that a
// store opened holds the tables and columns this ddhost writes and reads.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace store {

// Migrations()[v] takes a store from version v to v + 1.
const std::vector<std::vector<std::string>>& Migrations();
// Triggers that refuse changing or removing a row (made again when a
// writer finds one gone; the chain of hashes tells what changed meanwhile).
const std::vector<std::string>& KeepRows();

// Throws StoreError naming the store and the first table or column that
// differs from what this version's migrations make (a crafted file whose
// user_version claims the schema).
void CheckSchema(sqlite3* db, const std::string& path);

}  // namespace store
