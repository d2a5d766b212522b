// The history store behaves the same in an SQLite file and in a PostgreSQL
// database (a real server the test starts): entries, completions and
// readings kept exactly, filters, the chain of hashes with several writers
// at once, rows that cannot be changed, and what is no store refused. Then
// what only the shared database has: its address's password never shown,
// and ddhost recording into it, or sending nothing when it cannot.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "child_process.h"
#include "ddhost_tool.h"
#include "postgres_server.h"
#include "store/store.h"

namespace {

using nlohmann::json;
using tvx::testing::ChildProcess;
using tvx::testing::Shell;
using tvx::testing::TempDir;

// One server for the whole test program, started when a test first needs it.
testing_pg::Server& Postgres() {
  static testing_pg::Server server;
  return server;
}

enum class Kind { kSqlite, kPostgres };
void PrintTo(Kind kind, std::ostream* os) { *os << (kind == Kind::kSqlite ? "SQLite" : "PostgreSQL"); }

// A new, empty store of each kind, and raw SQL on it that bypasses ddhost.
class Backends : public ::testing::TestWithParam<Kind> {
 protected:
  std::string NewStore() {
    ++count_;
    if (GetParam() == Kind::kSqlite) return (dir_.path() / fmt(count_, ".db")).string();
    return Postgres().NewDatabase(Database());
  }
  // Runs `sql` on the last store made; the database's error, or "".
  std::string RawSql(const std::string& path, const std::string& sql) {
    if (GetParam() == Kind::kPostgres) {
      try {
        Postgres().Sql(Database(), sql);
        return "";
      } catch (const std::runtime_error& e) {
        return e.what();
      }
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    char* error = nullptr;
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string out = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    return out;
  }

 private:
  static std::string fmt(int n, const char* suffix) { return "store" + std::to_string(n) + suffix; }
  std::string Database() const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("t_") + info->name() + "_" + std::to_string(count_);
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  }
  TempDir dir_;
  int count_ = 0;
};

store::Entry Write(std::uint32_t device_id, const std::string& tag, const std::string& name) {
  store::Entry e;
  e.kind = store::EntryKind::kWrite;
  e.device = {17, 50, 2, device_id, tag};
  e.name = name;
  e.summary = name + " 2.0 -> 3.0";
  e.command = 34;
  e.outcome = "sent";
  e.face = "command line";
  e.reason = "Ü-Wert nach Wartung";  // not ASCII
  e.detail = {{"old_value", 2.0}, {"new_value", 3.0}};
  return e;
}

TEST_P(Backends, KeepsEntriesCompletionsAndReadingsExactly) {
  const std::string path = NewStore();
  {
    store::Store s(path);
    store::Entry download = Write(41394, "VANTREL1", "download");
    download.kind = store::EntryKind::kDownload;
    download.time = "2026-03-01T10:00:00.000Z";
    download.command.reset();
    const auto parent = s.Add(download);
    store::Entry child = Write(41394, "VANTREL1", "flow_damping_value");
    child.parent = parent;
    child.time = "2026-03-02T10:00:00.000Z";
    const auto id = s.Add(child);
    store::Completion answer;
    answer.outcome = "accepted";
    answer.response_code = 0;
    answer.summary = "response code 0";
    s.Complete(id, answer);
    store::Entry other = Write(7, "OTHER", "message");
    other.time = "2026-04-01T00:00:00.000Z";
    s.Add(other);

    std::vector<store::StoredReading> readings;
    for (const double v : {0.1, -2.5e-300, 1e300, 1.0 / 3.0, std::numeric_limits<double>::max()}) {
      store::StoredReading r;
      r.time = "2026-03-02T10:00:00.125Z";
      r.device = readings.size() % 2 == 0 ? "gw/1" : "gw/2";
      r.variable = "pv";
      r.value = v;
      r.unit_code = 19;
      r.unit = "m³/h";
      r.cycle = static_cast<std::int64_t>(readings.size());
      readings.push_back(r);
    }
    s.AddReadings(readings);
  }
  for (const auto access : {store::Store::Access::kWrite, store::Store::Access::kRead}) {
    SCOPED_TRACE(access == store::Store::Access::kRead ? "read only" : "written");
    store::Store s(path, access);
    const auto all = s.List({});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].parent, all[0].id);
    EXPECT_EQ(all[1].reason, "Ü-Wert nach Wartung");
    EXPECT_EQ(all[1].detail["new_value"], 3.0);
    ASSERT_TRUE(all[1].completion.has_value());
    EXPECT_EQ(all[1].completion->response_code, 0);
    EXPECT_FALSE(all[0].command.has_value());
    struct Case {
      const char* what;
      store::Filter filter;
      std::size_t count;
    };
    store::Filter by_id, by_tag, by_parent, by_kind, since, until;
    by_id.device_id = 7;
    by_tag.tag = "VANTREL1";
    by_parent.parent = all[0].id;
    by_kind.kind = store::EntryKind::kDownload;
    since.since = "2026-03-02";
    until.until = "2026-03-02";  // to the day's end
    for (const Case& c : {Case{"device id", by_id, 1}, Case{"tag", by_tag, 2},
                          Case{"parent", by_parent, 1}, Case{"kind", by_kind, 1},
                          Case{"since", since, 2}, Case{"until", until, 2}}) {
      EXPECT_EQ(s.List(c.filter).size(), c.count) << c.what;
    }
    ASSERT_TRUE(s.Get(all[1].id).has_value());
    EXPECT_EQ(s.Get(all[1].id)->name, "flow_damping_value");
    EXPECT_FALSE(s.Get(99).has_value());
    const auto readings = s.Readings("");
    ASSERT_EQ(readings.size(), 5u);
    EXPECT_EQ(readings[1].value, -2.5e-300);
    EXPECT_EQ(readings[3].value, 1.0 / 3.0);
    EXPECT_EQ(readings[4].value, std::numeric_limits<double>::max());
    EXPECT_EQ(readings[4].unit, "m³/h");
    EXPECT_EQ(s.Readings("gw/2").size(), 2u);
    const auto chain = s.Verify();
    EXPECT_FALSE(chain.problem.has_value()) << *chain.problem;
    EXPECT_EQ(chain.rows, 4);
  }
}

