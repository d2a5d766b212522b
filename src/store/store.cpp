/*
 * Records device operations as entries, their completions and polled readings, in a back end
 * chosen by the address: PostgreSQL for a PostgreSQL address and an SQLite file otherwise. Entries
 * and completions share one hash chain, in which each row takes the next sequence number and a
 * SHA-256 over the previous row's hash followed by its own typed content. Add and Complete
 * therefore read the chain's head and insert within one transaction. Opening for writing seals
 * rows of older schemas into the chain through a callback that the back end runs inside its
 * migration. List and Get shape their query to the schema version found, and Verify walks the
 * chain to report the first removed, misplaced or altered row.
 */
#include "store/store.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <variant>

#include "config/document.h"
#include "store/backend.h"
#include "store/sha256.h"

namespace store {
using nlohmann::json;

namespace {

using db::Backend;
using db::Optional;
using db::Statement;
using db::Transaction;
using db::Value;

// The columns an entry's content is made of, in the order its hash takes
// them (after "entry", its place in the chain and its number). "user" and
// "time" are quoted: keywords in some SQL dialects.
constexpr const char* kEntryContent =
    "\"time\", \"user\", kind, parent, manufacturer, device_type, device_revision, device_id, tag, name, "
    "summary, command, response_code, outcome, detail, face, client, reason";
// Must equal the number of names in kEntryContent and the number of values EntryValues returns,
// because the insert's placeholders and Verify's column reads are sized by it.
constexpr int kEntryContentCount = 18;
constexpr const char* kCompletionContent = "entry, \"time\", outcome, response_code, summary, detail";
// Must equal the six names in kCompletionContent and the six values that Complete builds.
constexpr int kCompletionContentCount = 6;

// ",?" once for each of `count` columns.
std::string Placeholders(int count) {
  std::string q;
  for (int i = 0; i < count; ++i) q += ",?";
  return q;
}

// The kinds that EntryKindNamed recognises. kUnknown is left out, so it is never returned as a
// match and reads fall back to it through value_or.
constexpr EntryKind kKinds[] = {EntryKind::kUpload, EntryKind::kWrite, EntryKind::kMethod,
                                EntryKind::kDownload};

// A row's content as its hash reads it: each value tagged with its type,
// texts with their length, so no two rows read alike.
std::string Content(const char* what, std::int64_t seq, std::int64_t id,
                    const std::vector<Value>& values) {
  // For example, Content("entry", 3, 7, {"abc", 5, null}) gives "entry|3|7|s3:abc|i5|n". The
  // length prefix keeps a text holding "|" from reading like a field boundary.
  std::string out = fmt::format("{}|{}|{}", what, seq, id);
  for (const Value& v : values) {
    if (const auto* text = std::get_if<std::string>(&v)) {
      out += fmt::format("|s{}:", text->size());
      out += *text;
    } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
      out += fmt::format("|i{}", *n);
    } else {
      out += "|n";
    }
  }
  return out;
}

std::string Hash(const std::string& previous, const std::string& content) {
  // For the first row, previous is empty, so the hashed input begins with the newline.
  return Sha256Hex(previous + "\n" + content);
}

// The number and hash of the chain's last row (0 and "" when empty).
std::pair<std::int64_t, std::string> Head(Backend& db) {
  // Entries left by older schemas may lack seq and are skipped. The row with the highest seq
  // across both tables is the head.
  auto s = db.Prepare(
      "SELECT seq, hash FROM (SELECT seq, hash FROM entries WHERE seq IS NOT NULL"
      " UNION ALL SELECT seq, hash FROM completions) AS chain ORDER BY seq DESC LIMIT 1");
  if (!s->Step()) return {0, ""};
  return {s->Int(0), s->Text(1)};
}

std::vector<Value> EntryValues(const Entry& e) {
  // The order matches kEntryContent exactly, because values are both hashed and bound by position.
  // detail is dumped compactly, and invalid UTF-8 is replaced instead of throwing.
  return {e.time,
          e.user,
          std::string(EntryKindName(e.kind)),
          Optional(e.parent),
          std::int64_t{e.device.manufacturer},
          std::int64_t{e.device.device_type},
          std::int64_t{e.device.device_revision},
          std::int64_t{e.device.device_id},
          e.device.tag,
          e.name,
          e.summary,
          Optional(e.command),
          Optional(e.response_code),
          e.outcome,
          e.detail.dump(-1, ' ', false, json::error_handler_t::replace),
          e.face,
          e.client,
          e.reason};
}

// Seals the rows an older schema left without a place in the chain, in the
// order they were added.
void SealOlderRows(Backend& db) {
  // Numbering continues after the current head, and ordering by id seals the rows in the order
  // they were added.
  auto [seq, previous] = Head(db);
  auto rows = db.Prepare(
      fmt::format("SELECT id, {} FROM entries WHERE seq IS NULL ORDER BY id", kEntryContent));
  auto seal = db.Prepare("UPDATE entries SET seq = ?, hash = ? WHERE id = ?");
  while (rows->Step()) {
    std::vector<Value> values;
    // Raw reads values as they are stored, so the hash matches what Verify later reads back from
    // the same columns.
    for (int i = 1; i <= kEntryContentCount; ++i) values.push_back(rows->Raw(i));
    ++seq;
    previous = Hash(previous, Content("entry", seq, rows->Int(0), values));
    // Runs inside the migration transaction, before the triggers that forbid updates are made.
    seal->Bind(1, seq).Bind(2, previous).Bind(3, rows->Int(0));
    seal->Step();
    seal->Reset();
  }
}

void NotReadOnly(bool writable, const std::string& name) {
  if (!writable) {
    throw StoreError(fmt::format("history store '{}' was opened for reading only", name));
  }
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
    case EntryKind::kUnknown:
      return "unknown";
  }
  return "unknown";
}

