// The history store as an auditor meets it: read without write access (an
// older store left as it is), files that are no store refused, the
// listing's filters checked whole, a row of a kind this ddhost does not know,
// and a chain of hashes that names the first entry altered or removed.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "ddhost_tool.h"
#include "store/sha256.h"
#include "store/store.h"

namespace {

using nlohmann::json;
using tvx::testing::Shell;
using tvx::testing::TempDir;

void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

int UserVersion(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr);
  sqlite3_step(s);
  const int v = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return v;
}

// A store as the schema before hashes (version 3) left it: two writes.
void OldStore(const std::string& path) {
  Sql(path,
      "CREATE TABLE entries (id INTEGER PRIMARY KEY, time TEXT NOT NULL, user TEXT NOT NULL,"
      " kind TEXT NOT NULL, parent INTEGER REFERENCES entries(id), manufacturer INTEGER NOT NULL,"
      " device_type INTEGER NOT NULL, device_revision INTEGER NOT NULL, device_id INTEGER NOT NULL,"
      " tag TEXT NOT NULL, name TEXT NOT NULL, summary TEXT NOT NULL, command INTEGER,"
      " response_code INTEGER, outcome TEXT NOT NULL, detail TEXT NOT NULL);"
      "CREATE INDEX entries_by_device ON entries(device_id, time);"
      "CREATE TABLE readings (id INTEGER PRIMARY KEY, time TEXT NOT NULL, device TEXT NOT NULL,"
      " variable TEXT NOT NULL, value REAL NOT NULL, unit_code INTEGER NOT NULL,"
      " unit TEXT NOT NULL, device_status INTEGER NOT NULL, variable_status INTEGER NOT NULL,"
      " response_code INTEGER NOT NULL, cycle INTEGER NOT NULL);"
      "INSERT INTO entries VALUES (1, '2026-01-02T03:04:05.000Z', 'ann', 'write', NULL, 17, 50, 2,"
      " 41394, 'VANTREL1', 'flow_damping_value', 'flow_damping_value 2.0 -> 3.0 (command 34:"
      " response code 0)', 34, 0, 'accepted', '{\"old_value\":{\"type\":\"Single\",\"value\":2.0},"
      "\"new_value\":{\"type\":\"Single\",\"value\":3.0}}');"
      "INSERT INTO entries VALUES (2, '2026-01-03T03:04:05.000Z', 'bob', 'write', NULL, 17, 50, 2,"
      " 41394, 'VANTREL1', 'message', 'message', 17, NULL, 'no answer', '{}');"
      "PRAGMA user_version=3;");
}

class AuditStore : public ::testing::Test {
 protected:
  std::string Path(const std::string& name = "history.db") const {
    return (dir.path() / name).string();
  }
  std::pair<int, std::string> Ddhost(const std::string& store, const std::string& args,
                                     bool with_stderr = true) {
    return Shell("DDHOST_STORE='" + store + "' DDHOST_REGISTRY='" + Path("registry") + "' '" +
                     DDHOST_EXECUTABLE + "' " + args,
                 with_stderr);
  }
  TempDir dir;
};

// `history` run by a user who may not write the store (another user's, or
// a read-only file) lists it, and an older store stays of its schema until
// something is written to it; then its rows are sealed into the chain.
TEST_F(AuditStore, ReadingNeedsNoWriteAccess) {
  const std::string store = Path();
  OldStore(store);
  // Another user where the test runs as root, else a file and folder without write bits.
  const bool root = ::geteuid() == 0;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(store, std::filesystem::perms(root ? 0644 : 0444));
  if (!root) std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
  const std::string as_reader = root ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
  // The other user runs a copy of ddhost it can reach: the build tree may sit
  // in a folder only its owner may enter.
  std::string ddhost = DDHOST_EXECUTABLE;
  if (root) {
    const std::filesystem::path copy = dir.path() / "ddhost";
    std::filesystem::copy_file(DDHOST_EXECUTABLE, copy);
    std::filesystem::permissions(copy, std::filesystem::perms(0755));
    ddhost = copy.string();
  }
  auto read = [&] {
    return Shell(as_reader + "env DDHOST_STORE='" + store + "' '" + ddhost + "' history --json",
                 false);
  };
  auto [status, out] = read();
  ASSERT_EQ(status, 0) << out;
  const json listed = json::parse(out);
  ASSERT_EQ(listed["entries"].size(), 2u);
  EXPECT_EQ(listed["entries"][0]["outcome"], "accepted");  // as the older ddhost recorded it
  EXPECT_EQ(listed["entries"][0]["old_value"]["value"], 2.0);
  EXPECT_EQ(listed["entries"][1]["outcome"], "no answer");
  EXPECT_EQ(UserVersion(store), 3);
  if (!root) std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(store, std::filesystem::perms(0644));

  // Written to: migrated, its old rows sealed, and still readable by the other user.
  auto [ws, wout] = Ddhost(store, "write flow_damping_value=4");
  ASSERT_EQ(ws, 0) << wout;
  EXPECT_EQ(UserVersion(store), store::Store::kSchemaVersion);
  auto [vs, vout] = Ddhost(store, "history verify");
  EXPECT_EQ(vs, 0) << vout;
  EXPECT_NE(vout.find("4 entries and completions, the chain of hashes holds"), std::string::npos)
      << vout;
  auto [rs, rout] = read();
  ASSERT_EQ(rs, 0) << rout;
  EXPECT_EQ(json::parse(rout)["entries"].size(), 3u) << rout;
}

