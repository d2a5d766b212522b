// What the host records in the history store as it talks to a device.
#include "session/audit.h"

#include "kernel/json_text.h"

#include <fmt/format.h>

#include "config/document.h"
#include "kernel/describe.h"
#include "kernel/frame_layout.h"
#include "kernel/master.h"
#include "kernel/method_services.h"
#include "kernel/presentation.h"
#include "kernel/trace.h"

namespace ddhost {
using nlohmann::json;

// An empty store path in the options selects the store's default path.
std::unique_ptr<store::Store> OpenStore(const Options& options, store::Store::Access access) {
  return std::make_unique<store::Store>(
      options.store.empty() ? store::Store::DefaultPath() : options.store, access);
}

store::DeviceKey DeviceOf(kernel::ReferenceKernel& k) {
  // A missing or non-numeric value gives 0, so a device not yet identified is keyed with zero
  // identity fields.
  auto number = [&](const char* name) {
    const auto n = k.Value(name).IsNumeric() ? k.Value(name).ToNumber() : std::nullopt;
    return n ? static_cast<std::int64_t>(*n) : 0;
  };
  store::DeviceKey key;
  key.manufacturer = static_cast<int>(number("manufacturer_id"));
  key.device_type = static_cast<int>(number("device_type"));
  key.device_revision = static_cast<int>(number("transmitter_revision"));
  key.device_id = static_cast<std::uint32_t>(number("device_id"));
  const host::Variant tag = k.Value("tag");
  // The tag is taken only when it holds a string; otherwise the key keeps its default tag.
  if (tag.GetType() == host::Variant::Type::String) key.tag = tag.AsString();
  return key;
}

store::DeviceKey DeviceOf(const config::DeviceIdentity& device) {
  return {device.manufacturer, device.device_type, device.device_revision, device.device_id,
          device.tag};
}

std::string_view ChangeOutcomeText(ChangeOutcome outcome) {
  switch (outcome) {
    case ChangeOutcome::kAcknowledged:
      return "acknowledged";
    case ChangeOutcome::kWarning:
      return "acknowledged with a warning";
    case ChangeOutcome::kRefused:
      return "refused";
    case ChangeOutcome::kNoAnswer:
      return "no answer (may have been applied)";
    case ChangeOutcome::kNotSent:
      return "not sent";
  }
  return "unknown";
}

// The order matters: an answer that is not Ok but still Executed is a warning, and any other
// answered failure is refused.
ChangeOutcome OutcomeOf(const kernel::CommandResult& r) {
  if (!r.answered) return ChangeOutcome::kNoAnswer;
  if (r.Ok()) return ChangeOutcome::kAcknowledged;
  if (r.Executed()) return ChangeOutcome::kWarning;
  return ChangeOutcome::kRefused;
}

AuditTrail::AuditTrail(store::Store& store, Actor actor) : store_(store), actor_(std::move(actor)) {}

void AuditTrail::Stamp(store::Entry& e) const {
  e.face = actor_.face;
  e.client = actor_.client;
  e.reason = actor_.reason;
}

// The first Begin on a trail runs the store's integrity check; later calls skip it. The default
// outcome "sent" means an entry never finished still reads as sent.
std::int64_t AuditTrail::Begin(store::Entry entry) {
  if (!checked_) {
    store_.CheckIntegrity();
    checked_ = true;
  }
  Stamp(entry);
  if (entry.outcome.empty()) entry.outcome = "sent";
  return store_.Add(std::move(entry));
}

// The command has already reached the device, so a store failure here is kept in problems_ rather
// than thrown, and the caller still gets its result.
void AuditTrail::Finish(std::int64_t id, store::Completion completion) {
  try {
    store_.Complete(id, std::move(completion));
  } catch (const store::StoreError& e) {
    problems_.push_back(
        fmt::format("the answer to entry {} could not be recorded: {}", id, e.what()));
  }
}

// Records an entry that is already complete, with no integrity check and no default outcome,
// unlike Begin.
std::int64_t AuditTrail::Add(store::Entry entry) {
  Stamp(entry);
  return store_.Add(std::move(entry));
}

namespace {

// The value as JSON text, taken from the "value" member of VariantToJson's object, so strings
// appear quoted.
std::string Shown(const host::Variant& v) { return kernel::JsonText(kernel::VariantToJson(v)["value"]); }

}  // namespace

store::Entry ChangeEntry(const store::DeviceKey& device, const std::string& variable,
                        const host::Variant& old_value, const host::Variant& new_value,
                        const std::string& unit, std::optional<int> command,
                        std::optional<std::int64_t> parent) {
  store::Entry e;
  e.kind = store::EntryKind::kWrite;
  e.parent = parent;
  e.device = device;
  e.name = variable;
  e.command = command;
  // Gives summaries such as "x 1 -> 2 mA (command 35)", with the unit and the command part dropped
  // when absent.
  e.summary = fmt::format("{} {} -> {}{}{}", variable, Shown(old_value), Shown(new_value),
                          unit.empty() ? "" : " " + unit,
                          command ? fmt::format(" (command {})", *command) : "");
  e.detail = {{"old_value", kernel::VariantToJson(old_value)},
              {"new_value", kernel::VariantToJson(new_value)}};
  if (!unit.empty()) e.detail["unit"] = unit;
  return e;
}

store::Completion CompletionOf(const kernel::CommandResult& r, ChangeOutcome outcome,
                               const std::string& error) {
  store::Completion c;
  c.outcome = std::string(ChangeOutcomeText(outcome));
  // A response code is stored only when the device answered.
  if (r.answered) c.response_code = r.response_code;
  // The summary prefers the error text, then the response code with its text, and otherwise just
  // the outcome words.
  if (!error.empty()) {
    c.summary = fmt::format("{}: {}", c.outcome, error);
  } else if (r.answered) {
    c.summary = fmt::format("{}: response code {}{}", c.outcome, r.response_code,
                            r.response_text.empty() ? "" : " " + r.response_text);
  } else {
    c.summary = c.outcome;
  }
  c.detail = json::object();
  if (r.answered) {
    c.detail["response_text"] = r.response_text;
    c.detail["device_status"] = r.device_status;
  }
  if (!error.empty()) c.detail["error"] = error;
  return c;
}

namespace {

// The number of the command the description names `name`.
int NumberOf(kernel::ReferenceKernel& k, const std::string& name) {
  auto c = std::dynamic_pointer_cast<kernel::KCommand>(k.Find(name));
  if (!c) return 0;
  k.kernel()->EnsureDescribed(c);
  return static_cast<int>(c->number().value_or(0));
}

}  // namespace

kernel::CommandResult RecordedWrite(AuditTrail& trail, kernel::HartMaster& master,
                                    kernel::ReferenceKernel& k, const std::string& variable,
                                    const host::Variant& value,
                                    std::optional<std::int64_t> parent) {
  // The request is checked before anything is recorded, so a request refused here leaves no entry.
  master.CheckWriteRequest(variable, value);
  const std::optional<std::string> command = master.WriteCommandFor(variable);
  // The old value comes from the kernel before the write, so the entry shows what the host held
  // before sending.
  const std::int64_t id = trail.Begin(ChangeEntry(
      DeviceOf(k), variable, k.Value(variable), value,
      kernel::DisplayedUnit(k, k.relations(), variable, "en"),
      command ? std::optional<int>(NumberOf(k, *command)) : std::nullopt, parent));
  kernel::CommandResult r;
  // On a MasterError the entry is finished before rethrowing: not sent when the error's code says
  // it came before sending, otherwise no answer, since the device may have applied the change.
  try {
    r = master.Write(variable, value);
  } catch (const kernel::MasterError& e) {
    r.command = command.value_or("");
    trail.Finish(id, CompletionOf(r,
                                  kernel::BeforeSending(e.code()) ? ChangeOutcome::kNotSent
                                                          : ChangeOutcome::kNoAnswer,
                                  e.what()));
    throw;
  }
  // Normal path: the outcome follows OutcomeOf's answered, Ok and Executed checks.
  trail.Finish(id, CompletionOf(r, OutcomeOf(r)));
  return r;
}

std::int64_t RecordSnapshot(AuditTrail& trail, const store::DeviceKey& device,
                            const json& document, const std::string& name) {
  store::Entry e;
  e.kind = store::EntryKind::kUpload;
  e.device = device;
  e.name = name;
  e.summary = fmt::format("snapshot of {} values ({})",
                          document.value("values", json::object()).size(), name);
  e.outcome = "read";
  e.detail = document;
  return trail.Add(std::move(e));
}

std::int64_t RecordSnapshot(store::Store& store, kernel::ReferenceKernel& k, const json& document,
                            const std::string& name) {
  // The actor is the page face with an empty client and reason.
  AuditTrail trail(store, Actor{kPageFace, "", ""});
  return RecordSnapshot(trail, DeviceOf(k), document, name);
}

}  // namespace ddhost