std::optional<EntryKind> EntryKindNamed(std::string_view name) {
  for (EntryKind k : kKinds) {
    if (EntryKindName(k) == name) return k;
  }
  return std::nullopt;
}

std::string Store::DefaultPath() {
  // DDHOST_STORE is used if it is not empty, then XDG_DATA_HOME, then HOME. The last two are used
  // only when they are absolute, beginning with '/'.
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
  // Falls back to "uid N" when the effective user has no passwd entry.
  if (const passwd* pw = ::getpwuid(uid); pw != nullptr && pw->pw_name != nullptr) {
    return pw->pw_name;
  }
  return fmt::format("uid {}", uid);
}

Store::Store(const std::string& path, Access access)
    : db_(db::IsPostgresAddress(path) ? db::OpenPostgres(path) : db::OpenSqlite(path)) {
  path_ = db_->Name();
  // The seal lambda captures this and uses db_, which the member initializer has already set.
  schema_ = db_->Open(access, [this] { SealOlderRows(*db_); });
  writable_ = access == Access::kWrite;
}

Store::~Store() = default;

bool Store::Shared(const std::string& path) { return db::IsPostgresAddress(path); }

void Store::CheckIntegrity() const { db_->CheckIntegrity(); }

std::int64_t Store::Add(Entry e) {
  NotReadOnly(writable_, path_);
  if (e.time.empty()) e.time = config::NowUtc();
  if (e.user.empty()) e.user = UserName();
  const std::vector<Value> values = EntryValues(e);
  // The head and the new id are read inside the write transaction, so two writers cannot take the
  // same seq or id.
  Transaction t(*db_);
  auto [seq, previous] = Head(*db_);
  std::int64_t id = 1;
  {
    // The id is max + 1, known before the insert because it is part of the hash. The first entry
    // gets 1.
    auto last = db_->Prepare("SELECT coalesce(max(id), 0) + 1 FROM entries");
    last->Step();
    id = last->Int(0);
  }
  ++seq;
  const std::string hash = Hash(previous, Content("entry", seq, id, values));
  auto s = db_->Prepare(
      fmt::format("INSERT INTO entries (id, seq, hash, {}) VALUES (?,?,?{})",
                          kEntryContent, Placeholders(kEntryContentCount)));
  s->Bind(1, id).Bind(2, seq).Bind(3, hash);
  // Content values go to parameters 4 onward, after id, seq and hash.
  for (std::size_t i = 0; i < values.size(); ++i) s->Bind(static_cast<int>(i) + 4, values[i]);
  s->Step();
  t.Commit();  // on disk when this returns
  return id;
}