// A file that exists and is not a store is refused, for reading and for
// writing, and left as it was; nothing is sent to the device.
TEST_F(AuditStore, AFileThatIsNoStoreIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* message;
  };
  const Case cases[] = {
      {"an empty file", [](const std::string& p) { std::ofstream{p}; },
       "is not a history store: the file is empty"},
      {"a database of something else",
       [](const std::string& p) { Sql(p, "CREATE TABLE notes (text TEXT);"); },
       "is not a history store: a database of something else"},
      {"text", [](const std::string& p) { std::ofstream{p} << std::string(5000, 'x'); },
       "is not a history store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path(std::string(c.what) + ".db");
    c.make(path);
    const auto size = std::filesystem::file_size(path);
    for (const char* command : {"history", "write flow_damping_value=4"}) {
      auto [status, out] = Ddhost(path, command);
      EXPECT_EQ(status, 1) << command << ": " << out;
      EXPECT_NE(out.find(c.message), std::string::npos) << command << ": " << out;
      EXPECT_NE(out.find(path), std::string::npos) << command << ": " << out;
      EXPECT_EQ(out.find("wrote"), std::string::npos) << out;
    }
    EXPECT_EQ(std::filesystem::file_size(path), size);
  }
}

// Several ddhost writing to a store that none has made yet: the one that
// creates it leaves an empty file for a moment, which the others wait out
// instead of refusing it as a file that is no store.
TEST_F(AuditStore, DdhostsThatCreateOneStoreTogetherAllRecord) {
  const std::string path = Path("together.db");
  std::vector<std::future<std::pair<int, std::string>>> runs;
  for (int i = 0; i < 4; ++i) {
    runs.push_back(std::async(std::launch::async, [this, &path, i] {
      return Ddhost(path, "write flow_damping_value=" + std::to_string(2 + i));
    }));
  }
  for (auto& run : runs) {
    auto [status, out] = run.get();
    EXPECT_EQ(status, 0) << out;
  }
  auto [status, out] = Ddhost(path, "history --json", false);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(json::parse(out)["entries"].size(), 4u) << out;
}

// --since and --until take a whole date or time or nothing; --until a date
// reaches to the end of that day.
TEST_F(AuditStore, TimesAreCheckedWholeAndReachTheirEnd) {
  const std::string path = Path();
  {
    store::Store s(path);
    for (const char* time : {"2026-05-01T00:00:00.000Z", "2026-05-01T23:59:59.999Z",
                             "2026-05-02T00:00:00.000Z"}) {
      store::Entry e;
      e.kind = store::EntryKind::kUpload;
      e.time = time;
      e.outcome = "read";
      s.Add(e);
    }
  }
  struct Case {
    std::string options;
    int status;
    int listed;
  };
  const Case cases[] = {
      {"--since 2026-12-13T99", 2, 0},
      {"--since '2026-12-13 garbage'", 2, 0},
      {"--since 2026-02-30", 2, 0},
      {"--until 2026-05-01T24:00", 2, 0},
      {"--until 2026-05-01T10:60", 2, 0},
      {"--until 2026-05-01T10:00:00.12345", 2, 0},
      {"--until 2026-05-01T10:00:00.", 2, 0},  // a point without digits
      {"--device 17:50", 2, 0},
      {"--since 2026-05-01", 0, 3},
      {"--until 2026-05-01", 0, 2},
      {"--since 2026-05-01T23:59:59.999Z --until 2026-05-01T23:59", 0, 1},
      {"--since 2026-05-02T00:00", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto [status, out] = Ddhost(path, "history --json " + c.options, c.status != 0);
    EXPECT_EQ(status, c.status) << out;
    if (c.status == 0) {
      EXPECT_EQ(json::parse(out)["entries"].size(), static_cast<std::size_t>(c.listed)) << out;
    } else {
      EXPECT_NE(out.find("is not a"), std::string::npos) << out;
    }
  }
}

// A row of a kind this ddhost does not know is listed as it is, with the
// rows around it.
TEST_F(AuditStore, AnUnknownKindDoesNotBreakTheListing) {
  const std::string path = Path();
  OldStore(path);
  Sql(path,
      "INSERT INTO entries VALUES (3, '2026-01-04T00:00:00.000Z', 'cy', 'calibration', NULL, 17,"
      " 50, 2, 41394, 'VANTREL1', 'sensor', 'a kind from elsewhere', NULL, NULL, 'done', 'not "
      "json');");
  auto [status, out] = Ddhost(path, "history");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("calibration"), std::string::npos) << out;
  EXPECT_NE(out.find("message"), std::string::npos) << out;
  auto [js, jout] = Ddhost(path, "history --json", false);
  ASSERT_EQ(js, 0) << jout;
  EXPECT_EQ(json::parse(jout)["entries"][2]["kind"], "calibration");
  auto [ss, sout] = Ddhost(path, "history show 3");
  EXPECT_EQ(ss, 0) << sout;
}

