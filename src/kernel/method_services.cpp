/*
 * Provides the runtime services a description method calls, through one context object per run:
 * dialogs go to a MethodUser, commands to a device side, and a transcript and a RunOutcome record
 * what happened. AttachMethodServices installs a maker that builds each context, and all contexts
 * it makes share one counter of aborted live contexts, so a context made while another is aborted
 * runs as nested. Values a method assigns or enters wait in the context's working map and reach
 * the kernel only through SaveValues, while a device reply removes the names it reported from that
 * map. Substitute fills numbered placeholders in prompts, and RunMethod starts a method body by
 * name.
 */
#include "kernel/method_services.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "kernel/codec.h"
#include "kernel/language.h"
#include "kernel/presentation.h"
#include "kernel/reference_kernel.h"

namespace kernel {

// Returns the first reason the value is refused, or nothing. Any kind other than Float, including
// no kind, is held to whole numbers in the 4-byte integer range. Example: 2.5 for an integer kind
// gives "takes whole numbers only" before the limits are looked at.
std::optional<std::string> ValueRules::Refusal(double value) const {
  if (!std::isfinite(value)) return fmt::format("{} is not a number a device can take", value);
  if (kind == host::TypeKind::Float) {
    if (std::fabs(value) > FLT_MAX) return fmt::format("{} does not fit a 4-byte float", value);
  } else {
    // Every other kind is held as a 4-byte integer.
    if (value != std::nearbyint(value)) return fmt::format("{} takes whole numbers only", variable);
    if (value < INT32_MIN || value > INT32_MAX) {
      return fmt::format("{} is outside the range of {} ({} to {})", value, variable, INT32_MIN,
                         INT32_MAX);
    }
  }
  // The limits are compared as given, with no rounding to a Single.
  if (min && value < *min) return fmt::format("{} is below the lower limit {}", value, *min);
  if (max && value > *max) return fmt::format("{} is above the upper limit {}", value, *max);
  return std::nullopt;
}
namespace {

// Splits at every ';' and keeps empty pieces. Example: "a;;b" gives {"a", "", "b"}, and an empty
// string gives one empty option.
std::vector<std::string> SplitOptions(const std::string& options) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t semicolon = options.find(';', start);
    out.push_back(options.substr(start, semicolon - start));
    if (semicolon == std::string::npos) break;
    start = semicolon + 1;
  }
  return out;
}

// Empty is tested before null, so an empty value never reads as "null".
std::string ValueString(const Variant& v) {
  if (v.IsEmpty()) return "(empty)";
  if (v.IsNull()) return "null";
  if (v.GetType() == Variant::Type::String) return v.AsString();
  return FormatNumber(v, "%G");
}

