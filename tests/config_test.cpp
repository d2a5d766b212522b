// Configurations against in-process simulated meters: documents that keep
// every value exactly, files refused for what is wrong with them, the order a
// download needs, a clone, and the history store's schema.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "config/compare.h"
#include "config/document.h"
#include "config/download.h"
#include "config/kernel_target.h"
#include "ddhost_tool.h"
#include "device/simulated_meter.h"
#include "component/dd_data_model.h"
#include "kernel/reference_kernel.h"
#include "device/meter_link.h"
#include "kernel/master.h"
#include "store/schema.h"
#include "store/store.h"

namespace {

using host::Variant;
using tvx::testing::TempDir;

// A host connected to its own simulated meter: kernel, link and master.
struct Host {
  explicit Host(device::MeterIdentity identity = {}) : meter(std::move(identity)) {
    k.Register(std::make_shared<tvx::component::DDDataModel>());
  }
  config::Document Upload() {
    master.Upload();
    return config::FromKernel(k, *master.identity(), {}, "sim", "en");
  }
  device::SimulatedMeter meter;
  kernel::ReferenceKernel k;
  device::MeterLink link{meter};
  kernel::HartMaster master{k, link};
  config::KernelTarget target{master, k};
};

device::MeterIdentity Identity(std::uint32_t device_id, const std::string& tag) {
  device::MeterIdentity id;
  id.device_id = device_id;
  id.tag = tag;
  return id;
}

// Every value survives the trip through the file with its type and bits: a
// Single stays the Single read, a text stays the text read.
TEST(ConfigDocument, EveryValueSurvivesTheFileExactly) {
  Host host;
  ASSERT_EQ(host.master.Write("flow_damping_value", Variant::FromSingle(0.1f)).response_code, 0);
  const config::Document read = host.Upload();
  TempDir dir;
  const std::string file = (dir.path() / "a.json").string();
  config::WriteFile(read, file);
  const config::Document back = config::ReadFile(file);
  ASSERT_EQ(back.values.size(), read.values.size());
  ASSERT_GT(read.values.size(), 50u);
  for (const auto& [name, v] : read.values) {
    SCOPED_TRACE(name);
    ASSERT_EQ(back.values.count(name), 1u);
    const config::VariableValue& b = back.values.at(name);
    EXPECT_EQ(b.value.GetType(), v.value.GetType());
    EXPECT_TRUE(b.value == v.value);
    EXPECT_EQ(b.text, v.text);
    EXPECT_EQ(b.unit, v.unit);
    EXPECT_EQ(b.valid, v.valid);
    EXPECT_EQ(b.role, v.role);
  }
  EXPECT_EQ(back.values.at("flow_damping_value").value.AsSingle(), 0.1f);
  EXPECT_EQ(back.values.at("tag").value.AsString(), "VANTREL1");
  EXPECT_EQ(back.device.device_id, 0x00A1B2u);
  EXPECT_TRUE(config::Compare(read, back).empty());
}

// A file that is not whole, not ours or not of this version is refused with
// a message naming what is wrong, before anything else happens.
TEST(ConfigDocument, BrokenFilesAreRefusedWithTheirReason) {
  Host host;
  const std::string good = config::ToJson(host.Upload()).dump(2);
  auto edited = [&](const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json j = nlohmann::json::parse(good);
    edit(j);
    return j.dump(2);
  };
  // The file with `key` given once more at the start of the object `opening`.
  auto twice = [&](const std::string& opening, const std::string& key) {
    std::string text = good;
    text.insert(text.find(opening) + opening.size(), key + ",");
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() / 2), "cut short"},
      {"not JSON", "{\"format\": ddhost}", "not valid JSON"},
      {"another document", "{\"schema\": \"ddhost.upload/1\"}", "not a configuration document"},
      {"a newer format", edited([](auto& j) { j["format_version"] = 3; }),
       "format version 3 is not one this ddhost reads (it reads 1 to 2)"},
      {"a value without its type", edited([](auto& j) { j["values"]["tag"].erase("type"); }),
       "value 'tag': 'type' is missing"},
      {"a Single that is not a float",
       edited([](auto& j) { j["values"]["flow_damping_value"]["value"] = 0.1; }),
       "value 'flow_damping_value': 0.1 is not a value a 4-byte float holds"},
      {"a Long out of range", edited([](auto& j) { j["values"]["flow_units"]["value"] = 1e12; }),
       "value 'flow_units': a Long holds a whole number"},
      {"no device", edited([](auto& j) { j.erase("device"); }), "'device' is missing"},
      // Whole numbers are whole and in range, never converted out of range.
      {"a version too large for an int", edited([](auto& j) { j["format_version"] = 1e300; }),
       "'format_version' is 1e+300, not a whole number"},
      {"a version with a fraction", edited([](auto& j) { j["format_version"] = 1.9; }),
       "'format_version' is 1.9, not a whole number"},
      {"a version past 32 bits", edited([](auto& j) { j["format_version"] = 4294967297ULL; }),
       "'format_version' is 4294967297, not a whole number"},
      {"a manufacturer out of range",
       edited([](auto& j) { j["device"]["manufacturer_id"] = 1e12; }),
       "device: 'manufacturer_id' is 1000000000000.0, not a whole number from 0 to 65535"},
      {"a device id past 24 bits", edited([](auto& j) { j["device"]["device_id"] = 16777216; }),
       "device: 'device_id' is 16777216, not a whole number from 0 to 16777215"},
      {"a number no double holds", "{\"format\": 1e330}", "not a document this ddhost reads"},
      // Fields of the wrong type are the document's fault, not the JSON
      // library's exception escaping (kept as seeds of the config_document
      // fuzz target).
      {"a format that is no text", edited([](auto& j) { j["format"] = 1; }),
       "not a configuration document"},
      {"a label that is no text", edited([](auto& j) { j["values"]["tag"]["label"] = 5; }),
       "value 'tag': 'label' has the wrong type"},
      {"a unit that is no text",
       edited([](auto& j) { j["values"]["tag"]["unit"] = nlohmann::json::array(); }),
       "value 'tag': 'unit' has the wrong type"},
      {"a dynamic mark that is no boolean",
       edited([](auto& j) { j["values"]["tag"]["dynamic"] = "yes"; }),
       "value 'tag': 'dynamic' has the wrong type"},
      // JSON keeps the last of two equal keys; a file says each thing once.
      {"a key twice in the document", twice("{", "\"format_version\": 1"),
       "'format_version' is given twice in the document"},
      {"a key twice in the device", twice("\"device\": {", "\"tag\": \"OTHER\""),
       "'tag' is given twice in 'device'"},
      {"a key twice in a value", twice("\"flow_damping_value\": {", "\"value\": 3.0"),
       "'value' is given twice in 'values.flow_damping_value'"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (dir.path() / "f.json").string();
    std::ofstream(file) << c.text;
    try {
      config::ReadFile(file);
      ADD_FAILURE() << "accepted";
    } catch (const config::DocumentError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(file, 0), 0u) << e.what();
    }
  }
}

