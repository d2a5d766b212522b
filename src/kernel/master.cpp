// The master's core: its errors, identification, and one described command
// prepared, sent, checked and finished; the method device it serves.
#include "kernel/master.h"

#include <fmt/format.h>

#include <cstdint>

#include "kernel/frame_layout.h"
#include "protocol/addressing.h"
#include "kernel/language.h"
#include "kernel/reference_kernel.h"

namespace kernel {
namespace {

// A busy reply is sent again at most this many times, so at most four answers are checked for one
// command.
constexpr int kBusyRetries = 3;
constexpr std::uint8_t kBusy = 32;
// Response code types of the description that are warnings: the command executed.
constexpr host::Long kDataEntryWarning = 1;
constexpr host::Long kOtherWarning = 2;

}  // namespace

std::string_view MasterErrorName(MasterErrorCode code) {
  switch (code) {
    case MasterErrorCode::kNotDescribed:
      return "not described";
    case MasterErrorCode::kNoDevice:
      return "no device answers";
    case MasterErrorCode::kDeviceRefused:
      return "refused by the device";
    case MasterErrorCode::kGenericMode:
      return "device-specific command in generic mode";
    case MasterErrorCode::kRequestRefused:
      return "request refused";
    case MasterErrorCode::kReplyRefused:
      return "reply refused";
    case MasterErrorCode::kNotWritable:
      return "not writable now";
    case MasterErrorCode::kValueRefused:
      return "value refused";
    case MasterErrorCode::kNoComponent:
      return "no component";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown master error";
}

// kNoDevice, kDeviceRefused and kReplyRefused fall to the default: they come from an answer or its
// absence, so a frame was already sent.
bool BeforeSending(MasterErrorCode code) {
  switch (code) {
    case MasterErrorCode::kNotDescribed:
    case MasterErrorCode::kGenericMode:
    case MasterErrorCode::kRequestRefused:
    case MasterErrorCode::kNotWritable:
    case MasterErrorCode::kValueRefused:
    case MasterErrorCode::kNoComponent:
      return true;
    default:
      return false;
  }
}

// The link's target, or polling address 0 when it names none, until Identify learns the unique
// address.
HartMaster::HartMaster(ReferenceKernel& kernel, hart::FrameExchange& link)
    : kernel_(kernel), link_(link), target_(link.Target().value_or(hart::Address::Short(0))) {}

hart::Address HartMaster::Target() const {
  // Once identified, the long address built from the identity always wins over target_.
  if (identity_)
    return hart::Address::Long(identity_->manufacturer, identity_->device_type,
                               identity_->device_id);
  return target_;
}

KCommand& HartMaster::Described(const std::string& command) {
  // The cast gives null both for an unknown name and for an item that is not a command; both throw
  // kNotDescribed.
  auto item = std::dynamic_pointer_cast<KCommand>(kernel_.Find(command));
  if (!item) throw MasterError(MasterErrorCode::kNotDescribed, fmt::format("the description has no command '{}'", command));
  kernel_.kernel()->EnsureDescribed(item);  // computed again when a value it read has changed
  return *item;
}

std::string HartMaster::CommandNamed(int number) {
  // Scans the registered items in order and describes each command before reading its number, so
  // the first match wins; items that are not commands are skipped.
  for (const RegisteredItem& item : kernel_.Items()) {
    auto c = item.item->As<KCommand>();
    if (!c) continue;
    kernel_.kernel()->EnsureDescribed(c);
    if (c->number() == number) return item.name;
  }
  throw MasterError(MasterErrorCode::kNotDescribed, fmt::format("the description has no command number {}", number));
}

Identity HartMaster::Identify(const hart::Address& target) {
  // Cleared first so that Target(), used by Execute, addresses `target` and not the unique address
  // of a device identified earlier.
  identity_.reset();
  target_ = target;
  const CommandResult r = Execute("read_unique_identifier");
  if (!r.answered)
    throw MasterError(MasterErrorCode::kNoDevice, fmt::format("no device answers at {}", hart::AddressText(target)));
  if (!r.Ok()) {
    throw MasterError(MasterErrorCode::kDeviceRefused, fmt::format("command 0 answered with response code {}: {}", r.response_code,
                                  r.response_text));
  }
  Identity id;
  auto number = [&](const char* name) {
    // A missing or non-numeric value becomes 0; the casts below keep only the low byte of the
    // manufacturer and device type.
    return static_cast<std::uint32_t>(kernel_.Value(name).ToNumber().value_or(0));
  };
  id.manufacturer = static_cast<std::uint8_t>(number("manufacturer_id"));
  id.device_type = static_cast<std::uint8_t>(number("device_type"));
  id.device_id = number("device_id");
  id.universal_revision = static_cast<int>(number("universal_revision"));
  id.device_revision = static_cast<int>(number("transmitter_revision"));
  identity_ = id;
  // From now on the device is known by its unique address, which a new
  // polling address does not change.
  target_ = hart::Address::Long(id.manufacturer, id.device_type, id.device_id);
  return id;
}

CommandResult HartMaster::Execute(int number, const ValueSource& value_of) {
  return Execute(CommandNamed(number), value_of);
}

CommandResult HartMaster::Execute(const std::string& name, const ValueSource& given) {
  const Prepared prepared = Prepare(name, given);
  // Counts every frame sent; Finish adds one for each busy retry.
  ++exchanges_;
  return Finish(prepared, link_.Transact(prepared.bytes));
}

HartMaster::Prepared HartMaster::Prepare(const std::string& name, const ValueSource& given,
                                         bool framed) {
  Prepared p;
  p.name = name;
  // Without a given source, values are read from the kernel when the request is encoded.
  p.value_of = given ? given : [this](const std::string& n) { return kernel_.Value(n); };
  // Described throws kNotDescribed here, before anything is sent; a command with no number counts
  // as 0 and passes generic mode.
  if (universal_only_ && Described(name).number().value_or(0) >= 128) {
    throw MasterError(
        MasterErrorCode::kGenericMode,
        fmt::format("{} is a device-specific command: generic mode sends universal "
                    "and common-practice commands only",
                    name));
  }
  // An INDEX item selects the array elements: the index variable takes the
  // value the request carries and the description is computed for it. The
  // index items are first read from the description as it stands, so that a
  // stale one is not computed for the last index first; true when an index
  // value changed.
  const auto set_indexes = [&](const KCommand& command) {
    bool changed = false;
    if (const KTransaction* t = TransactionOf(command)) {
      for (const KDataItem* item : ItemsOf(t->request())) {
        if (!item->is_index().value_or(false)) continue;
        const std::string index = RefName(item->ref());
        Variant value = p.value_of(index);
        // An index whose value is unchanged and not stale is left alone, so it does not trigger
        // another description.
        if (kernel_.Value(index) == value && !kernel_.ValueStale(index)) continue;
        kernel_.SetValue(index, std::move(value));
        changed = true;
      }
    }
    return changed;
  };
  auto found = std::dynamic_pointer_cast<KCommand>(kernel_.Find(name));
  // The first pass reads the index items of the command as it stands; when the name is unknown,
  // found is null and Described below throws.
  if (found) set_indexes(*found);
  p.command = &Described(name);
  // The second pass reads the freshly described command; if an index changed, the command is
  // described once more so that its request items match the new index.
  if (set_indexes(*p.command)) p.command = &Described(name);
  p.request.address = Target();
  // A missing command number becomes 0.
  p.request.command = static_cast<std::uint8_t>(p.command->number().value_or(0));
  try {
    p.request.data = EncodeRequest(*kernel_.kernel(), *p.command, p.value_of);
  } catch (const hart::FrameError& e) {
    throw MasterError(MasterErrorCode::kRequestRefused,
                      fmt::format("{}: cannot encode the request: {}", name, e.detail()),
                      e.error());
  }
  // With `framed` false, bytes stays empty and only the request frame is filled in.
  if (framed) p.bytes = hart::Encode(p.request, link_.Preambles());
  return p;
}

hart::Frame HartMaster::Checked(const Prepared& p, const hart::Bytes& answer) const {
  hart::Frame frame;
  try {
    frame = hart::Decode(answer);
  } catch (const hart::FrameError& e) {
    throw MasterError(MasterErrorCode::kReplyRefused,
                      fmt::format("{}: reply refused: {}", p.name, e.what()), e.error());
  }
  // A frame that is not a reply, such as the echo of a request, is refused.
  if (!frame.reply)
    throw MasterError(MasterErrorCode::kReplyRefused,
                      fmt::format("{}: {}", p.name, hart::ErrorName(hart::Error::kUnexpectedFrameType)),
                      hart::Error::kUnexpectedFrameType);
  if (frame.command != p.request.command) {
    throw MasterError(MasterErrorCode::kReplyRefused,
                      fmt::format("{}: {} ({} instead of {})", p.name,
                                  hart::ErrorName(hart::Error::kUnexpectedCommand), frame.command,
                                  p.request.command),
                      hart::Error::kUnexpectedCommand);
  }
  // The address is compared with SameDevice, not field by field.
  if (!frame.address.SameDevice(p.request.address)) {
    throw MasterError(MasterErrorCode::kReplyRefused,
                      fmt::format("{}: {}", p.name, hart::ErrorName(hart::Error::kUnexpectedAddress)),
                      hart::Error::kUnexpectedAddress);
  }
  return frame;
}

CommandResult HartMaster::Finish(const Prepared& p, std::optional<hart::Bytes> answer) {
  CommandResult result;
  result.command = p.name;
  result.number = p.request.command;
  hart::Frame reply;
  // Busy answers at attempts 0, 1 and 2 are each sent again; a busy answer at attempt 3 breaks out
  // with the busy reply. A missing answer on any attempt returns as not answered.
  for (int attempt = 0;; ++attempt) {
    if (!answer) {
      // Nothing is stored when there is no answer: answered stays false, values stay empty, and
      // only the status variable becomes 1.
      kernel_.SetValue("__TVX__LASTCOMMUNICATIONSTATUS", Variant::FromLong(1));
      return result;  // not answered
    }
    reply = Checked(p, *answer);
    if (reply.response_code != kBusy || attempt == kBusyRetries) break;
    ++exchanges_;
    answer = link_.Transact(p.bytes);
  }
  result.answered = true;
  DecodedReply decoded;
  try {
    decoded = DecodeReply(*kernel_.kernel(), *p.command, reply);
  } catch (const hart::FrameError& e) {
    throw MasterError(MasterErrorCode::kReplyRefused,
                      fmt::format("{}: reply refused: {}", p.name, e.what()), e.error());
  }
  result.response_code = decoded.response_code;
  result.device_status = decoded.device_status;
  result.communication_error = decoded.communication_error;
  result.extra_bytes = decoded.extra_bytes;
  result.values = decoded.values;
  // Still busy after every retry: the description's response texts are not consulted, and warning
  // stays false.
  if (reply.response_code == kBusy) {
    result.response_text = "device busy after every retry";
  } else if (!decoded.communication_error) {
    if (const auto* codes =
            Mine<const KResponseCodeList>(p.command->response_codes().get())) {
      // The loop does not stop at a match, so when several codes share a value, the last one's
      // text and warning class win.
      for (const auto& c : codes->codes()) {
        const auto* code = Mine<const KResponseCode>(c.get());
        if (code->value() != decoded.response_code) continue;
        result.response_text = LanguageText(code->description(), "en");
        result.warning = code->type() == kDataEntryWarning || code->type() == kOtherWarning;
      }
    }
    // A code the description does not list still gets a text, so response_text is never empty.
    if (result.response_text.empty()) result.response_text = "not a response code of this command";
  } else {
    result.response_text = "communication error";
  }
  // Values are stored even for an error response code or a communication error, and before the
  // post-read actions so that those actions see them.
  kernel_.SetValues(decoded.values);
  kernel_.SetValue("__TVX__LASTCOMMUNICATIONSTATUS",
                   Variant::FromLong(decoded.communication_error ? 1 : 0));
  RunPostRead(decoded.values);
  return result;
}

void HartMaster::RunPostRead(const std::vector<std::pair<std::string, Variant>>& values) {
  // Without a runner, post-read actions are skipped entirely.
  if (!runner_) return;
  for (const auto& [variable, value] : values) {
    auto v = std::dynamic_pointer_cast<KVariable>(kernel_.Find(variable));
    if (!v) continue;
    kernel_.kernel()->EnsureDescribed(v);
    if (const auto* actions =
            Mine<const KRegistrationList>(v->post_read_actions().get())) {
      // Actions run in the reply's variable order, then in each variable's list order; a variable
      // named in several replies runs its actions each time.
      for (const auto& ref : actions->refs()) runner_(RefName(ref));
    }
  }
}

Exchange MasterMethodDevice::Send(host::Long command,
                                  const std::function<Variant(const std::string&)>& value_of) {
  Exchange e;
  try {
    const CommandResult r = master_.Execute(static_cast<int>(command), value_of);
    if (!r.answered) {
      // -3 means no answer; otherwise 0 when executed (response code 0 or a warning) and 1 when
      // refused.
      e.result = -3;
      return e;
    }
    e.result = r.Executed() ? 0 : 1;  // a warning: executed
    e.status = {r.response_code, r.device_status};
    e.values = r.values;
    // Reply data after the status bytes, as the master decoded it, for
    // command 48's additional status.
    for (const auto& [name, value] : r.values) {
      // The rfind at position 0 is a prefix test; each matching value becomes one byte, in the
      // reply's order.
      if (name.rfind("xmtr_specific_status_", 0) == 0) {
        e.data.push_back(static_cast<host::Byte>(value.ToNumber().value_or(0)));
      }
    }
  } catch (const MasterError&) {
    // Any MasterError, including one raised before sending, becomes result 1 with kNoAnswerStatus
    // and status byte 0; other exceptions propagate.
    e.result = 1;
    e.status = {kNoAnswerStatus, 0};
  }
  return e;
}

}  // namespace kernel