// One context serves one method run; it counts Aborted checks, keeps the assigned and entered
// values apart from the kernel, and records each service it performs in the transcript and the
// outcome.
class KMethodContext final : public host::MethodContext,
                             public host::MethodContextEx,
                             public KObject {
 public:
  // `aborted_runs` counts the live contexts whose method was aborted: a
  // context created while one is runs an abort method inside that body.
  KMethodContext(ReferenceKernel& kernel, const MethodServices& services, std::string method,
                 std::shared_ptr<int> aborted_runs)
      : KObject(kernel.shared(), "MethodContext"),
        kernel_(kernel),
        services_(services),
        method_(std::move(method)),
        nested_(*aborted_runs > 0),
        aborted_runs_(std::move(aborted_runs)) {
    Note("start", method_);
  }
  // Gives back its share of the shared count if it aborted; a nested context whose last exchange
  // failed marks the outcome as given up. Working values never saved are dropped here.
  ~KMethodContext() override {
    if (aborted_) --*aborted_runs_;
    if (nested_ && last_failed_) {
      if (services_.outcome != nullptr) services_.outcome->gave_up = true;
      Note("gave_up", method_ + " gave up: its last command was not carried out");
    }
    Note("end", method_, working_.empty() ? "" : "unsaved values discarded");
  }
  KMethodContext(const KMethodContext&) = delete;
  KMethodContext& operator=(const KMethodContext&) = delete;

  host::Long CommunicationResult() override { return TraceGet("CommunicationResult", result_); }
  // Each call counts one check. Only a context that is not nested can be aborted here, by the time
  // bound, by abort_at_check, or by the user; once set, aborted_ stays set. Example: with
  // abort_at_check 3 the first two calls return false and the third true.
  bool Aborted() override {
    ++checks_;
    // The time bound counts even when it already ended a waiting dialog.
    if (!nested_ && !timed_out_ && services_.time_is_up && services_.time_is_up()) {
      timed_out_ = true;
      if (services_.outcome != nullptr) services_.outcome->timed_out = true;
      if (!aborted_) {
        SetAborted();
        Note("abort", fmt::format("the run's time is up: aborted at check {}", checks_));
      }
    }
    if (!nested_ && !aborted_) {
      if (services_.abort_at_check > 0 && checks_ >= services_.abort_at_check) {
        SetAborted();
        Note("abort", fmt::format("aborted at check {}", checks_));
      } else if (services_.user != nullptr && services_.user->AbortAtCheck()) {
        UserAborted();
        Note("abort", fmt::format("aborted by the user at check {}", checks_));
      }
    }
    return TraceGet("Aborted", aborted_);
  }
  // Builds a new collection on each call, one method reference per registered name in registration
  // order, with the shared recorder paused while each reference is set up.
  Ptr<host::Collection> AbortMethods() override {
    auto list = std::make_shared<host::Collection>();
    for (const std::string& name : abort_methods_) {
      auto ref = std::make_shared<KItemRef>(shared_ptr());
      {
        Recorder::Pause pause(shared().recorder);
        ref->Init(name, host::Code(host::ItemKind::Method));
      }
      list->Add(Variant::FromObject(ref));
    }
    TraceCall("AbortMethods");
    return list;
  }
  // The handling setters are traced and change nothing else.
  void SetMaskedHandlingA(host::Long mask, host::Long action) override {
    TraceCall("SetMaskedHandlingA", mask, action);
  }
  void SetHandlingA(host::Long action) override { TraceCall("SetHandlingA", action); }
  void SetHandlingB(host::Long action) override { TraceCall("SetHandlingB", action); }
  void SetMaskedHandlingB(host::Long mask, host::Long action) override {
    TraceCall("SetMaskedHandlingB", mask, action);
  }
  void SetHandlingC(host::Long action) override { TraceCall("SetHandlingC", action); }

  // Returns 0 when acknowledged and 1 otherwise; a refusal counts as a user abort, and an
  // acknowledgement counts as the user's answer to a failed exchange, clearing failure_pending_.
  host::Long Acknowledge(const std::string& prompt, const Variant& var_ids) override {
    TraceCall("Acknowledge", prompt, var_ids);
    const std::string text = Prompt(prompt, var_ids);
    const bool ok = User().Acknowledge(text);
    Note("acknowledge", text, ok ? "ok" : "abort");
    if (!ok) UserAborted();
    failure_pending_ = failure_pending_ && !ok;
    return ok ? 0 : 1;
  }
  // A name already registered is refused with false and not added twice.
  bool AddAbortMethod(const std::string& method) override {
    TraceCall("AddAbortMethod", method);
    if (std::find(abort_methods_.begin(), abort_methods_.end(), method) != abort_methods_.end()) {
      return false;
    }
    abort_methods_.push_back(method);
    Note("abort_method", "registered " + method);
    return true;
  }
  // The value goes to the working map, not to the kernel.
  bool AssignFloat(const std::string& variable, float value) override {
    TraceCall("AssignFloat", variable, value);
    return Assign(variable, Variant::FromSingle(value));
  }
  bool AssignInt(const std::string& variable, host::Long value) override {
    TraceCall("AssignInt", variable, value);
    return Assign(variable, Variant::FromLong(value));
  }
  void DelayFor(host::Long seconds, const std::string& prompt, const Variant& var_ids) override {
    TraceCall("DelayFor", seconds, prompt, var_ids);
    const std::string text = Prompt(prompt, var_ids);
    // A false answer from Delay is taken as the user aborting.
    const bool ok = User().Delay(seconds, text);
    Note("delay", fmt::format("{} ({} s)", text, seconds), ok ? "" : "abort");
    if (!ok) UserAborted();
  }
  void DisplayResponseStatus(host::Long command, host::Byte code) override {
    TraceCall("DisplayResponseStatus", command, code);
    const std::string text = StatusText(command, code);
    User().Show(text);
    Note("show", text);
  }
  void DisplayXmtrStatus(const std::string& variable, host::Integer bit) override {
    TraceCall("DisplayXmtrStatus", variable, bit);
    const std::string text = fmt::format("{} bit {}: {}", variable, bit, BitText(variable, bit));
    User().Show(text);
    Note("show", text);
  }
  // Returns 0 for an accepted value and 1 otherwise. An unknown variable only shows a message; a
  // cancelled or refused entry also counts as a user abort.
  host::Long GetDevVarValue(const std::string& prompt, const Variant& var_ids,
                            const std::string& variable) override {
    TraceCall("GetDevVarValue", prompt, var_ids, variable);
    const std::string text = Prompt(prompt, var_ids);
    auto v = std::dynamic_pointer_cast<KVariable>(kernel_.Find(variable));
    if (!v) {
      Note("enter", text, "no variable '" + variable + "' to enter a value for");
      User().Show(
          fmt::format("{}: cannot enter a value, the variable '{}' is unknown", text, variable));
      return 1;
    }
    ValueRules rules = Rules(variable, *v);
    const std::optional<double> entered = User().Enter(text, rules);
    if (!entered) {
      Note("enter", text, "abort");
      UserAborted();
      return 1;
    }
    if (auto why = rules.Refusal(*entered)) {  // a user that did not check
      Note("enter", text, *why);
      User().Show(fmt::format("{}: {}", text, *why));
      UserAborted();
      return 1;
    }
    failure_pending_ = false;
    // Example: 12 entered for an integer kind is kept as the Long 12; a Float kind keeps a Single.
    working_[variable] = rules.kind == host::TypeKind::Float ? Variant::FromSingle(static_cast<float>(*entered))
                                         : Variant::FromLong(static_cast<host::Long>(*entered));
    Note("enter", text, fmt::format("{} = {}", variable, FormatNumber(working_[variable], "%G")));
    return 0;
  }
  // Both arrays are filled from the exchange, zero-padded or cut to their own size.
  host::Long GetMoreStatus(const Ptr<host::CharArray>& status,
                           const Ptr<host::CharArray>& data) override {
    TraceCall("GetMoreStatus", status, data);
    const Exchange e = Transact(48);
    Fill(status, e.status);
    Fill(data, e.data);
    return result_;
  }
  bool SetIntValue(const std::string& variable, host::Long value) override {
    TraceCall("SetIntValue", variable, value);
    return Assign(variable, Variant::FromLong(value));
  }
  host::Integer IntValue(const std::string& variable) override {
    // A null value reads as 0, as does a value that gives no number; the cast drops any fraction.
    const std::optional<double> n = ValueOf(variable).IsNull() ? 0.0 : ValueOf(variable).ToNumber();
    const auto value = static_cast<host::Integer>(n.value_or(0));
    return TraceCallResult("IntValue", value, variable);
  }
  void Abort() override {
    TraceCall("Abort");
    // Aborting right after a failed exchange that no user answer has followed marks the outcome,
    // but only outside an abort method.
    if (!nested_ && failure_pending_ && services_.outcome != nullptr) {
      services_.outcome->aborted_on_failure = true;
    }
    SetAborted();
    Note("abort", "method aborted");
  }
  // Returns false when the name was never registered.
  bool RemoveAbortMethod(const std::string& method) override {
    TraceCall("RemoveAbortMethod", method);
    auto it = std::find(abort_methods_.begin(), abort_methods_.end(), method);
    if (it == abort_methods_.end()) return false;
    abort_methods_.erase(it);
    Note("abort_method", "removed " + method);
    return true;
  }
  // Stores every working value in the kernel, then announces each change, so no change is
  // announced while other values of the same save are still unstored. Returns 0 in every case and
  // empties the working map.
  host::Long SaveValues() override {
    TraceCall("SaveValues");
    std::string saved;
    for (const auto& [name, value] : working_) {
      kernel_.SetValue(name, value);
      saved += (saved.empty() ? "" : ", ") + name + " = " + ValueString(value);
    }
    for (const auto& [name, value] : working_) kernel_.ValueChanged(name);
    Note("save", saved.empty() ? "nothing to save" : saved);
    working_.clear();
    return 0;
  }
  // Returns the chosen index, or -1 when the user cancels; the options are put in the run's
  // language and split at ';'.
  host::Long SelectFromList(const std::string& prompt, const Variant& var_ids,
                            const std::string& options) override {
    TraceCall("SelectFromList", prompt, var_ids, options);
    const std::string text = Prompt(prompt, var_ids);
    const std::vector<std::string> choices =
        SplitOptions(kernel::LanguageText(options, services_.language));
    const std::optional<host::Long> choice = User().Select(text, choices);
    if (!choice) {
      Note("select", text, "abort");
      UserAborted();
      return -1;
    }
    failure_pending_ = false;
    // An index outside the options is noted as "?".
    Note("select", text,
         fmt::format("{} ({})", *choice,
                     *choice >= 0 && static_cast<std::size_t>(*choice) < choices.size()
                         ? choices[static_cast<std::size_t>(*choice)]
                         : "?"));
    return *choice;
  }
  host::Long Send(host::Long command, const Ptr<host::CharArray>& status) override {
    TraceCall("Send", command, status);
    Fill(status, Transact(command).status);
    return result_;
  }
  host::Long SendCommand(host::Long command) override {
    TraceCall("SendCommand", command);
    Transact(command);
    return result_;
  }
  // Returns the 1-based position in Items of a Variable with this name, the last one when several
  // match, or 0 when none does. Example: a variable third in Items gives 3, the numbering
  // Substitute uses for var_ids.
  host::Integer ItemId(const std::string& variable) override {
    host::Integer id = 0;
    const auto items = kernel_.Items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].name == variable && items[i].kind == host::ItemKind::Variable) id = static_cast<host::Integer>(i + 1);
    }
    if (id == 0) Note("item_id", "no variable '" + variable + "'");
    return TraceCallResult("ItemId", id, variable);
  }
  bool AssignVariable(const std::string& destination, const std::string& source) override {
    TraceCall("AssignVariable", destination, source);
    // The source is read through ValueOf, so a value assigned but not yet saved is copied too.
    return Assign(destination, ValueOf(source));
  }
  std::string LanguageText(const std::string& multilingual) override {
    return TraceCallResult("LanguageText", kernel::LanguageText(multilingual, services_.language),
                           multilingual);
  }
  void SetLocalVariables(const Ptr<host::Collection>& locals) override {
    TraceSet("LocalVariables", locals);
    locals_ = locals;
  }

  const Ptr<host::Collection>& locals() const { return locals_; }

 private:
  // The shared count rises once per context, however often it aborts.
  void SetAborted() {
    if (!aborted_) ++*aborted_runs_;
    aborted_ = true;
  }
  // An abort the user asked for in a dialog (one inside an abort method
  // changes nothing: the abort method goes on).
  void UserAborted() {
    if (!nested_ && services_.outcome != nullptr) services_.outcome->user_aborted = true;
    SetAborted();
  }
  // Throws a KernelError when no user side is attached.
  MethodUser& User() {
    if (services_.user == nullptr) {
      throw host::KernelError(host::kErrInvalidCall, "MethodContext", "no user side is attached");
    }
    return *services_.user;
  }
  // Without a transcript nothing is recorded.
  void Note(std::string kind, std::string text, std::string answer = {}) {
    if (services_.transcript != nullptr) {
      services_.transcript->push_back(
          {method_, nested_, std::move(kind), std::move(text), std::move(answer)});
    }
  }
  // A working value shadows the kernel's.
  Variant ValueOf(const std::string& variable) const {
    auto it = working_.find(variable);
    return it != working_.end() ? it->second : kernel_.Value(variable);
  }
  // An unknown name is refused with false and a note, not an exception.
  bool Assign(const std::string& variable, const Variant& value) {
    if (!kernel_.Find(variable)) {
      Note("assign", "no variable '" + variable + "'", "refused");
      return false;
    }
    working_[variable] = value;
    Note("assign", variable + " = " + ValueString(value));
    return true;
  }
  std::string Prompt(const std::string& prompt, const Variant& var_ids) {
    return Substitute(
        kernel_, kernel::LanguageText(prompt, services_.language), var_ids,
        [this](const std::string& n) { return ValueOf(n); }, services_.language);
  }
  // Sends through the device side with working values visible, decodes data the device left
  // undecoded, turns a refused reply or silence into a failure, and records the result, the
  // failure flags and the per-command outcome.
  Exchange Transact(host::Long command) {
    if (services_.device == nullptr) {
      throw host::KernelError(host::kErrInvalidCall, "MethodContext", "no device side is attached");
    }
    Exchange e =
        services_.device->Send(command, [this](const std::string& n) { return ValueOf(n); });
    std::string refused;
    // Decoding is tried only when data came back without values and the device answered.
    if (e.result != -3 && e.values.empty() && !e.data.empty()) refused = DecodeData(command, e);
    if (!refused.empty()) {
      e.result = 1;
      e.status = {kNoAnswerStatus, 0};
    }
    if (e.result == -3) {
      // Silence is a failure the method must see: never response code 0.
      e.status = {kNoAnswerStatus, 0, 0};
      e.data.clear();
      e.values.clear();
    }
    // Example: result 0 with no status gives {0, 0}; any other result gives {kNoAnswerStatus, 0}.
    if (e.status.empty()) e.status = {e.result == 0 ? host::Byte{0} : kNoAnswerStatus, 0};
    // What the device reported replaces what the method asked for.
    for (const auto& [name, value] : e.values) working_.erase(name);
    result_ = e.result;
    last_failed_ = e.result != 0;
    failure_pending_ = last_failed_;
    last_no_answer_ = e.result == -3;
    // Only the latest exchange of each command number counts; DeviceFailed reads these flags.
    if (services_.outcome != nullptr) services_.outcome->last_ok[command] = e.result == 0;
    std::string summary =
        e.result == -3     ? "no answer"
        : !refused.empty() ? "reply refused: " + refused
                           : fmt::format("response code {}, device status 0x{:02X}", e.status[0],
                                         e.status.size() < 2 ? 0 : e.status[1]);
    Note("send", fmt::format("command {}", command), summary);
    return e;
  }
  // Decodes reply data a device gave without decoding it (a script) into the
  // kernel's current values; the reason when the description refuses it.
  std::string DecodeData(host::Long number, Exchange& e) {
    KCommand* command = CommandNumbered(number);
    if (command == nullptr) return fmt::format("the description has no command {}", number);
    hart::Frame reply;
    reply.reply = true;
    reply.command = static_cast<std::uint8_t>(number);
    reply.response_code = e.status.empty() ? 0 : e.status[0];
    reply.device_status = e.status.size() < 2 ? 0 : e.status[1];
    reply.data = e.data;
    try {
      e.values = DecodeReply(*kernel_.kernel(), *command, reply).values;
    } catch (const hart::FrameError& error) {
      return error.what();
    }
    for (const auto& [name, value] : e.values) kernel_.SetValue(name, value);
    return {};
  }
  // Returns the first command in item order with that number, or null.
  KCommand* CommandNumbered(host::Long number) {
    for (const RegisteredItem& item : kernel_.Items()) {
      auto c = std::dynamic_pointer_cast<KCommand>(item.item);
      if (!c) continue;
      kernel_.kernel()->EnsureDescribed(c);
      if (c->number() == number) return c.get();
    }
    return nullptr;
  }
  // Only KCharArray targets are filled; the bytes are zero-padded or cut to its size, and a
  // negative size counts as 0. Example: two bytes into a size of 4 give {b0, b1, 0, 0}.
  static void Fill(const Ptr<host::CharArray>& chars, const std::vector<host::Byte>& bytes) {
    if (auto* k = dynamic_cast<KCharArray*>(chars.get())) {
      std::vector<host::Byte> padded = bytes;
      padded.resize(static_cast<std::size_t>(std::max<host::Long>(k->size(), 0)), 0);
      k->Fill(padded);
    }
  }
  // The first status byte as a person reads it: silence, a communication
  // error with its bits named, or the command's text for the response code.
  std::string StatusText(host::Long command, host::Byte code) {
    // Any code sharing a bit with kNoAnswerStatus is read as a communication error.
    if ((code & kNoAnswerStatus) != 0) {
      if (code == kNoAnswerStatus && last_no_answer_) {
        return fmt::format("Command {}: no answer from the device", command);
      }
      std::string bits;
      // Each set bit from 1 to 0x40 is named from the bit entries of "comm_status".
      for (host::Integer bit = 1; bit < 0x80; bit <<= 1) {
        if ((code & bit) == 0) continue;
        bits += (bits.empty() ? "" : ", ") + BitText("comm_status", bit);
      }
      return fmt::format("Command {}: communication error: {} (status byte 0x{:02X})", command,
                         bits.empty() ? "reply refused" : bits, code);
    }
    std::string text = "not a response code of this command";
    KCommand* c = CommandNumbered(command);
    if (const auto* codes =
            c ? dynamic_cast<const KResponseCodeList*>(c->response_codes().get()) : nullptr) {
      // The last matching response code wins; with no match the default text stays.
      for (const auto& r : codes->codes()) {
        const auto* rc = dynamic_cast<const KResponseCode*>(r.get());
        if (rc->value() == code) text = kernel::LanguageText(rc->description(), services_.language);
      }
    }
    return fmt::format("Command {}: {} (response code {})", command, text, code);
  }
  // Gives the description, in the run's language, of the bit entry equal to `bit`, or a fixed text
  // when there is none.
  std::string BitText(const std::string& variable, host::Integer bit) {
    auto v = std::dynamic_pointer_cast<KVariable>(kernel_.Find(variable));
    if (!v) return "unknown variable";
    kernel_.kernel()->EnsureDescribed(v);
    auto type = std::dynamic_pointer_cast<KVariableType>(v->type());
    for (const auto& [b, e] : type->bit_enum_values()) {
      if (b == bit) {
        return kernel::LanguageText(std::dynamic_pointer_cast<KBitEnumValue>(e)->description(),
                                    services_.language);
      }
    }
    return "no description";
  }
  // Collects the kind, the limits stored under key 0, the displayed unit and the current value,
  // reading the working map first, for the entry dialog and for Refusal.
  ValueRules Rules(const std::string& name, KVariable& v) {
    kernel_.kernel()->EnsureDescribed(std::dynamic_pointer_cast<KItem>(v.AsItem()));
    ValueRules rules;
    rules.variable = name;
    auto type = std::dynamic_pointer_cast<KVariableType>(v.type());
    rules.kind = type && type->kind() ? host::TypeKindOf(*type->kind()) : std::nullopt;
    if (type) {
      if (auto it = type->min_values().find(0);
          it != type->min_values().end() && !it->second.IsNull()) {
        rules.min = it->second.ToNumber();
      }
      if (auto it = type->max_values().find(0);
          it != type->max_values().end() && !it->second.IsNull()) {
        rules.max = it->second.ToNumber();
      }
    }
    rules.unit = DisplayedUnit(kernel_, kernel_.relations(), name, services_.language);
    rules.current = ValueString(ValueOf(name));
    return rules;
  }

  // A reference only: the context does not own the kernel.
  ReferenceKernel& kernel_;
  MethodServices services_;
  std::string method_;
  bool nested_;
  // Shared by every context made through one AttachMethodServices call.
  std::shared_ptr<int> aborted_runs_;
  bool aborted_ = false;
  bool timed_out_ = false;
  bool last_failed_ = false;      // this context's last exchange failed
  bool last_no_answer_ = false;   // ... because the device did not answer
  bool failure_pending_ = false;  // a failed exchange no user answer followed yet
  int checks_ = 0;
  // The result of the last exchange, returned by Send, SendCommand, GetMoreStatus and
  // CommunicationResult.
  host::Long result_ = 0;
  std::vector<std::string> abort_methods_;
  // An ordered map, so SaveValues stores and notes the values in name order.
  std::map<std::string, Variant> working_;
  Ptr<host::Collection> locals_;
};

}  // namespace