std::int64_t Store::Complete(std::int64_t entry, Completion c) {
  NotReadOnly(writable_, path_);
  if (c.time.empty()) c.time = config::NowUtc();
  // entry comes first, matching the order of kCompletionContent.
  const std::vector<Value> values = {entry,
                                     c.time,
                                     c.outcome,
                                     Optional(c.response_code),
                                     c.summary,
                                     c.detail.dump(-1, ' ', false, json::error_handler_t::replace)};
  Transaction t(*db_);
  auto [seq, previous] = Head(*db_);
  std::int64_t id = 1;
  {
    auto last = db_->Prepare("SELECT coalesce(max(id), 0) + 1 FROM completions");
    last->Step();
    id = last->Int(0);
  }
  ++seq;
  const std::string hash = Hash(previous, Content("completion", seq, id, values));
  auto s = db_->Prepare(
      fmt::format("INSERT INTO completions (id, seq, hash, {}) VALUES (?,?,?{})",
                          kCompletionContent, Placeholders(kCompletionContentCount)));
  s->Bind(1, id).Bind(2, seq).Bind(3, hash);
  for (std::size_t i = 0; i < values.size(); ++i) s->Bind(static_cast<int>(i) + 4, values[i]);
  s->Step();
  t.Commit();
  return id;
}

void Store::AddReadings(std::span<const StoredReading> readings) {
  if (readings.empty()) return;
  NotReadOnly(writable_, path_);
  Transaction t(*db_);
  db_->InsertReadings(readings);
  t.Commit();
}

