// What the host records in the history store as it talks to a device.
//
// Record first, then act: a change to a device (a write, each write of a
// download, a command a method sends that changes the device) is an entry
// committed with outcome "sent" before anything goes out, and completed with
// a row of its own when the device answered: acknowledged, acknowledged with
// a warning, refused, or no answer (may have been applied). A store that
// cannot record stops the change before it is sent.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kernel/method_services.h"
#include "kernel/reference_kernel.h"
#include "session/options.h"
#include "store/store.h"

namespace kernel {
class HartMaster;
struct CommandResult;
struct RunOutcome;
}  // namespace kernel

namespace config {
struct DeviceIdentity;
}

namespace ddhost {

// The store --store names, else the default one. Opened before anything is
// sent, so a store that cannot be written stops the command first; opened
// for reading it needs no write access.
std::unique_ptr<store::Store> OpenStore(
    const Options& options, store::Store::Access access = store::Store::Access::kWrite);

// Who acts, through which face of the host, and why.
struct Actor {
  std::string face = "command line";
  std::string client;  // the page's client address
  std::string reason;  // as the person gave it ("" none)
};
inline constexpr const char* kPageFace = "page";
// The command line's actor: the --reason given.
inline Actor CommandLineActor(const Options& options) { return {"command line", "", options.reason}; }

// The device as the kernel knows it after identification.
store::DeviceKey DeviceOf(kernel::ReferenceKernel& kernel);
// The device a configuration document names (a device read in generic mode).
store::DeviceKey DeviceOf(const config::DeviceIdentity& device);

// How a device answered a change.
enum class ChangeOutcome : std::uint8_t {
  kAcknowledged,
  kWarning,   // executed, with a warning the description gives the response code
  kRefused,
  kNoAnswer,  // nothing came back: the device may have applied it
  kNotSent,   // refused before it went out
};
std::string_view ChangeOutcomeText(ChangeOutcome outcome);
// The outcome of a command's result (a warning response code: kWarning).
ChangeOutcome OutcomeOf(const kernel::CommandResult& result);

// The audit trail of one command or page request: every entry it makes
// carries `actor`.
class AuditTrail {
 public:
  AuditTrail(store::Store& store, Actor actor);

  store::Store& store() { return store_; }
  const Actor& actor() const { return actor_; }

  // Commits `entry` (outcome "sent" unless it has one) before the change it
  // describes is sent; the first time, the store's file is checked whole.
  // Throws store::StoreError, naming the store's file, when the entry cannot
  // be committed: then nothing may be sent.
  std::int64_t Begin(store::Entry entry);
  // Adds the completion of entry `id`. A completion that cannot be recorded
  // does not throw (the change was made): the entry stays "sent" and the
  // reason is kept in problems().
  void Finish(std::int64_t id, store::Completion completion);
  // Adds an entry that records what was read (a snapshot); throws StoreError.
  std::int64_t Add(store::Entry entry);

  // What could not be recorded (or was not sent for that reason), to tell the person.
  const std::vector<std::string>& problems() const { return problems_; }
  void Note(std::string problem) { problems_.push_back(std::move(problem)); }

 private:
  void Stamp(store::Entry& entry) const;
  store::Store& store_;
  Actor actor_;
  bool checked_ = false;
  std::vector<std::string> problems_;
};

// The entry of a write of `variable` from `old_value` to `new_value` with
// command number `command` (when known), before it is sent.
store::Entry ChangeEntry(const store::DeviceKey& device, const std::string& variable,
                        const host::Variant& old_value, const host::Variant& new_value,
                        const std::string& unit, std::optional<int> command,
                        std::optional<std::int64_t> parent = std::nullopt);
// The completion of a change from the device's answer; `error` is why an
// exchange failed after it was sent (or before, with kNotSent).
store::Completion CompletionOf(const kernel::CommandResult& result, ChangeOutcome outcome,
                               const std::string& error = "");

// A write through the description's master, recorded first: checked as the
// master checks it (a refusal throws kernel::MasterError, nothing recorded),
// its entry committed, sent, and completed with the device's answer.
kernel::CommandResult RecordedWrite(AuditTrail& trail, kernel::HartMaster& master,
                                    kernel::ReferenceKernel& kernel, const std::string& variable,
                                    const host::Variant& value,
                                    std::optional<std::int64_t> parent = std::nullopt);

// Records a snapshot (a configuration document's JSON) read from the device.
std::int64_t RecordSnapshot(AuditTrail& trail, const store::DeviceKey& device,
                            const nlohmann::json& document, const std::string& name);
// An upload the page made, recorded as the page's.
std::int64_t RecordSnapshot(store::Store& store, kernel::ReferenceKernel& kernel,
                            const nlohmann::json& document, const std::string& name);

// Whether command `number` of the description changes the device: every
// command its description does not mark READ (writes, and commands such as
// fixed current, trims and resets).
bool ChangesDevice(kernel::ReferenceKernel& kernel, host::Long number);

// What a RecordedMethodDevice does with a change while it has no trail.
enum class WithoutTrail : std::uint8_t {
  kRefuse,  // not sent: the method sees a failed exchange
  kSend,    // sent unrecorded: the device is a script's answers, no device is changed
};

// The device a method talks to, with every command that changes the device
// recorded before it is sent (as a write belonging to the method's run) and
// completed with the answer. Reads pass through unrecorded. While it has no
// trail (between a page's requests, an upload's post-read actions) a change
// is refused, unless `without_trail` says the device is no real one.
class RecordedMethodDevice final : public kernel::MethodDevice {
 public:
  RecordedMethodDevice(kernel::MethodDevice& device, kernel::ReferenceKernel& kernel,
                       AuditTrail* trail, WithoutTrail without_trail = WithoutTrail::kRefuse);
  // The method run the recorded commands belong to; counts from 0 again.
  void SetRun(std::optional<std::int64_t> run) {
    run_ = run;
    sent_ = acknowledged_ = 0;
  }
  void SetTrail(AuditTrail* trail) { trail_ = trail; }
  // Changes sent since the run was set, and how many the device acknowledged.
  int sent() const { return sent_; }
  int acknowledged() const { return acknowledged_; }

  kernel::Exchange Send(host::Long command,
                        const std::function<host::Variant(const std::string&)>& value_of) override;

 private:
  kernel::MethodDevice& device_;
  kernel::ReferenceKernel& kernel_;
  AuditTrail* trail_;
  WithoutTrail without_trail_;
  std::optional<std::int64_t> run_;
  int sent_ = 0;
  int acknowledged_ = 0;
};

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

// A method run's entry, committed before the method starts (outcome
// "started"); throws StoreError when it cannot be.
std::int64_t BeginMethod(AuditTrail& trail, kernel::ReferenceKernel& kernel,
                         const std::string& method);
// A method the validity of which refused the run: recorded, not run.
std::int64_t RecordRefusedMethod(AuditTrail& trail, kernel::ReferenceKernel& kernel,
                                 const std::string& method, const std::string& why);
// Completes a method run's entry: how it ended, its transcript, and the
// changes it sent to the device (so a run that ended badly still says what
// it applied).
void FinishMethod(AuditTrail& trail, std::int64_t run, const std::string& ended,
                  const nlohmann::json& transcript, const RecordedMethodDevice& device);

}  // namespace ddhost