// True when the method aborted on a failure it had not answered, or when the latest exchange of
// any command number failed. Example: command 3 failing and then succeeding does not count.
bool RunOutcome::DeviceFailed() const {
  return aborted_on_failure ||
         std::any_of(last_ok.begin(), last_ok.end(), [](const auto& c) { return !c.second; });
}

// Replaces "%d", one digit, with the value of the item whose 1-based id is var_ids[d], formatted
// with its type's display format or "%G". Without a LongArray the prompt is returned unchanged,
// and a '%' before a non-digit stays as it is. Example: "Set %0" with ids {5} shows the value of
// the fifth item.
std::string Substitute(ReferenceKernel& kernel, const std::string& prompt, const Variant& var_ids,
                       const std::function<Variant(const std::string&)>& value_of,
                       const std::string& language) {
  const auto* ids = var_ids.GetType() == Variant::Type::Object
                        ? dynamic_cast<const host::LongArray*>(var_ids.AsObject().get())
                        : nullptr;
  if (ids == nullptr) return prompt;
  const auto items = kernel.Items();
  std::string out;
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    if (prompt[i] == '%' && i + 1 < prompt.size() && prompt[i + 1] >= '0' && prompt[i + 1] <= '9') {
      const std::size_t n = static_cast<std::size_t>(prompt[i + 1] - '0');
      // A digit past the end of the array gives id 0, which prints "?".
      const host::Long id = n < ids->Length() ? (*ids)[n] : 0;
      if (id >= 1 && static_cast<std::size_t>(id) <= items.size()) {
        const std::string& name = items[static_cast<std::size_t>(id - 1)].name;
        const Variant value = value_of(name);
        auto v = std::dynamic_pointer_cast<KVariable>(items[static_cast<std::size_t>(id - 1)].item);
        kernel.kernel()->EnsureDescribed(v);
        auto type = v ? std::dynamic_pointer_cast<KVariableType>(v->type()) : nullptr;
        const std::string format = type && type->display_format() ? *type->display_format() : "%G";
        // An empty or null value prints "?" and is never formatted.
        out += value.IsEmpty() || value.IsNull() ? "?" : FormatNumber(value, format);
        (void)language;
      } else {
        out += "?";
      }
      ++i;
      continue;
    }
    out += prompt[i];
  }
  return out;
}

// Captures the kernel by address, so contexts must not be made after it is gone; each context gets
// its own copy of services and the same shared counter.
void AttachMethodServices(ReferenceKernel& kernel, const MethodServices& services) {
  ReferenceKernel* k = &kernel;
  auto live = std::make_shared<int>(0);
  kernel.model()->SetContextMaker(
      [k, services, live](const Ptr<host::Method>&,
                          const std::string& name) -> Ptr<host::MethodContext> {
        return std::make_shared<KMethodContext>(*k, services, name, live);
      });
}

// Throws std::invalid_argument for a name that is not a method, and runs the body with in_abort
// false.
void RunMethod(ReferenceKernel& kernel, const std::string& method) {
  auto item = std::dynamic_pointer_cast<KMethod>(kernel.Find(method));
  if (!item) {
    throw std::invalid_argument(fmt::format("unknown method '{}'", method));
  }
  std::string name = method;
  Ptr<host::Method> obj = item;
  host::Integer in_abort = host::kFalse;
  kernel.data_model()->ExecuteMethodBody(kernel.kernel(), kernel.model(), name, obj, in_abort);
}

}  // namespace kernel