// A range valid only in its new unit: the unit is written first, so the
// meter takes the range (written before the unit, it would refuse it).
TEST(ConfigDownload, UnitsGoBeforeTheValuesExpressedInThem) {
  Host source;
  source.Upload();
  ASSERT_TRUE(source.master.Write("flow_units", Variant::FromLong(17)).Ok());  // L/min
  ASSERT_TRUE(source.master.Write("flow_upper_range_value", Variant::FromSingle(5000)).Ok());
  ASSERT_TRUE(source.master.Write("flow_lower_range_value", Variant::FromSingle(100)).Ok());
  const config::Document file = source.Upload();

  Host other;
  other.Upload();
  const config::Plan plan = config::MakePlan(other.target, file, {});
  ASSERT_TRUE(plan.Checked());
  // The unit first, then every value expressed in it.
  ASSERT_GE(plan.writes.size(), 3u);
  EXPECT_EQ(plan.writes[0].variable, "flow_units");

  const auto report = config::Execute(other.target, plan, file, {}, nullptr,
                                      [&] { return other.Upload(); });
  for (const auto& w : report.writes) {
    EXPECT_TRUE(w.Acknowledged() || w.status == config::WriteStatus::kAlreadyThere)
        << w.write.variable << ": " << w.response_text;
  }
  EXPECT_TRUE(report.Equal());
  EXPECT_EQ(other.meter.FlowUnits(), 17);
  EXPECT_FLOAT_EQ(other.meter.UpperRangeValue(), 5000);
  EXPECT_FLOAT_EQ(other.meter.LowerRangeValue(), 100);

  // The same writes the other way round: the meter refuses the range.
  Host reversed;
  reversed.Upload();
  EXPECT_NE(
      reversed.master.Write("flow_upper_range_value", Variant::FromSingle(5000)).response_code, 0);
}