// Writers in several processes (here threads, each with its own
// connection) take turns: one chain, entries numbered without gaps.
TEST_P(Backends, WritersAtOnceKeepOneChain) {
  const std::string path = NewStore();
  store::Store(path).List({});  // made before the writers start
  constexpr int kWriters = 4;
  constexpr int kEach = 15;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&path, w] {
      store::Store s(path);
      for (int i = 0; i < kEach; ++i) {
        const auto id = s.Add(Write(static_cast<std::uint32_t>(w), "W", "message"));
        store::Completion c;
        c.outcome = "accepted";
        s.Complete(id, c);
      }
    });
  }
  for (auto& t : writers) t.join();
  store::Store s(path, store::Store::Access::kRead);
  const auto all = s.List({});
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kWriters * kEach));
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].id, static_cast<std::int64_t>(i) + 1);
  const auto chain = s.Verify();
  EXPECT_FALSE(chain.problem.has_value()) << *chain.problem;
  EXPECT_EQ(chain.rows, 2 * kWriters * kEach);
}

// Rows cannot be changed or removed through the database; a row changed
// with the rules taken away is named by the chain.
TEST_P(Backends, RowsStayAsAddedAndAChangedOneIsNamed) {
  const std::string path = NewStore();
  {
    store::Store s(path);
    for (int i = 0; i < 3; ++i) s.Add(Write(1, "T", "message"));
  }
  EXPECT_NE(RawSql(path, "UPDATE entries SET summary = 'x' WHERE id = 2"), "");
  EXPECT_NE(RawSql(path, "DELETE FROM entries WHERE id = 3"), "");
  const std::string unguard = GetParam() == Kind::kSqlite
                                  ? "DROP TRIGGER entries_unchanged"
                                  : "DROP TRIGGER entries_kept ON entries";
  ASSERT_EQ(RawSql(path, unguard), "");
  ASSERT_EQ(RawSql(path, "UPDATE entries SET summary = 'x' WHERE id = 2"), "");
  const auto chain = store::Store(path, store::Store::Access::kRead).Verify();
  ASSERT_TRUE(chain.problem.has_value());
  EXPECT_EQ(chain.entry, 2);
  EXPECT_NE(chain.problem->find("entry 2 does not match its hash"), std::string::npos)
      << *chain.problem;
}

