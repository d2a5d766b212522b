// The audit trail: a database of everything the host did to a device, and
// the readings a poller took. An SQLite file by default (one connection per
// process, write-ahead log); a postgresql:// address keeps the same tables in
// a PostgreSQL database that several workstations and pollers share.
//
// Entries are never changed once written. A change to a device is an entry
// committed before anything is sent (outcome "sent"), and its answer a
// completion: a row of its own linked to the entry. Every entry and
// completion carries a hash of its content and of the row before it, so
// Verify finds a row that was altered or removed.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace store {

namespace db {
class Backend;
}

// Every message names the store's file.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// kUnknown: a kind this ddhost does not know (a newer one's), listed as it is.
enum class EntryKind { kUpload, kWrite, kMethod, kDownload, kUnknown };
std::string_view EntryKindName(EntryKind kind);
// The kind of that name; nothing for a name that is none.
std::optional<EntryKind> EntryKindNamed(std::string_view name);

struct DeviceKey {
  int manufacturer = 0;
  int device_type = 0;
  int device_revision = 0;
  std::uint32_t device_id = 0;
  std::string tag;
};

// The answer to an entry, added once the device answered (or did not).
struct Completion {
  std::int64_t id = 0;
  std::int64_t entry = 0;
  std::string time;  // UTC, ISO 8601 with milliseconds
  std::string outcome;
  std::optional<int> response_code;
  std::string summary;
  nlohmann::json detail = nlohmann::json::object();
  std::string hash;
};

struct Entry {
  std::int64_t id = 0;
  std::string time;  // UTC, ISO 8601 with milliseconds
  std::string user;
  std::string face;    // "command line" or "page" ("" in entries of older stores)
  std::string client;  // the page's client address
  std::string reason;  // why, as the person gave it
  EntryKind kind = EntryKind::kUpload;
  std::string kind_name;  // as stored (the name of an unknown kind)
  // The download or method run a write belongs to.
  std::optional<std::int64_t> parent;
  DeviceKey device;
  std::string name;     // the variable, method or file
  std::string summary;  // one line
  // Writes: the command number and response code; methods: the outcome.
  std::optional<int> command;
  std::optional<int> response_code;
  std::string outcome;
  nlohmann::json detail;  // the snapshot, old and new values, transcript, plan and results
  std::string hash;       // "" for an entry of a store before hashes
  std::optional<Completion> completion;  // the last one added
};

struct Filter {
  std::optional<int> manufacturer;
  std::optional<int> device_type;
  std::optional<std::uint32_t> device_id;
  std::string tag;    // "" any
  std::string since;  // entries at or after this time ("" all)
  std::string until;  // entries up to this time, to its precision ("" all)
  std::optional<EntryKind> kind;
  std::optional<std::int64_t> parent;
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

// What Verify found walking the chain.
struct ChainReport {
  std::int64_t rows = 0;  // entries and completions checked
  std::string head;       // the last row's hash: note it to catch a cut tail later
  // The first problem: which entry (or completion of which entry) was
  // altered, or where rows were removed. Nothing when the chain holds.
  std::optional<std::string> problem;
  std::optional<std::int64_t> entry;  // the entry the problem names
};

class Store {
 public:
  // Schema versions: 1 the entries, 2 adds the index by device and time,
  // 3 adds the readings, 4 the completions, who acted and why, and the
  // chain of hashes.
  static constexpr int kSchemaVersion = 4;

  // Reading needs no write access and changes nothing, so a store of an
  // older schema is read as it is; writing creates the store and migrates
  // it.
  enum class Access { kRead, kWrite };

  // $DDHOST_STORE, else $XDG_DATA_HOME/ddhost/history.db (an absolute
  // XDG_DATA_HOME), else $HOME/.local/share/ddhost/history.db. Throws
  // StoreError when none is set.
  static std::string DefaultPath();

  // Opens the store: a file's path, ":memory:", or a postgresql:// address.
  // For writing it creates the file and its folder (or the tables) when
  // missing and migrates an older schema. Throws StoreError for a file that
  // is not a store (an empty file included), of a newer schema, or missing
  // when only read.
  explicit Store(const std::string& path, Access access = Access::kWrite);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The store as messages name it: its path, or its address without a password.
  const std::string& path() const { return path_; }
  bool writable() const { return writable_; }

  // Reads every page of the file; throws StoreError naming the first fault.
  // Done before a change to a device is recorded, so a damaged store stops
  // the change before anything is sent.
  void CheckIntegrity() const;

  // Adds an entry with the time and user filled in when empty; the entry is
  // committed when this returns. Returns its number.
  std::int64_t Add(Entry entry);
  // Adds the completion of entry `entry` (time filled in when empty),
  // committed when this returns. Returns its number.
  std::int64_t Complete(std::int64_t entry, Completion completion);

  // Adds the readings in one transaction: all of them are committed when this
  // returns, or none.
  void AddReadings(std::span<const StoredReading> readings);
  // The readings of one device ("" every device) in the order they were added.
  std::vector<StoredReading> Readings(const std::string& device) const;

  // Entries in the order they were added, each with its completion.
  std::vector<Entry> List(const Filter& filter) const;
  std::optional<Entry> Get(std::int64_t id) const;

  // Walks the chain of hashes from the first row to the last.
  ChainReport Verify() const;

  // Whether `path` names a store several machines share (a postgresql://
  // address), not a file of this one.
  static bool Shared(const std::string& path);

  // The user name of this process (from the user database, not the environment).
  static std::string UserName();

 private:
  std::unique_ptr<db::Backend> db_;
  std::string path_;
  int schema_ = 0;  // the schema version of the store as opened
  bool writable_ = false;
};

}  // namespace store