// A configuration cloned to a second meter: afterwards the two differ only
// in what identifies each of them.
TEST(ConfigDownload, ACloneDiffersOnlyInIdentity) {
  Host first(Identity(0x000101, "FIRST"));
  for (const auto& [name, value] : std::vector<std::pair<std::string, Variant>>{
           {"flow_damping_value", Variant::FromSingle(7.5f)},
           {"flow_units", Variant::FromLong(131)},
           {"low_flow_cutoff", Variant::FromSingle(1.25f)},
           {"descriptor", Variant::FromString("LINE 4")},
           {"message", Variant::FromString("CLONED")}}) {
    first.Upload();
    ASSERT_TRUE(first.master.Write(name, value).Ok()) << name;
  }
  const config::Document file = first.Upload();

  Host second(Identity(0x000202, "SECOND"));
  second.Upload();
  config::DownloadOptions clone;
  clone.clone = true;
  const config::Plan plan = config::MakePlan(second.target, file, clone);
  for (const auto& w : plan.writes) {
    EXPECT_NE(w.variable, "descriptor");
    EXPECT_NE(w.variable, "message");
  }
  const auto report = config::Execute(second.target, plan, file, clone, nullptr,
                                      [&] { return second.Upload(); });
  EXPECT_TRUE(report.Equal());
  std::set<std::string> differ;
  for (const auto& d : config::Compare(first.Upload(), second.Upload())) differ.insert(d.name);
  EXPECT_EQ(differ, (std::set<std::string>{"descriptor", "device_id", "message", "tag"}));
  EXPECT_EQ(second.meter.Identity().tag, "SECOND");
  EXPECT_EQ(second.meter.FlowUnits(), 131);
  EXPECT_FLOAT_EQ(second.meter.Damping(), 7.5f);
}

// A write the device executes with a warning counts as acknowledged and
// reports the value the device took.
TEST(ConfigDownload, AWarningReportsWhatTheDeviceTook) {
  Host host;
  config::Document file = host.Upload();
  file.values.at("flow_upper_range_value").value = Variant::FromSingle(0.25f);  // below the span
  const config::Plan plan = config::MakePlan(host.target, file, {});
  ASSERT_EQ(plan.writes.size(), 1u);
  const auto report =
      config::Execute(host.target, plan, file, {}, nullptr, [&] { return host.Upload(); });
  ASSERT_EQ(report.writes.size(), 1u);
  const config::WriteOutcome& w = report.writes[0];
  EXPECT_EQ(w.status, config::WriteStatus::kWarning);
  EXPECT_TRUE(w.Acknowledged());
  EXPECT_EQ(w.response_code, 14);
  EXPECT_EQ(w.response_text, "Span too small");
  EXPECT_TRUE(w.device_value == Variant::FromSingle(0.25f));
  EXPECT_TRUE(report.Equal());
}

