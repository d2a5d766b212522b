// The audit trail: an embedded SQLite database of everything the host did to
// a device, and the readings a poller took. One connection per process,
// write-ahead log, every statement prepared. Each Add is its own transaction,
// committed when Add returns; AddReadings commits a batch at once.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace store {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class EntryKind { kUpload, kWrite, kMethod, kDownload };
std::string_view EntryKindName(EntryKind kind);

struct DeviceKey {
  int manufacturer = 0;
  int device_type = 0;
  int device_revision = 0;
  std::uint32_t device_id = 0;
  std::string tag;
};

struct Entry {
  std::int64_t id = 0;
  std::string time;  // UTC, ISO 8601 with milliseconds
  std::string user;
  EntryKind kind = EntryKind::kUpload;
  std::optional<std::int64_t> parent;  // the download a write belongs to
  DeviceKey device;
  std::string name;     // the variable, method or file
  std::string summary;  // one line
  // Writes: the command number and response code; methods: the outcome.
  std::optional<int> command;
  std::optional<int> response_code;
  std::string outcome;
  nlohmann::json detail;  // the snapshot, old and new values, transcript, plan and results
};

struct Filter {
  std::optional<std::uint32_t> device_id;
  std::string since;  // entries at or after this time ("" all)
  std::optional<EntryKind> kind;
};

// One value a poller read from one device.
struct StoredReading {
  std::string time;      // UTC, ISO 8601 with milliseconds
  std::string device;    // the poller's name for the device ("gw1/3")
  std::string variable;  // "pv", "loop_current", "dv246", ...
  double value = 0;
  int unit_code = 0;
  std::string unit;  // the unit's symbol; empty when unknown
  int device_status = 0;
  int variable_status = 0;
  int response_code = 0;
  std::int64_t cycle = 0;  // the device's poll cycle, from 0
};

class Store {
 public:
  // Schema versions: 1 the entries, 2 adds the index by device and time,
  // 3 adds the readings.
  static constexpr int kSchemaVersion = 3;

  // $DDHOST_STORE, else $XDG_DATA_HOME/ddhost/history.db (an absolute
  // XDG_DATA_HOME), else $HOME/.local/share/ddhost/history.db. Throws
  // StoreError when none is set.
  static std::string DefaultPath();

  // Opens (creating it and its folder) and migrates an older schema. Throws
  // StoreError for a file that is not a store or of a newer schema.
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& path() const { return path_; }

  // Adds an entry with the time and user filled in when empty; the entry is
  // committed when this returns. Returns its number.
  std::int64_t Add(Entry entry);
  // Replaces an entry's summary, outcome and detail (a download's results).
  void Update(std::int64_t id, const std::string& summary, const std::string& outcome,
              const nlohmann::json& detail);

  // Adds the readings in one transaction: all of them are committed when this
  // returns, or none.
  void AddReadings(std::span<const StoredReading> readings);
  // The readings of one device ("" every device) in the order they were added.
  std::vector<StoredReading> Readings(const std::string& device) const;

  std::vector<Entry> List(const Filter& filter) const;
  std::optional<Entry> Get(std::int64_t id) const;

  // The user name of this process (from the user database, not the environment).
  static std::string UserName();

 private:
  void Migrate();
  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace store
