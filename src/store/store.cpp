#include "store/store.h"

#include <fmt/format.h>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "config/document.h"

namespace store {
using nlohmann::json;

namespace {

// One prepared statement, finalized with the scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw StoreError(fmt::format("the store refused a statement: {}", sqlite3_errmsg(db)));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, const std::string& text) {
    Check(
        sqlite3_bind_text(stmt_, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& Bind(int i, std::int64_t n) {
    Check(sqlite3_bind_int64(stmt_, i, n));
    return *this;
  }
  Statement& Bind(int i, double x) {
    Check(sqlite3_bind_double(stmt_, i, x));
    return *this;
  }
  Statement& Bind(int i, std::optional<std::int64_t> n) {
    Check(n ? sqlite3_bind_int64(stmt_, i, *n) : sqlite3_bind_null(stmt_, i));
    return *this;
  }
  // True while rows come; false when done.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreError(fmt::format("the store failed: {}", sqlite3_errmsg(db_)));
  }
  std::string Text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    return p == nullptr ? "" : reinterpret_cast<const char*>(p);
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  double Real(int column) const { return sqlite3_column_double(stmt_, column); }
  // For the next row of a statement run again.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::optional<std::int64_t> MaybeInt(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return Int(column);
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw StoreError(fmt::format("the store failed: {}", sqlite3_errmsg(db_)));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void Run(sqlite3* db, const char* sql) {
  Statement s(db, sql);
  s.Step();
}

// What each schema version adds to the one before, in order.
constexpr const char* kMigrations[][2] = {
    {"CREATE TABLE entries ("
     " id INTEGER PRIMARY KEY, time TEXT NOT NULL, user TEXT NOT NULL, kind TEXT NOT NULL,"
     " parent INTEGER REFERENCES entries(id), manufacturer INTEGER NOT NULL,"
     " device_type INTEGER NOT NULL, device_revision INTEGER NOT NULL,"
     " device_id INTEGER NOT NULL, tag TEXT NOT NULL, name TEXT NOT NULL,"
     " summary TEXT NOT NULL, command INTEGER, response_code INTEGER,"
     " outcome TEXT NOT NULL, detail TEXT NOT NULL)",
     nullptr},
    {"CREATE INDEX entries_by_device ON entries(device_id, time)", nullptr},
    {"CREATE TABLE readings ("
     " id INTEGER PRIMARY KEY, time TEXT NOT NULL, device TEXT NOT NULL,"
     " variable TEXT NOT NULL, value REAL NOT NULL, unit_code INTEGER NOT NULL,"
     " unit TEXT NOT NULL, device_status INTEGER NOT NULL, variable_status INTEGER NOT NULL,"
     " response_code INTEGER NOT NULL, cycle INTEGER NOT NULL)",
     "CREATE INDEX readings_by_device ON readings(device, time)"},
};
static_assert(std::size(kMigrations) == Store::kSchemaVersion);

constexpr EntryKind kKinds[] = {EntryKind::kUpload, EntryKind::kWrite, EntryKind::kMethod,
                                EntryKind::kDownload};

EntryKind KindFrom(const std::string& name) {
  for (EntryKind k : kKinds) {
    if (EntryKindName(k) == name) return k;
  }
  throw StoreError(fmt::format("the store holds an entry of unknown kind '{}'", name));
}

constexpr const char* kColumns =
    "id, time, user, kind, parent, manufacturer, device_type, device_revision, device_id, tag, "
    "name, summary, command, response_code, outcome, detail";

Entry Read(const Statement& s) {
  Entry e;
  e.id = s.Int(0);
  e.time = s.Text(1);
  e.user = s.Text(2);
  e.kind = KindFrom(s.Text(3));
  e.parent = s.MaybeInt(4);
  e.device = {static_cast<int>(s.Int(5)), static_cast<int>(s.Int(6)), static_cast<int>(s.Int(7)),
              static_cast<std::uint32_t>(s.Int(8)), s.Text(9)};
  e.name = s.Text(10);
  e.summary = s.Text(11);
  if (auto c = s.MaybeInt(12)) e.command = static_cast<int>(*c);
  if (auto c = s.MaybeInt(13)) e.response_code = static_cast<int>(*c);
  e.outcome = s.Text(14);
  e.detail = json::parse(s.Text(15), nullptr, false);
  return e;
}

}  // namespace

std::string_view EntryKindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::kUpload:
      return "upload";
    case EntryKind::kWrite:
      return "write";
    case EntryKind::kMethod:
      return "method";
    case EntryKind::kDownload:
      return "download";
  }
  return "?";
}

std::string Store::DefaultPath() {
  if (const char* p = std::getenv("DDHOST_STORE"); p != nullptr && *p != '\0') return p;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x == '/') {
    return (std::filesystem::path(x) / "ddhost" / "history.db").string();
  }
  if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') {
    return (std::filesystem::path(h) / ".local" / "share" / "ddhost" / "history.db").string();
  }
  throw StoreError(
      "no place for the history store: set HOME, XDG_DATA_HOME or DDHOST_STORE, or give --store");
}

std::string Store::UserName() {
  const uid_t uid = ::geteuid();
  if (const passwd* pw = ::getpwuid(uid); pw != nullptr && pw->pw_name != nullptr) {
    return pw->pw_name;
  }
  return fmt::format("uid {}", uid);
}