// A file of another device type is refused unless forced.
TEST(ConfigDownload, AnotherDeviceIsRefusedUnlessForced) {
  Host host;
  config::Document file = host.Upload();
  file.device.device_type = 51;
  try {
    config::MakePlan(host.target, file, {});
    ADD_FAILURE() << "accepted";
  } catch (const config::DocumentError& e) {
    EXPECT_NE(std::string(e.what()).find("device type 51"), std::string::npos) << e.what();
  }
  config::DownloadOptions force;
  force.force = true;
  file.values["not_a_variable_here"] = file.values.at("flow_damping_value");
  const config::Plan plan = config::MakePlan(host.target, file, force);
  ASSERT_EQ(plan.left_out.size(), 1u);
  EXPECT_EQ(plan.left_out[0].first, "not_a_variable_here");
  EXPECT_TRUE(plan.writes.empty());
}

// --- the history store ----------------------------------------------------------------

int UserVersion(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr);
  sqlite3_step(s);
  const int v = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return v;
}

void Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
  sqlite3_free(error);
  sqlite3_close(db);
}

// The whole schema of this version as its migrations make it, each
// statement edited by `edit` first, and its user_version.
std::string CraftedSchema(const std::function<std::string(std::string)>& edit) {
  std::string sql;
  for (const auto& step : store::Migrations()) {
    for (const std::string& statement : step) sql += edit(statement) + ";";
  }
  for (const std::string& trigger : store::KeepRows()) sql += edit(trigger) + ";";
  return sql + "PRAGMA user_version=4;";
}

// Why: a file whose user_version claims the schema but whose tables differ
// (an id that is not the rowid makes a new entry unreadable) is refused
// when opened, naming what differs; nothing is written to it.
TEST(HistoryStore, ATableThatDiffersFromTheSchemaIsRefused) {
  const auto replace = [](std::string from, std::string to) {
    return [from, to](std::string sql) {
      if (const auto at = sql.find(from); at != std::string::npos) sql.replace(at, from.size(), to);
      return sql;
    };
  };
  struct Case {
    const char* name;
    std::function<std::string(std::string)> edit;
    const char* says;
  };
  const Case cases[] = {
      {"an id that is not the rowid",
       replace("CREATE TABLE entries ( id INTEGER PRIMARY KEY", "CREATE TABLE entries ( id TEXT PRIMARY KEY"),
       "entries.id is TEXT PRIMARY KEY, not INTEGER PRIMARY KEY"},
      {"a column missing", replace(", cycle INTEGER NOT NULL)", ")"), "readings has no column cycle"},
      {"rows without rowid",
       replace("seq INTEGER NOT NULL, hash TEXT NOT NULL)",
               "seq INTEGER NOT NULL, hash TEXT NOT NULL) WITHOUT ROWID"),
       "completions.id is INTEGER NOT NULL PRIMARY KEY, not INTEGER PRIMARY KEY"},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path() / ("crafted" + std::to_string(++n) + ".db")).string();
    Exec(path, CraftedSchema(c.edit));
    for (const auto access : {store::Store::Access::kWrite, store::Store::Access::kRead}) {
      try {
        store::Store s(path, access);
        ADD_FAILURE() << "opened";
      } catch (const store::StoreError& e) {
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      }
    }
  }
  // A trigger gone is made again by the next writer.
  const std::string good = (dir.path() / "good.db").string();
  Exec(good, CraftedSchema([](std::string sql) { return sql; }) + "DROP TRIGGER entries_kept;");
  EXPECT_NO_THROW(store::Store(good, store::Store::Access::kWrite));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(good.c_str(), &db), SQLITE_OK);
  int triggers = 0;
  sqlite3_exec(
      db, "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = 'entries_kept'",
      [](void* n, int, char**, char**) { return ++*static_cast<int*>(n), 0; }, &triggers, nullptr);
  EXPECT_EQ(triggers, 1);
  sqlite3_close(db);
}