// What is no store, or a newer one, is refused naming the store; nothing is
// made in a store only read.
TEST_P(Backends, WhatIsNoStoreIsRefused) {
  const std::string empty = NewStore();
  try {
    store::Store s(empty, store::Store::Access::kRead);
    ADD_FAILURE() << "opened";
  } catch (const store::StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("there is no history store at"), std::string::npos)
        << e.what();
  }
  const std::string newer = NewStore();
  store::Store(newer).List({});
  ASSERT_EQ(RawSql(newer, GetParam() == Kind::kSqlite ? "PRAGMA user_version=9"
                                                      : "UPDATE ddhost_schema SET version = 9"),
            "");
  try {
    store::Store s(newer);
    ADD_FAILURE() << "opened";
  } catch (const store::StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("schema version 9 is newer"), std::string::npos)
        << e.what();
  }
  const std::string other = NewStore();
  if (GetParam() == Kind::kPostgres) {
    ASSERT_EQ(RawSql(other, "CREATE TABLE entries (what TEXT)"), "");
  } else {
    ASSERT_EQ(RawSql(other, "CREATE TABLE parts (what TEXT)"), "");
  }
  try {
    store::Store s(other);
    ADD_FAILURE() << "opened";
  } catch (const store::StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("is not a history store"), std::string::npos)
        << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Store, Backends, ::testing::Values(Kind::kSqlite, Kind::kPostgres),
                         [](const auto& info) {
                           return info.param == Kind::kSqlite ? "Sqlite" : "Postgres";
                         });

// An address's password is never shown: not in an error, not as the store's name.
TEST(PostgresStore, ThePasswordOfAnAddressIsNeverShown) {
  const int port = Postgres().Port();
  const std::string secret = "s3cr3t-Pa55";
  struct Case {
    std::string uri;
    std::string shown;
  };
  const Case cases[] = {
      {"postgresql://ddhost:" + secret + "@127.0.0.1:" + std::to_string(port) + "/nosuchdb",
       "postgresql://ddhost@127.0.0.1:" + std::to_string(port) + "/nosuchdb"},
      {"postgres://127.0.0.1:1/x?user=ddhost&password=" + secret + "&connect_timeout=2",
       "postgres://127.0.0.1:1/x?user=ddhost&connect_timeout=2"},
  };
  for (const Case& c : cases) {
    try {
      store::Store s(c.uri);
      ADD_FAILURE() << "opened";
    } catch (const store::StoreError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.find(secret), std::string::npos) << what;
      EXPECT_NE(what.find("cannot open the history store '" + c.shown + "'"), std::string::npos)
          << what;
    }
  }
  const std::string uri = Postgres().NewDatabase("named");
  const std::string with_password =
      "postgresql://ddhost:" + secret + "@" + uri.substr(uri.find("127.0.0.1"));
  EXPECT_EQ(store::Store(with_password).path(), uri);  // trust: the password is not asked for
}

// ddhost records a change in the shared store before sending it, and stops
// before connecting to the device when the store cannot be reached.
TEST(PostgresStore, DdhostRecordsIntoItOrSendsNothing) {
  const std::string uri = Postgres().NewDatabase("cli");
  TempDir dir;
  const auto ddhost = [&](const std::string& store, const std::string& args) {
    return Shell("DDHOST_STORE='" + store + "' DDHOST_REGISTRY='" + (dir.path() / "registry").string() +
                 "' '" + DDHOST_EXECUTABLE + "' " + args);
  };
  auto [status, out] = ddhost(uri, "write flow_damping_value=4 --reason 'after service'");
  ASSERT_EQ(status, 0) << out;
  auto [hs, hout] = ddhost(uri, "history --json");
  ASSERT_EQ(hs, 0) << hout;
  const json listed = json::parse(hout);
  EXPECT_EQ(listed["store"], uri);
  ASSERT_GE(listed["entries"].size(), 1u);
  EXPECT_EQ(listed["entries"].back()["reason"], "after service");
  auto [vs, vout] = ddhost(uri, "history verify");
  EXPECT_EQ(vs, 0) << vout;

  const std::string unreachable = "postgresql://ddhost@127.0.0.1:1/cli?connect_timeout=2";
  auto [ws, wout] = ddhost(unreachable, "write flow_damping_value=5");
  EXPECT_NE(ws, 0) << wout;
  EXPECT_NE(wout.find("cannot open the history store '" + unreachable + "'"), std::string::npos)
      << wout;
  EXPECT_EQ(wout.find("flow_damping_value"), std::string::npos) << "went on to write:\n" << wout;
}