std::vector<StoredReading> Store::Readings(const std::string& device) const {
  // Schemas before version 3 have no readings table, so they read as having none.
  if (schema_ < 3) return {};
  // ?1 = '' matches every device when device is empty.
  auto stmt = db_->Prepare(
              "SELECT \"time\", device, variable, value, unit_code, unit, device_status,"
              " variable_status, response_code, cycle FROM readings"
              " WHERE ?1 = '' OR device = ?1 ORDER BY id");
  Statement& s = *stmt;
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

namespace {

// The entry columns read, with the last completion's: a store of an older
// schema gives empty ones.
std::string EntrySelect(int schema) {
  // Older schemas get constants in these places, so Read sees the same 27 columns whatever the
  // version.
  const char* entry_more =
      schema >= 4 ? "e.face, e.client, e.reason, e.hash" : "'', '', '', ''";
  const char* completion =
      schema >= 4 ? "c.id, c.time, c.outcome, c.response_code, c.summary, c.detail, c.hash"
                  : "NULL, NULL, NULL, NULL, NULL, NULL, NULL";
  // Joins only the completion with the highest id for each entry, so an entry completed more than
  // once shows its last completion.
  const char* join = schema >= 4 ? " LEFT JOIN completions c ON c.id = (SELECT max(id) FROM "
                                   "completions WHERE entry = e.id)"
                                 : "";
  return fmt::format(
      "SELECT e.id, e.time, e.user, e.kind, e.parent, e.manufacturer, e.device_type,"
      " e.device_revision, e.device_id, e.tag, e.name, e.summary, e.command, e.response_code,"
      " e.outcome, e.detail, {}, {} FROM entries e{}",
      entry_more, completion, join);
}

json Detail(const std::string& text) {
  // Parses without throwing. Text that is not JSON is kept as a JSON string.
  json detail = json::parse(text, nullptr, false);
  if (detail.is_discarded()) return text;  // kept as it is
  return detail;
}

// Column numbers follow EntrySelect: 0 to 15 are the entry's own columns, 16 to 19 are face,
// client, reason and hash, and 20 to 26 are the completion. A null completion id means the entry
// has none.
Entry Read(const Statement& s) {
  Entry e;
  e.id = s.Int(0);
  e.time = s.Text(1);
  e.user = s.Text(2);
  e.kind_name = s.Text(3);
  e.kind = EntryKindNamed(e.kind_name).value_or(EntryKind::kUnknown);
  e.parent = s.MaybeInt(4);
  e.device = {static_cast<int>(s.Int(5)), static_cast<int>(s.Int(6)), static_cast<int>(s.Int(7)),
              static_cast<std::uint32_t>(s.Int(8)), s.Text(9)};
  e.name = s.Text(10);
  e.summary = s.Text(11);
  if (auto c = s.MaybeInt(12)) e.command = static_cast<int>(*c);
  if (auto c = s.MaybeInt(13)) e.response_code = static_cast<int>(*c);
  e.outcome = s.Text(14);
  e.detail = Detail(s.Text(15));
  e.face = s.Text(16);
  e.client = s.Text(17);
  e.reason = s.Text(18);
  e.hash = s.Text(19);
  if (!s.Null(20)) {
    Completion c;
    c.id = s.Int(20);
    c.entry = e.id;
    c.time = s.Text(21);
    c.outcome = s.Text(22);
    if (auto code = s.MaybeInt(23)) c.response_code = static_cast<int>(*code);
    c.summary = s.Text(24);
    c.detail = Detail(s.Text(25));
    c.hash = s.Text(26);
    e.completion = std::move(c);
  }
  return e;
}

}  // namespace

// Times compare as text, so since must sort like the stored times, and an empty since matches all
// of them. An until of n characters is compared with the first n characters of each time, so
// everything that begins with it is included.
std::vector<Entry> Store::List(const Filter& filter) const {
  // A filter left open binds null: its type is given, as not every database infers it.
  const std::string sql = EntrySelect(schema_) +
                          " WHERE (CAST(?1 AS BIGINT) IS NULL OR e.manufacturer = ?1)"
                          " AND (CAST(?2 AS BIGINT) IS NULL OR e.device_type = ?2)"
                          " AND (CAST(?3 AS BIGINT) IS NULL OR e.device_id = ?3)"
                          " AND (?4 = '' OR e.tag = ?4) AND e.time >= ?5"
                          " AND (?6 = '' OR substr(e.time, 1, length(?6)) <= ?6)"
                          " AND (CAST(?7 AS TEXT) IS NULL OR e.kind = ?7)"
                          " AND (CAST(?8 AS BIGINT) IS NULL OR e.parent = ?8)"
                          " ORDER BY e.id";
  auto stmt = db_->Prepare(sql);
  Statement& s = *stmt;
  // The unsigned device_id is bound as an explicit int64 Value.
  s.Bind(1, Optional(filter.manufacturer))
      .Bind(2, Optional(filter.device_type))
      .Bind(3, filter.device_id ? Value(std::int64_t{*filter.device_id}) : Value(nullptr))
      .Bind(4, filter.tag)
      .Bind(5, filter.since)
      .Bind(6, filter.until)
      .Bind(7, filter.kind ? Value(std::string(EntryKindName(*filter.kind))) : Value(nullptr))
      .Bind(8, Optional(filter.parent));
  std::vector<Entry> entries;
  while (s.Step()) entries.push_back(Read(s));
  return entries;
}

std::optional<Entry> Store::Get(std::int64_t id) const {
  auto stmt = db_->Prepare(EntrySelect(schema_) + " WHERE e.id = ?");
  Statement& s = *stmt;
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return Read(s);
}

ChainReport Store::Verify() const {
  ChainReport report;
  if (schema_ < 4) {
    report.problem = fmt::format(
        "the store is of schema version {}, written before entries carried hashes: write to it "
        "once with this ddhost to seal its entries",
        schema_);
    return report;
  }
  // Every row of both tables, in the order of the chain.
  struct Row {
    std::int64_t seq;
    bool entry;
    std::int64_t id;
    std::int64_t owner;  // the entry (a completion's entry)
    std::string hash;
    std::vector<Value> values;
  };
  // Keyed by seq, so rows from both tables interleave in chain order. A second row with a seq
  // already taken goes to duplicates.
  std::map<std::int64_t, Row> rows;
  std::vector<Row> duplicates;
  auto collect = [&](bool entry) {
    auto stmt = db_->Prepare(fmt::format("SELECT seq, id, hash, {} FROM {} ORDER BY seq",
                            entry ? kEntryContent : kCompletionContent,
                            entry ? "entries" : "completions"));
    Statement& s = *stmt;
    const int count = entry ? kEntryContentCount : kCompletionContentCount;
    while (s.Step()) {
      // A row without seq gets 0, which sorts first and is reported as having no place. owner
      // starts as the row's own id, and completions replace it with their entry column.
      Row r{s.Null(0) ? 0 : s.Int(0), entry, s.Int(1), s.Int(1), s.Text(2), {}};
      for (int i = 0; i < count; ++i) r.values.push_back(s.Raw(3 + i));
      if (!entry) r.owner = s.Int(3);
      if (!rows.emplace(r.seq, r).second) duplicates.push_back(std::move(r));
    }
  };
  collect(true);
  collect(false);
  auto name = [](const Row& r) {
    return r.entry ? fmt::format("entry {}", r.id) : fmt::format("the completion of entry {}", r.owner);
  };
  if (!duplicates.empty()) {
    report.problem = fmt::format("{} takes a place in the chain another row holds: it was added "
                                 "outside ddhost",
                                 name(duplicates.front()));
    report.entry = duplicates.front().owner;
    return report;
  }
  // Entries are numbered without gaps: the first number missing names an
  // entry that was removed.
  std::set<std::int64_t> numbers;
  for (const auto& [seq, row] : rows) {
    if (row.entry) numbers.insert(row.id);
  }
  // For example, ids {1, 2, 4} give missing = 3. Ids {1, 2, 3} give 4, which is past the largest
  // id, so missing becomes 0.
  std::int64_t missing = 1;
  while (numbers.count(missing) != 0) ++missing;
  if (!numbers.empty() && missing > *numbers.rbegin()) missing = 0;  // none
  std::int64_t expected = 1;
  std::int64_t last_entry = 0;
  std::string previous;
  const Row* last = nullptr;
  for (const auto& [seq, row] : rows) {
    // Seqs are unique and visited in rising order, so only a row with seq 0 or below can fall
    // under expected.
    if (seq < expected) {
      report.problem = fmt::format("{} has no place in the chain", name(row));
      report.entry = row.owner;
      return report;
    }
    if (seq > expected) {
      const std::string where = last == nullptr
                                    ? fmt::format("before {}", name(row))
                                    : fmt::format("between {} and {}", name(*last), name(row));
      // The gap is blamed on the first missing entry number when that number comes after the last
      // entry seen, and on completions otherwise.
      if (missing > last_entry) {
        report.problem = fmt::format("entry {} was removed ({} row(s) missing {})", missing,
                                     seq - expected, where);
        report.entry = missing;
      } else {
        report.problem = fmt::format("{} completion(s) were removed {}", seq - expected, where);
        report.entry = last != nullptr ? last->owner : row.owner;
      }
      return report;
    }
    if (row.entry) last_entry = row.id;
    // The hash is recomputed from the stored values, chaining from the previous row's stored hash.
    // An altered row is therefore flagged itself, and the rows after it are not.
    const std::string hash =
        Hash(previous, Content(row.entry ? "entry" : "completion", seq, row.id, row.values));
    if (hash != row.hash) {
      report.problem = fmt::format(
          "{} does not match its hash: it was altered (or the row before it was rewritten)",
          name(row));
      report.entry = row.owner;
      return report;
    }
    previous = row.hash;
    last = &row;
    ++expected;
    ++report.rows;
  }
  // head is the last row's hash, empty for an empty chain, and rows counts the rows checked.
  report.head = previous;
  return report;
}

}  // namespace store