// --- methods ---------------------------------------------------------------

namespace ddhost {

namespace {

struct Described {
  std::string name;
  std::shared_ptr<kernel::KCommand> command;  // null: the description has none
};
// A linear search over every registered item, describing each command on the way; the first with
// this number wins. None gives the name "command N" and a null command.
Described CommandNumbered(kernel::ReferenceKernel& k, host::Long number) {
  for (const kernel::RegisteredItem& item : k.Items()) {
    auto c = std::dynamic_pointer_cast<kernel::KCommand>(item.item);
    if (!c) continue;
    k.kernel()->EnsureDescribed(c);
    if (c->number() == number) return {item.name, c};
  }
  return {fmt::format("command {}", number), nullptr};
}

constexpr host::Long kReadOperation = 0;

}  // namespace

// A command with no operation counts as changing too, since value_or supplies a non-read value;
// only a command whose operation is the read value goes through unrecorded.
bool ChangesDevice(kernel::ReferenceKernel& k, host::Long number) {
  const auto c = CommandNumbered(k, number).command;
  // A command the description does not know is taken to change the device.
  return !c || c->operation().value_or(kReadOperation + 1) != kReadOperation;
}

RecordedMethodDevice::RecordedMethodDevice(kernel::MethodDevice& device,
                                           kernel::ReferenceKernel& kernel, AuditTrail* trail,
                                           WithoutTrail without_trail)
    : device_(device), kernel_(kernel), trail_(trail), without_trail_(without_trail) {}

namespace {

// A change that was not sent: the method sees a failed exchange and ends
// through its abort methods.
kernel::Exchange NotSent() {
  // A nonzero result with kNoAnswerStatus as the first status byte, the shape Send below treats as
  // no usable answer.
  kernel::Exchange refused;
  refused.result = 1;
  refused.status = {kernel::kNoAnswerStatus, 0};
  return refused;
}

}  // namespace

kernel::Exchange RecordedMethodDevice::Send(
    host::Long number, const std::function<host::Variant(const std::string&)>& value_of) {
  // A read goes straight to the device, unrecorded.
  if (!ChangesDevice(kernel_, number)) return device_.Send(number, value_of);
  // Without a trail, without_trail_ decides: kSend sends unrecorded, and anything else refuses
  // with NotSent so no change goes out unrecorded.
  if (trail_ == nullptr) {
    return without_trail_ == WithoutTrail::kSend ? device_.Send(number, value_of) : NotSent();
  }
  const auto [name, command] = CommandNumbered(kernel_, number);
  // Each variable the request carries: what the device holds, what goes out.
  json request = json::array();
  std::vector<std::string> changed;
  std::string changes;
  const kernel::KTransaction* t = command ? kernel::TransactionOf(*command) : nullptr;
  // Only request items with a set, non-null reference are listed; a command the description lacks
  // lists none.
  for (const kernel::KDataItem* item : t != nullptr ? kernel::ItemsOf(t->request())
                                                    : std::vector<const kernel::KDataItem*>{}) {
    if (!item->ref_set() || !item->ref()) continue;
    const std::string variable = kernel::RefName(item->ref());
    const host::Variant before = kernel_.Value(variable);
    const host::Variant after = value_of(variable);
    const std::string unit = kernel::DisplayedUnit(kernel_, kernel_.relations(), variable, "en");
    json v = {{"variable", variable},
              {"old_value", kernel::VariantToJson(before)},
              {"new_value", kernel::VariantToJson(after)}};
    if (!unit.empty()) v["unit"] = unit;
    request.push_back(v);
    // Every item goes into the request detail, but only those whose value differs count as changed
    // and appear in the summary.
    if (!(before == after)) {
      changed.push_back(variable);
      changes += fmt::format("{}{} {} -> {}{}", changes.empty() ? "" : ", ", variable,
                             Shown(before), Shown(after), unit.empty() ? "" : " " + unit);
    }
  }
  store::Entry e;
  e.kind = store::EntryKind::kWrite;
  e.parent = run_;
  e.device = DeviceOf(kernel_);
  e.command = static_cast<int>(number);
  // Named after the variable when exactly one changed, otherwise after the command.
  e.name = changed.size() == 1 ? changed.front() : name;
  e.summary = fmt::format("command {} {}{}", number, name, changes.empty() ? "" : ": " + changes);
  e.detail = {{"command", name}, {"request", request}};
  // With one changed variable, its old and new values and unit are also lifted to the top of the
  // detail, in the same shape ChangeEntry gives a single write.
  if (changed.size() == 1) {
    for (const json& v : request) {
      if (v["variable"] != changed.front()) continue;
      e.detail["old_value"] = v["old_value"];
      e.detail["new_value"] = v["new_value"];
      if (v.contains("unit")) e.detail["unit"] = v["unit"];
    }
  }
  std::int64_t id = 0;
  // If the entry cannot be begun, the command is not sent: the note says why, and the method sees
  // a failed exchange.
  try {
    id = trail_->Begin(std::move(e));
  } catch (const store::StoreError& error) {
    trail_->Note(fmt::format("command {} was not sent: {}", number, error.what()));
    return NotSent();
  }
  // sent_ counts only commands handed to the device after their entry began.
  ++sent_;
  const kernel::Exchange x = device_.Send(number, value_of);
  kernel::CommandResult r;
  r.command = name;
  r.number = static_cast<int>(number);
  ChangeOutcome outcome = ChangeOutcome::kNoAnswer;
  std::string error;
  // A result of -3 or an empty status leaves the outcome as no answer with no error text; a first
  // byte of kNoAnswerStatus adds "no usable answer".
  if (x.result != -3 && !x.status.empty()) {
    const host::Byte code = x.status[0];
    if (code == kernel::kNoAnswerStatus) {
      error = "no usable answer";
    } else {
      r.answered = true;
      r.response_code = code;
      r.device_status = x.status.size() > 1 ? x.status[1] : 0;
      r.communication_error = (code & 0x80) != 0;
      // Bit 0x80 of the first byte marks a communication error, which is refused; code 0 is
      // acknowledged, a nonzero code with result 0 a warning, and anything else refused. For
      // example code 0x82 is refused whatever the result.
      outcome = r.communication_error ? ChangeOutcome::kRefused
                : code == 0           ? ChangeOutcome::kAcknowledged
                : x.result == 0       ? ChangeOutcome::kWarning
                                      : ChangeOutcome::kRefused;
    }
  }
  // Warnings count as applied changes along with plain acknowledgements.
  if (outcome == ChangeOutcome::kAcknowledged || outcome == ChangeOutcome::kWarning) {
    ++acknowledged_;
  }
  trail_->Finish(id, CompletionOf(r, outcome, error));
  return x;
}

// The order sets priority: giving up outranks a script mismatch, which outranks a time-out, a user
// abort (split by whether the page closed) and a device failure.
MethodEnd EndOf(const kernel::RunOutcome& outcome, bool script_problems, bool page_closed) {
  if (outcome.gave_up) return MethodEnd::kGaveUp;
  if (script_problems) return MethodEnd::kScriptMismatch;
  if (outcome.timed_out) return MethodEnd::kTimedOut;
  if (outcome.user_aborted) return page_closed ? MethodEnd::kPageClosed : MethodEnd::kUserAbort;
  if (outcome.DeviceFailed()) return MethodEnd::kDeviceFailure;
  return MethodEnd::kSuccess;
}

std::string_view MethodEndText(MethodEnd end) {
  switch (end) {
    case MethodEnd::kSuccess:
      return "success";
    case MethodEnd::kScriptMismatch:
      return "script mismatch";
    case MethodEnd::kUserAbort:
      return "aborted by the user";
    case MethodEnd::kPageClosed:
      return "aborted: the page closed";
    case MethodEnd::kDeviceFailure:
      return "device failure";
    case MethodEnd::kGaveUp:
      return "gave up: the output may still be fixed";
    case MethodEnd::kTimedOut:
      return "timed out";
  }
  return "unknown end";
}

namespace {

store::Entry MethodEntry(kernel::ReferenceKernel& k, const std::string& method) {
  store::Entry e;
  e.kind = store::EntryKind::kMethod;
  e.device = DeviceOf(k);
  e.name = method;
  return e;
}

}  // namespace

std::int64_t BeginMethod(AuditTrail& trail, kernel::ReferenceKernel& k,
                         const std::string& method) {
  store::Entry e = MethodEntry(k, method);
  // "started" replaces the "sent" that Begin would otherwise supply.
  e.outcome = "started";
  e.summary = fmt::format("run of {}", method);
  return trail.Begin(std::move(e));
}

std::int64_t RecordRefusedMethod(AuditTrail& trail, kernel::ReferenceKernel& k,
                                 const std::string& method, const std::string& why) {
  store::Entry e = MethodEntry(k, method);
  // Recorded through Add as a complete entry, since nothing was run to finish later.
  e.outcome = "not run";
  e.summary = fmt::format("{} not run: {}", method, why);
  e.detail = {{"refused", why}};
  return trail.Add(std::move(e));
}

void FinishMethod(AuditTrail& trail, std::int64_t run, const std::string& ended,
                  const json& transcript, const RecordedMethodDevice& device) {
  store::Completion c;
  // A run that changed the device says so, however it ended.
  c.outcome = device.acknowledged() == 0 || ended == MethodEndText(MethodEnd::kSuccess)
                  ? ended
                  : fmt::format("{} (after {} change(s) applied)", ended, device.acknowledged());
  // For example an end of "device failure" after two acknowledged changes reads "device failure
  // (after 2 change(s) applied)"; a success stays bare.
  c.summary = fmt::format("ended: {}; {} change(s) sent, {} acknowledged", c.outcome,
                          device.sent(), device.acknowledged());
  c.detail = {{"transcript", transcript},
              {"changes_sent", device.sent()},
              {"changes_acknowledged", device.acknowledged()}};
  trail.Finish(run, std::move(c));
}

}  // namespace ddhost