// A store of the first schema is migrated and keeps its entries; a newer one
// or a file that is no database is refused with the reason.
TEST(HistoryStore, OlderSchemasAreMigratedNewerOnesRefused) {
  TempDir dir;
  const std::string old_store = (dir.path() / "v1.db").string();
  Exec(
      old_store,
      "CREATE TABLE entries (id INTEGER PRIMARY KEY, time TEXT NOT NULL, user TEXT NOT NULL,"
      " kind TEXT NOT NULL, parent INTEGER REFERENCES entries(id), manufacturer INTEGER NOT NULL,"
      " device_type INTEGER NOT NULL, device_revision INTEGER NOT NULL, device_id INTEGER NOT NULL,"
      " tag TEXT NOT NULL, name TEXT NOT NULL, summary TEXT NOT NULL, command INTEGER,"
      " response_code INTEGER, outcome TEXT NOT NULL, detail TEXT NOT NULL);"
      "INSERT INTO entries VALUES (1, '2026-01-02T03:04:05.000Z', 'ann', 'write', NULL, 17, 50, 2,"
      " 41394, 'VANTREL1', 'flow_damping_value', 'old', 34, 0, 'accepted', '{}');"
      "PRAGMA user_version=1;");
  {
    store::Store s(old_store);
    const auto entries = s.List({});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].user, "ann");
    EXPECT_EQ(entries[0].kind, store::EntryKind::kWrite);
    EXPECT_EQ(entries[0].command, 34);
    store::Filter by_device;
    by_device.device_id = 41394;
    EXPECT_EQ(s.List(by_device).size(), 1u);
    // The readings table the later schema adds is there and works.
    store::StoredReading r;
    r.device = "gw/1";
    r.variable = "pv";
    r.value = 2.5;
    const store::StoredReading readings[] = {r, r};
    s.AddReadings(readings);
    ASSERT_EQ(s.Readings("gw/1").size(), 2u);
    EXPECT_EQ(s.Readings("gw/1")[1].value, 2.5);
  }
  EXPECT_EQ(UserVersion(old_store), store::Store::kSchemaVersion);

  const std::string newer = (dir.path() / "v9.db").string();
  Exec(newer, "PRAGMA user_version=9;");
  const std::string junk = (dir.path() / "junk.db").string();
  const std::string kNewerThanKnown =
      "schema version 9 is newer than this ddhost knows (" +
      std::to_string(store::Store::kSchemaVersion) + ")";
  std::ofstream(junk) << std::string(4096, 'x');
  struct Case {
    std::string path;
    const char* message;
  };
  for (const Case& c : {Case{newer, kNewerThanKnown.c_str()},
                        Case{junk, "file is not a database"}}) {
    SCOPED_TRACE(c.path);
    try {
      store::Store s(c.path);
      ADD_FAILURE() << "opened";
    } catch (const store::StoreError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
    }
  }
}

// Entries come back as they were added, committed at once, with the user of
// the process; a filter by time and device selects.
TEST(HistoryStore, EntriesAreKeptAsAddedAndFiltered) {
  TempDir dir;
  const std::string path = (dir.path() / "sub" / "history.db").string();
  store::Store s(path);
  store::Entry e;
  e.kind = store::EntryKind::kMethod;
  e.device.device_id = 7;
  e.name = "loop_test";
  e.outcome = "aborted by the user";
  e.detail = {{"transcript", {1, 2}}};
  e.time = "2026-05-01T00:00:00.000Z";
  const auto first = s.Add(e);
  e.device.device_id = 8;
  e.time = "";
  const auto second = s.Add(e);
  EXPECT_EQ(second, first + 1);
  {
    store::Store other(path);  // a second process sees both at once
    EXPECT_EQ(other.List({}).size(), 2u);
  }
  const auto got = s.Get(second);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->user, store::Store::UserName());
  EXPECT_EQ(got->outcome, "aborted by the user");
  EXPECT_EQ(got->detail["transcript"], nlohmann::json({1, 2}));
  store::Filter since;
  since.since = "2026-06";
  ASSERT_EQ(s.List(since).size(), 1u);
  EXPECT_EQ(s.List(since)[0].id, second);
  store::Filter device;
  device.device_id = 7;
  ASSERT_EQ(s.List(device).size(), 1u);
  EXPECT_FALSE(s.Get(999));
}

}  // namespace
