// The audit trail as both faces of the host (the command line, the page)
// read it back: which entries a person asked for, and each entry as
// `ddhost history --json` and the page show it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "store/store.h"

namespace ddhost {

// What a person may ask the history for; every field "" when not given.
struct HistoryQuery {
  // A device: its id (decimal or 0x hex), or its whole identity
  // MANUFACTURER:DEVICE_TYPE:DEVICE_ID.
  std::string device;
  std::string tag;
  std::string since;  // a UTC date or time (YYYY-MM-DD[THH:MM[:SS[.mmm]]][Z])
  std::string until;  // the same; up to the end of what it names
  std::string kind;   // upload, write, method or download
};

// The store's filter for `query`. Throws std::invalid_argument naming the
// field (after `prefix`, "--" for the command line's options) that is
// wrong.
store::Filter HistoryFilter(const HistoryQuery& query, const std::string& prefix = "");

// How an entry stands: its completion's outcome, or what the entry says,
// with a change that was sent and never answered shown as "sent, outcome
// unknown".
std::string OutcomeText(const store::Entry& entry);

// An entry as `ddhost history --json` lists it (who, what, old and new
// values, the device, its completion and hash), with its detail when asked.
nlohmann::json EntryJson(const store::Entry& entry, bool with_detail);

}  // namespace ddhost
