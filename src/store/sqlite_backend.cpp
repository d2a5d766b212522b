// The store in an SQLite file: one connection per process, write-ahead log,
// every commit on disk when it returns, writers one at a time (BEGIN
// IMMEDIATE, waiting up to 10 s for another ddhost's).
#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "store/backend.h"
#include "store/schema.h"
#include "store/sqlite.h"

namespace store::db {
namespace {

using sqlite::Run;
using sqlite::SchemaVersion;

// Owns one connection, which Open creates and which is closed on destruction or when Open fails.
// Prepare and the transaction calls need a successful Open first.
class Sqlite final : public Backend {
 public:
  explicit Sqlite(std::string path) : path_(std::move(path)) {}
  ~Sqlite() override { sqlite3_close(db_); }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  const std::string& Name() const override { return path_; }
  std::unique_ptr<db::Statement> Prepare(const std::string& sql) override {
    return std::make_unique<sqlite::Statement>(db_, path_, sql);
  }
  // BEGIN IMMEDIATE takes the write lock at the start. Two writers therefore wait for each other
  // here, up to the busy timeout, instead of one failing later when it tries to upgrade from a
  // read lock.
  void Begin() override { Run(db_, path_, "BEGIN IMMEDIATE"); }
  void Commit() override { Run(db_, path_, "COMMIT"); }
  // The result is ignored so that this can run from Transaction's destructor during unwinding,
  // even when no transaction is open.
  void Rollback() noexcept override { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

  // On any failure the connection is closed and db_ is cleared, so a failed Open leaves no
  // half-open connection behind.
  int Open(Store::Access access, const std::function<void()>& seal) override {
    try {
      return OpenFile(access, seal);
    } catch (...) {
      sqlite3_close(db_);
      db_ = nullptr;
      throw;
    }
  }

  void CheckIntegrity() override {
    // quick_check(1) stops at the first problem found and reports "ok" when there is none. A
    // missing row keeps the verdict "no answer", which is refused.
    sqlite::Statement s(db_, path_, "PRAGMA quick_check(1)");
    std::string verdict = "no answer";
    if (s.Step()) verdict = s.Text(0);
    if (verdict != "ok") {
      throw StoreError(fmt::format("history store '{}' is damaged: {}", path_, verdict));
    }
  }

  // One statement is prepared for all readings and reset between rows. The caller's transaction
  // surrounds the loop, so either all rows are added or none are.
  void InsertReadings(std::span<const StoredReading> readings) override {
    sqlite::Statement s(db_, path_,
                        "INSERT INTO readings (\"time\", device, variable, value, unit_code, unit,"
                        " device_status, variable_status, response_code, cycle)"
                        " VALUES (?,?,?,?,?,?,?,?,?,?)");
    for (const StoredReading& r : readings) {
      s.Bind(1, r.time)
          .Bind(2, r.device)
          .Bind(3, r.variable)
          .Bind(4, r.value)
          .Bind(5, std::int64_t{r.unit_code})
          .Bind(6, r.unit)
          .Bind(7, std::int64_t{r.device_status})
          .Bind(8, std::int64_t{r.variable_status})
          .Bind(9, std::int64_t{r.response_code})
          .Bind(10, r.cycle);
      s.Step();
      s.Reset();
    }
  }

 private:
  int OpenFile(Store::Access access, const std::function<void()>& seal);
  void Migrate(const std::function<void()>& seal);

  std::string path_;
  sqlite3* db_ = nullptr;
};

int Sqlite::OpenFile(Store::Access access, const std::function<void()>& seal) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const bool exists = fs::exists(path_, ec);
  if (exists) {
    if (!fs::is_regular_file(path_, ec)) {
      throw StoreError(fmt::format("history store '{}' is not a regular file", path_));
    }
    // A store another ddhost is creating this moment is empty until its
    // journal mode is set, a few milliseconds: wait that out, boundedly.
    for (int look = 0; look < 100 && fs::file_size(path_, ec) == 0 && !ec; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // If the size cannot be read, ec is set and this refusal is skipped, which leaves the open
    // below to report the problem.
    if (fs::file_size(path_, ec) == 0 && !ec) {
      throw StoreError(fmt::format(
          "'{}' is not a history store: the file is empty (remove it, or name another store)",
          path_));
    }
  } else if (access == Store::Access::kRead && path_ != ":memory:") {
    throw StoreError(fmt::format("there is no history store at '{}': nothing was recorded there",
                                 path_));
  }
  if (access == Store::Access::kWrite) {
    const fs::path folder = fs::path(path_).parent_path();
    if (!folder.empty()) fs::create_directories(folder, ec);
  }
  const int flags = access == Store::Access::kWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                                    : SQLITE_OPEN_READONLY;
  // Closes any earlier connection first, so the immutable retry below replaces the first
  // connection. sqlite3_open_v2 may leave a handle in db_ even when it fails, which is why the
  // error message is read from db_ when it is set.
  auto open = [&](const std::string& name, int extra) {
    sqlite3_close(db_);
    db_ = nullptr;
    return sqlite3_open_v2(name.c_str(), &db_, flags | extra, nullptr) == SQLITE_OK;
  };
  if (!open(path_, 0)) {
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    throw StoreError(fmt::format("cannot open the history store '{}': {}", path_, why));
  }
  // 10000 ms.
  sqlite3_busy_timeout(db_, 10000);  // another ddhost writing at the same moment
  int schema = 0;
  try {
    // The inner try retries only for readers. The outer try turns any failure that remains into a
    // "not a history store" message.
    try {
      schema = SchemaVersion(db_, path_);
    } catch (const StoreError&) {
      // A store in write-ahead mode whose shared-memory file this reader
      // may not create (another user's folder): the file as it stands.
      if (access != Store::Access::kRead ||
          !open("file:" + path_ + "?immutable=1", SQLITE_OPEN_URI)) {
        throw;
      }
      schema = SchemaVersion(db_, path_);
    }
  } catch (const StoreError&) {
    throw StoreError(fmt::format("'{}' is not a history store: {}", path_,
                                 db_ != nullptr ? sqlite3_errmsg(db_) : "it cannot be read"));
  }
  if (schema > Store::kSchemaVersion) {
    throw StoreError(fmt::format(
        "history store '{}': its schema version {} is newer than this ddhost knows ({}): use a "
        "newer ddhost",
        path_, schema, Store::kSchemaVersion));
  }
  if (schema > 0 && !sqlite::HasTable(db_, path_, "entries")) {
    throw StoreError(fmt::format("'{}' is not a history store: it holds no entries", path_));
  }
  // A version-0 file that already existed must be an empty database: any object in sqlite_master
  // means it belongs to something else. A file created just now skips this check.
  if (schema == 0 && exists) {
    sqlite::Statement tables(db_, path_, "SELECT count(*) FROM sqlite_master");
    tables.Step();
    if (tables.Int(0) > 0) {
      throw StoreError(
          fmt::format("'{}' is not a history store: a database of something else", path_));
    }
  }
  if (access == Store::Access::kRead) {
    // query_only makes any later write fail, including one through a statement from Prepare.
    Run(db_, path_, "PRAGMA query_only=1");
    // An older store is read as it stands; its schema is checked once migrated.
    if (schema == Store::kSchemaVersion) CheckSchema(db_, path_);
    return schema;
  }
  // WAL is set before migrating, so the migration already runs in it. synchronous=FULL makes each
  // commit durable when COMMIT returns, and foreign_keys=ON enforces the REFERENCES clauses, which
  // SQLite ignores otherwise.
  Run(db_, path_, "PRAGMA journal_mode=WAL");
  Run(db_, path_, "PRAGMA synchronous=FULL");
  Run(db_, path_, "PRAGMA foreign_keys=ON");
  Migrate(seal);
  CheckSchema(db_, path_);
  // The triggers are made again on every writable open, so a dropped trigger comes back. Where
  // they all exist, IF NOT EXISTS makes this do nothing.
  for (const std::string& sql : KeepRows()) Run(db_, path_, sql);
  return Store::kSchemaVersion;  // as migrated
}

void Sqlite::Migrate(const std::function<void()>& seal) {
  Transaction t(*this);
  // Read again under the write lock, because another writer may have migrated since OpenFile read
  // the version. In that case this returns, and the Transaction rolls back with nothing done.
  const int version = SchemaVersion(db_, path_);  // again, inside the transaction
  if (version >= Store::kSchemaVersion) return;
  const auto& migrations = Migrations();
  static_assert(Store::kSchemaVersion == 4);
  // For example, a version-2 store runs migrations[2] and migrations[3] and ends at version 4.
  for (int next = version; next < Store::kSchemaVersion; ++next) {
    for (const std::string& sql : migrations[static_cast<std::size_t>(next)]) Run(db_, path_, sql);
  }
  // Runs after the new seq and hash columns exist and before the triggers are made, because
  // sealing updates entries rows that the update trigger would refuse.
  seal();
  for (const std::string& sql : KeepRows()) Run(db_, path_, sql);
  // user_version is set last and in the same transaction, so a failure anywhere leaves the store
  // at its old version.
  Run(db_, path_, fmt::format("PRAGMA user_version={}", Store::kSchemaVersion));
  t.Commit();
}

}  // namespace

std::unique_ptr<Backend> OpenSqlite(const std::string& path) {
  return std::make_unique<Sqlite>(path);
}

}  // namespace store::db