Store::Store(const std::string& path) : path_(path) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError(fmt::format("cannot open the history store '{}': {}", path, why));
  }
  try {
    sqlite3_busy_timeout(db_, 10000);  // another ddhost writing at the same moment
    Run(db_, "PRAGMA journal_mode=WAL");
    Run(db_, "PRAGMA synchronous=FULL");
    Run(db_, "PRAGMA foreign_keys=ON");
    Migrate();
  } catch (const StoreError& e) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError(fmt::format("history store '{}': {}", path, e.what()));
  }
}

Store::~Store() { sqlite3_close(db_); }

void Store::Migrate() {
  Run(db_, "BEGIN IMMEDIATE");
  try {
    int version = 0;
    {
      Statement v(db_, "PRAGMA user_version");
      v.Step();
      version = static_cast<int>(v.Int(0));
    }
    if (version > kSchemaVersion) {
      throw StoreError(fmt::format(
          "its schema version {} is newer than this ddhost knows ({}): use a newer ddhost", version,
          kSchemaVersion));
    }
    for (int next = version; next < kSchemaVersion; ++next) {
      for (const char* sql : kMigrations[next]) {
        if (sql != nullptr) Run(db_, sql);
      }
    }
    if (version < kSchemaVersion) {
      Run(db_, fmt::format("PRAGMA user_version={}", kSchemaVersion).c_str());
    }
    Run(db_, "COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::int64_t Store::Add(Entry e) {
  if (e.time.empty()) e.time = config::NowUtc();
  if (e.user.empty()) e.user = UserName();
  Statement s(db_,
              "INSERT INTO entries (time, user, kind, parent, manufacturer, device_type,"
              " device_revision, device_id, tag, name, summary, command, response_code, outcome,"
              " detail) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  auto optional = [](const std::optional<int>& n) -> std::optional<std::int64_t> {
    if (!n) return std::nullopt;
    return *n;
  };
  s.Bind(1, e.time)
      .Bind(2, e.user)
      .Bind(3, std::string(EntryKindName(e.kind)))
      .Bind(4, e.parent)
      .Bind(5, std::int64_t{e.device.manufacturer})
      .Bind(6, std::int64_t{e.device.device_type})
      .Bind(7, std::int64_t{e.device.device_revision})
      .Bind(8, std::int64_t{e.device.device_id})
      .Bind(9, e.device.tag)
      .Bind(10, e.name)
      .Bind(11, e.summary)
      .Bind(12, optional(e.command))
      .Bind(13, optional(e.response_code))
      .Bind(14, e.outcome)
      .Bind(15, e.detail.dump());
  s.Step();  // autocommit: on disk when this returns
  return sqlite3_last_insert_rowid(db_);
}

void Store::Update(std::int64_t id, const std::string& summary, const std::string& outcome,
                   const json& detail) {
  Statement s(db_, "UPDATE entries SET summary = ?, outcome = ?, detail = ? WHERE id = ?");
  s.Bind(1, summary).Bind(2, outcome).Bind(3, detail.dump()).Bind(4, id);
  s.Step();
}

void Store::AddReadings(std::span<const StoredReading> readings) {
  if (readings.empty()) return;
  Run(db_, "BEGIN IMMEDIATE");
  try {
    Statement s(db_,
                "INSERT INTO readings (time, device, variable, value, unit_code, unit,"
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
    Run(db_, "COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<StoredReading> Store::Readings(const std::string& device) const {
  Statement s(db_,
              "SELECT time, device, variable, value, unit_code, unit, device_status,"
              " variable_status, response_code, cycle FROM readings"
              " WHERE ?1 = '' OR device = ?1 ORDER BY id");
  s.Bind(1, device);
  std::vector<StoredReading> readings;
  while (s.Step()) {
    StoredReading r;
    r.time = s.Text(0);
    r.device = s.Text(1);
    r.variable = s.Text(2);
    r.value = s.Real(3);
    r.unit_code = static_cast<int>(s.Int(4));
    r.unit = s.Text(5);
    r.device_status = static_cast<int>(s.Int(6));
    r.variable_status = static_cast<int>(s.Int(7));
    r.response_code = static_cast<int>(s.Int(8));
    r.cycle = s.Int(9);
    readings.push_back(std::move(r));
  }
  return readings;
}

std::vector<Entry> Store::List(const Filter& filter) const {
  const std::string sql = fmt::format(
      "SELECT {} FROM entries WHERE (?1 IS NULL OR device_id = ?1) AND time >= ?2"
      " AND (?3 IS NULL OR kind = ?3) ORDER BY id",
      kColumns);
  Statement s(db_, sql.c_str());
  s.Bind(1, filter.device_id ? std::optional<std::int64_t>(*filter.device_id) : std::nullopt);
  s.Bind(2, filter.since);
  if (filter.kind) {
    s.Bind(3, std::string(EntryKindName(*filter.kind)));
  } else {
    s.Bind(3, std::optional<std::int64_t>());
  }
  std::vector<Entry> entries;
  while (s.Step()) entries.push_back(Read(s));
  return entries;
}

std::optional<Entry> Store::Get(std::int64_t id) const {
  Statement s(db_, fmt::format("SELECT {} FROM entries WHERE id = ?", kColumns).c_str());
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return Read(s);
}

}  // namespace store
