// What ddhost records in the history store as it talks to a device.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "kernel/reference_kernel.h"
#include "session/options.h"
#include "store/store.h"

namespace kernel {
struct CommandResult;
struct RunOutcome;
}

namespace config {
struct Document;
struct DeviceIdentity;
}

namespace ddhost {

// The store --store names, else the default one. Opened before anything is
// sent, so a store that cannot be written stops the command first.
std::unique_ptr<store::Store> OpenStore(const Options& options);

// The device as the kernel knows it after identification.
store::DeviceKey DeviceOf(kernel::ReferenceKernel& kernel);
// The device a configuration document names (a device read in generic mode).
store::DeviceKey DeviceOf(const config::DeviceIdentity& device);

// Records one write the device answered (or did not); `parent` is the
// download it belongs to, `outcome` how it went ("" accepted, refused or no
// answer, from the result).
std::int64_t RecordWrite(store::Store& store, kernel::ReferenceKernel& kernel,
                         const std::string& variable, const host::Variant& old_value,
                         const host::Variant& new_value, const kernel::CommandResult& result,
                         std::optional<std::int64_t> parent = std::nullopt,
                         const std::string& outcome = "");
std::int64_t RecordWrite(store::Store& store, const store::DeviceKey& device,
                         const std::string& variable, const host::Variant& old_value,
                         const host::Variant& new_value, const kernel::CommandResult& result,
                         std::optional<std::int64_t> parent = std::nullopt,
                         const std::string& outcome = "");

// Records a snapshot (a configuration document's JSON) read from the device.
std::int64_t RecordSnapshot(store::Store& store, kernel::ReferenceKernel& kernel,
                            const nlohmann::json& document, const std::string& name);
std::int64_t RecordSnapshot(store::Store& store, const store::DeviceKey& device,
                            const nlohmann::json& document, const std::string& name);

// How a method run ended: the most serious of what happened first.
enum class MethodEnd : std::uint8_t {
  kSuccess,
  kScriptMismatch,  // the run's script does not fit it (an entry unused or refused)
  kUserAbort,       // the user (or the script) aborted; the abort methods ran
  kPageClosed,      // the page that ran it closed; the abort methods ran
  kDeviceFailure,   // a command went unanswered or was refused
  kGaveUp,          // an abort method gave up: the output may still be fixed
  kTimedOut,        // the run-time bound aborted it
};
MethodEnd EndOf(const kernel::RunOutcome& outcome, bool script_problems = false,
                bool page_closed = false);
// As the history, the tool and the page say it ("device failure").
std::string_view MethodEndText(MethodEnd end);

// Records a method run: its transcript and how it ended.
std::int64_t RecordMethod(store::Store& store, kernel::ReferenceKernel& kernel,
                          const std::string& method, const std::string& outcome,
                          const nlohmann::json& transcript);

// An entry as `ddhost history --json` lists it, with its detail when asked.
nlohmann::json EntryJson(const store::Entry& entry, bool with_detail);

// The entries of one device (a device id, decimal or 0x hex; "" every
// device) at or after `since` (a date or UTC time; "" all). Throws
// std::invalid_argument naming the field (after `prefix`, "--" for the
// command line's options) that is wrong.
store::Filter HistoryFilter(const std::string& device, const std::string& since,
                            const std::string& prefix = "");

}  // namespace ddhost