// Why: texts in a store that are no UTF-8, or hold a terminal's control
// sequences, never break JSON output and never reach a terminal raw.
TEST_F(AuditStore, TextsThatAreNoUtf8OrControlSequencesAreShownSafely) {
  const std::string path = Path();
  OldStore(path);
  Sql(path,
      "INSERT INTO entries VALUES (3, '2026-01-04T00:00:00.000Z', 'cy', 'write', NULL, 17,"
      " 50, 2, 41394, CAST(X'4241444641FFFE' AS TEXT), 'tag', CAST(X'1B5B324A2063C29B32' AS TEXT),"
      " NULL, NULL, 'done', CAST(X'7B2278223A22FF227D' AS TEXT));");
  auto [js, jout] = Ddhost(path, "history --json", false);
  ASSERT_EQ(js, 0) << jout;
  const json listed = json::parse(jout);
  EXPECT_EQ(listed["entries"][2]["device"]["tag"], "BADFA\uFFFD\uFFFD");
  auto [ss, sout] = Ddhost(path, "history show 3 --json", false);
  EXPECT_EQ(ss, 0) << sout;
  auto [ts, tout] = Ddhost(path, "history");
  EXPECT_EQ(ts, 0) << tout;
  EXPECT_EQ(tout.find('\x1b'), std::string::npos) << "ESC reached the terminal";
  EXPECT_EQ(tout.find("\xC2\x9B"), std::string::npos) << "a C1 CSI reached the terminal";
  EXPECT_NE(tout.find("\\u001b[2J c\\u009b2"), std::string::npos) << tout;
}

// Entries and completions, each with the hash of its content and of the
// row before it: verify holds for the store as written and names the first
// entry an edit or a removal touched, however it was done.
TEST_F(AuditStore, VerifyNamesTheFirstEntryAlteredOrRemoved) {
  const std::string clean = Path("clean.db");
  {
    store::Store s(clean);
    for (int i = 1; i <= 4; ++i) {
      store::Entry e;
      e.kind = store::EntryKind::kWrite;
      e.name = "v" + std::to_string(i);
      e.outcome = "sent";
      e.detail = {{"old_value", i}, {"new_value", i + 1}};
      const auto id = s.Add(e);
      if (i == 2 || i == 3) {
        store::Completion c;
        c.outcome = i == 2 ? "refused" : "acknowledged";
        c.response_code = i == 2 ? 7 : 0;
        s.Complete(id, c);
      }
    }
    EXPECT_FALSE(s.Verify().problem);
    EXPECT_EQ(s.Verify().rows, 6);
  }
  // The triggers that keep rows as written go first, as anyone tampering would do.
  const std::string untrigger =
      "DROP TRIGGER entries_unchanged; DROP TRIGGER entries_kept;"
      " DROP TRIGGER completions_unchanged; DROP TRIGGER completions_kept;";
  struct Case {
    const char* what;
    std::string sql;
    const char* names;
  };
  const Case cases[] = {
      {"an entry's detail edited", "UPDATE entries SET detail = '{\"new_value\":9}' WHERE id = 2",
       "entry 2 does not match its hash"},
      {"a completion turned into success",
       "UPDATE completions SET outcome = 'acknowledged', response_code = 0 WHERE entry = 2",
       "the completion of entry 2 does not match its hash"},
      {"an entry and its completion removed",
       "DELETE FROM completions WHERE entry = 3; DELETE FROM entries WHERE id = 3",
       "entry 3 was removed"},
      {"the last completion removed", "DELETE FROM completions WHERE entry = 3",
       "1 completion(s) were removed between entry 3 and entry 4"},
      {"an entry's hash replaced",
       "UPDATE entries SET hash = 'x' || substr(hash, 2) WHERE id = 1",
       "entry 1 does not match its hash"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("tampered-" + std::to_string(++n) + ".db");
    std::filesystem::copy_file(clean, path);
    Sql(path, untrigger + c.sql);
    auto [status, out] = Ddhost(path, "history verify");
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find(c.names), std::string::npos) << out;
  }
  auto [status, out] = Ddhost(clean, "history verify --json", false);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(json::parse(out)["intact"], true) << out;
  // Exports carry each entry's and completion's hash.
  auto [ls, lout] = Ddhost(clean, "history --json", false);
  const json listed = json::parse(lout);
  EXPECT_EQ(listed["entries"][1]["hash"].get<std::string>().size(), 64u);
  EXPECT_EQ(listed["entries"][1]["completion"]["hash"].get<std::string>().size(), 64u);
  EXPECT_EQ(listed["entries"][1]["outcome"], "refused");
  EXPECT_EQ(listed["entries"][0]["outcome"], "sent, outcome unknown");
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(store::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(store::Sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks of padding (56 bytes) and more than one block of data.
  EXPECT_EQ(store::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(store::Sha256Hex(std::string(1000, 'a')),
            "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

}  // namespace