// A stored reading's time ("2026-12-14T19:02:03.456Z") in milliseconds.
std::int64_t Millis(const std::string& iso) {
  std::tm tm{};
  tm.tm_year = std::stoi(iso.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(iso.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(iso.substr(8, 2));
  tm.tm_hour = std::stoi(iso.substr(11, 2));
  tm.tm_min = std::stoi(iso.substr(14, 2));
  tm.tm_sec = std::stoi(iso.substr(17, 2));
  return static_cast<std::int64_t>(timegm(&tm)) * 1000 + std::stoi(iso.substr(20, 3));
}

// The shards a poller's log last said it holds.
std::vector<int> HeldOf(const std::string& log) {
  const std::string said = "shards held: ";
  const auto at = log.rfind(said);
  if (at == std::string::npos) return {};
  std::vector<int> held;
  std::istringstream list(log.substr(at + said.size(), log.find(" of ", at) - at - said.size()));
  for (std::string k; std::getline(list, k, ',');) {
    if (k.find_first_of("0123456789") != std::string::npos) held.push_back(std::stoi(k));
  }
  return held;
}

std::int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Three pollers share a gateway's 24 devices in 6 shards through the store;
// one is killed with SIGKILL and the other two take its shards. Every
// device is polled once a cycle, by one poller at a time, but for the
// takeover's bound.
TEST(PostgresStore, PollersShareShardsAndTakeOverAKilledOnes) {
  constexpr int kDevices = 24;
  constexpr std::int64_t kPeriod = 250;  // ms
  constexpr std::int64_t kBound = 3000;  // ms: the longest a device may go unpolled
  const std::string uri = Postgres().NewDatabase("shards");
  store::Store(uri).List({});  // the tables, made before the pollers race for them
  ChildProcess gateway({DDHOST_EXECUTABLE, "serve", "--meters", std::to_string(kDevices), "--tcp",
                        "--listen", "127.0.0.1:0", "--max-sessions", "8",
                        "--max-sessions-per-source", "8"},
                       {});
  const auto banner = gateway.Line();
  ASSERT_TRUE(banner.has_value());
  const std::string url =
      "hartip://127.0.0.1:" + std::to_string(std::atoi(banner->c_str() + banner->rfind(':') + 1));
  TempDir dir;
  std::vector<std::unique_ptr<ChildProcess>> pollers;
  for (int i = 0; i < 3; ++i) {
    const std::string log = (dir.path() / ("poller" + std::to_string(i) + ".log")).string();
    pollers.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "exec '" + std::string(DDHOST_EXECUTABLE) + "' poll " + url +
                                     " --every 0.25 --shards 6 --store '" + uri +
                                     "' >/dev/null 2>'" + log + "'"},
        std::vector<std::string>{}));
  }
  const auto log_of = [&](int i) {
    std::ifstream in(dir.path() / ("poller" + std::to_string(i) + ".log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Every device read, and the shards spread: each poller holds two.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::map<std::string, int> devices;
    for (const auto& r : store::Store(uri, store::Store::Access::kRead).Readings("")) ++devices[r.device];
    bool spread = true;
    for (int i = 0; i < 3; ++i) spread = spread && HeldOf(log_of(i)).size() == 2;
    if (devices.size() == kDevices && spread) break;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(log_of(i).find("error"), std::string::npos) << log_of(i);
    ASSERT_LT(std::chrono::steady_clock::now(), until)
        << devices.size() << " devices read\n" << log_of(0) << log_of(1) << log_of(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::int64_t killed_at = NowMillis();
  pollers[0]->Kill(SIGKILL);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  // The survivors took the dead one's two shards between them (said before
  // they are stopped: the last one alive takes all).
  EXPECT_EQ(HeldOf(log_of(1)).size() + HeldOf(log_of(2)).size(), 6u) << log_of(1) << log_of(2);
  pollers[1]->Kill(SIGTERM);
  pollers[2]->Kill(SIGTERM);

  std::map<std::string, std::vector<std::int64_t>> times;  // of each device's PV
  for (const auto& r : store::Store(uri, store::Store::Access::kRead).Readings("")) {
    if (r.variable == "pv") times[r.device].push_back(Millis(r.time));
  }
  ASSERT_EQ(times.size(), static_cast<std::size_t>(kDevices));
  for (auto& [device, t] : times) {
    SCOPED_TRACE(device);
    std::sort(t.begin(), t.end());
    ASSERT_GT(t.back(), killed_at + 4000) << "not polled after the kill";
    std::int64_t longest = 0;
    for (std::size_t i = 1; i < t.size(); ++i) longest = std::max(longest, t[i] - t[i - 1]);
    EXPECT_LE(longest, kBound);
    // Once a cycle: not twice (two pollers at once), and none missed but
    // within the bound.
    const std::int64_t cycles = (t.back() - t.front()) / kPeriod;
    EXPECT_LE(static_cast<std::int64_t>(t.size()), cycles + 3);
    EXPECT_GE(static_cast<std::int64_t>(t.size()), cycles - kBound / kPeriod - 2);
  }
}

}  // namespace
