#include "kernel/master.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "kernel/frame_layout.h"
#include "protocol/addressing.h"
#include "kernel/language.h"
#include "kernel/reference_kernel.h"

namespace kernel {
namespace {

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
  return "unknown master error";
}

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

HartMaster::HartMaster(ReferenceKernel& kernel, hart::FrameExchange& link)
    : kernel_(kernel), link_(link), target_(link.Target().value_or(hart::Address::Short(0))) {}

hart::Address HartMaster::Target() const {
  if (identity_)
    return hart::Address::Long(identity_->manufacturer, identity_->device_type,
                               identity_->device_id);
  return target_;
}

KCommand& HartMaster::Described(const std::string& command) {
  auto item = std::dynamic_pointer_cast<KCommand>(kernel_.Find(command));
  if (!item) throw MasterError(MasterErrorCode::kNotDescribed, fmt::format("the description has no command '{}'", command));
  kernel_.kernel()->EnsureDescribed(item);  // computed again when a value it read has changed
  return *item;
}

std::string HartMaster::CommandNamed(int number) {
  for (const RegisteredItem& item : kernel_.Items()) {
    auto c = item.item->As<KCommand>();
    if (!c) continue;
    kernel_.kernel()->EnsureDescribed(c);
    if (c->number() == number) return item.name;
  }
  throw MasterError(MasterErrorCode::kNotDescribed, fmt::format("the description has no command number {}", number));
}

Identity HartMaster::Identify(const hart::Address& target) {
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
  ++exchanges_;
  return Finish(prepared, link_.Transact(prepared.bytes));
}

HartMaster::Prepared HartMaster::Prepare(const std::string& name, const ValueSource& given,
                                         bool framed) {
  Prepared p;
  p.name = name;
  p.value_of = given ? given : [this](const std::string& n) { return kernel_.Value(n); };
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
        if (kernel_.Value(index) == value && !kernel_.ValueStale(index)) continue;
        kernel_.SetValue(index, std::move(value));
        changed = true;
      }
    }
    return changed;
  };
  auto found = std::dynamic_pointer_cast<KCommand>(kernel_.Find(name));
  if (found) set_indexes(*found);
  p.command = &Described(name);
  if (set_indexes(*p.command)) p.command = &Described(name);
  p.request.address = Target();
  p.request.command = static_cast<std::uint8_t>(p.command->number().value_or(0));
  try {
    p.request.data = EncodeRequest(*kernel_.kernel(), *p.command, p.value_of);
  } catch (const hart::FrameError& e) {
    throw MasterError(MasterErrorCode::kRequestRefused,
                      fmt::format("{}: cannot encode the request: {}", name, e.detail()),
                      e.error());
  }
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
  for (int attempt = 0;; ++attempt) {
    if (!answer) {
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
  if (reply.response_code == kBusy) {
    result.response_text = "device busy after every retry";
  } else if (!decoded.communication_error) {
    if (const auto* codes =
            Mine<const KResponseCodeList>(p.command->response_codes().get())) {
      for (const auto& c : codes->codes()) {
        const auto* code = Mine<const KResponseCode>(c.get());
        if (code->value() != decoded.response_code) continue;
        result.response_text = LanguageText(code->description(), "en");
        result.warning = code->type() == kDataEntryWarning || code->type() == kOtherWarning;
      }
    }
    if (result.response_text.empty()) result.response_text = "not a response code of this command";
  } else {
    result.response_text = "communication error";
  }
  kernel_.SetValues(decoded.values);
  kernel_.SetValue("__TVX__LASTCOMMUNICATIONSTATUS",
                   Variant::FromLong(decoded.communication_error ? 1 : 0));
  RunPostRead(decoded.values);
  return result;
}

std::vector<HartMaster::Outcome> HartMaster::ExecuteAll(std::span<const Step> steps) {
  std::vector<Outcome> outcomes(steps.size());
  if (steps.size() == 1) {  // one exchange, as Execute makes it
    try {
      outcomes[0] = Execute(steps[0].command, steps[0].value_of);
    } catch (const MasterError& e) {
      outcomes[0] = e;
    }
    return outcomes;
  }
  std::vector<hart::Bytes> requests;
  std::vector<hart::Frame> frames;
  std::vector<std::size_t> sent;  // the step of each request
  for (std::size_t i = 0; i < steps.size(); ++i) {
    try {
      Prepared p = Prepare(steps[i].command, steps[i].value_of);
      requests.push_back(std::move(p.bytes));
      frames.push_back(std::move(p.request));
      sent.push_back(i);
    } catch (const MasterError& e) {
      outcomes[i] = e;
    }
  }
  std::vector<std::optional<hart::Bytes>> answers = link_.TransactAll(requests);
  exchanges_ += static_cast<int>(requests.size());
  for (std::size_t r = 0; r < sent.size(); ++r) {
    const Step& step = steps[sent[r]];
    try {
      // Built again from the values the replies before it brought: the
      // request as it would have gone one at a time, and the description
      // its reply is read with. A request that came out different goes again.
      Prepared p = Prepare(step.command, step.value_of, false);
      if (p.request.command == frames[r].command && p.request.data == frames[r].data) {
        p.bytes = std::move(requests[r]);
      } else {
        p.bytes = hart::Encode(p.request, link_.Preambles());
        ++exchanges_;
        answers[r] = link_.Transact(p.bytes);
      }
      outcomes[sent[r]] = Finish(p, std::move(answers[r]));
    } catch (const MasterError& e) {
      outcomes[sent[r]] = e;
    }
  }
  return outcomes;
}

void HartMaster::RunPostRead(const std::vector<std::pair<std::string, Variant>>& values) {
  if (!runner_) return;
  for (const auto& [variable, value] : values) {
    auto v = std::dynamic_pointer_cast<KVariable>(kernel_.Find(variable));
    if (!v) continue;
    kernel_.kernel()->EnsureDescribed(v);
    if (const auto* actions =
            Mine<const KRegistrationList>(v->post_read_actions().get())) {
      for (const auto& ref : actions->refs()) runner_(RefName(ref));
    }
  }
}

std::optional<host::Long> HartMaster::MemberIndex(const std::string& variable) {
  return ElementIndex("variable_array", variable);
}

std::optional<host::Long> HartMaster::ElementIndex(const std::string& array_name,
                                                   const std::string& variable) {
  auto array = std::dynamic_pointer_cast<KReferenceArray>(kernel_.Find(array_name));
  if (!array) return std::nullopt;
  kernel_.kernel()->EnsureDescribed(array);
  if (const auto* list = Mine<const KArrayElementList>(array->elements().get())) {
    for (const auto& e : list->elements()) {
      const auto* element = Mine<const KArrayElement>(e.get());
      if (RefName(element->ref()) == variable) return element->index();
    }
  }
  return std::nullopt;
}

std::optional<HartMaster::ReadStep> HartMaster::ReadStepFor(const std::string& variable) {
  std::string index_reader;  // a read command whose request index is `variable`
  for (const RegisteredItem& item : kernel_.Items()) {
    auto c = item.item->As<KCommand>();
    if (!c) continue;
    kernel_.kernel()->EnsureDescribed(c);
    if (c->operation() != 0) continue;
    const KTransaction* t = TransactionOf(*c);
    if (c->number() >= 144) {
      for (const KDataItem* d : ItemsOf(t->request())) {
        if (d->is_index().value_or(false) && RefName(d->ref()) == variable && index_reader.empty())
          index_reader = item.name;
      }
      continue;
    }
    for (const KDataItem* d : ItemsOf(t->reply())) {
      if (RefName(d->ref()) == variable && !d->is_info().value_or(false))
        return ReadStep{item.name, std::nullopt};
    }
  }
  for (const char* array : {"variable_array", "unit_array"}) {
    if (auto index = ElementIndex(array, variable))
      return ReadStep{"read_member_of_variable_array", index};
  }
  if (!index_reader.empty()) {
    // The index itself: the member it selects now, else the first member.
    const std::optional<double> now = kernel_.Value(variable).IsEmpty()
                                          ? std::nullopt
                                          : kernel_.Value(variable).ToNumber();
    auto array = std::dynamic_pointer_cast<KReferenceArray>(kernel_.Find("variable_array"));
    kernel_.kernel()->EnsureDescribed(array);
    std::optional<host::Long> first;
    if (const auto* list = Mine<const KArrayElementList>(array->elements().get())) {
      for (const auto& e : list->elements()) {
        const host::Long index = *Mine<const KArrayElement>(e.get())->index();
        if (!first) first = index;
        if (now && static_cast<double>(index) == *now) return ReadStep{index_reader, index};
      }
    }
    if (first) return ReadStep{index_reader, first};
  }
  return std::nullopt;
}

ValueSource HartMaster::AtMember(host::Long index) {
  return [this, index](const std::string& n) {
    return n == "variable_array_index" ? Variant::FromLong(index) : kernel_.Value(n);
  };
}

CommandResult HartMaster::RunRead(const ReadStep& step) {
  return Execute(step.command, step.index ? AtMember(*step.index) : nullptr);
}

std::optional<std::string> HartMaster::ReadCommandFor(const std::string& variable) {
  if (const std::optional<ReadStep> step = ReadStepFor(variable)) return step->command;
  return std::nullopt;
}

CommandResult HartMaster::Read(const std::string& variable) {
  const std::optional<ReadStep> step = ReadStepFor(variable);
  if (!step) {
    throw MasterError(MasterErrorCode::kNotDescribed, fmt::format("no read command of the description carries '{}'", variable));
  }
  return RunRead(*step);
}

void CheckWrite(ReferenceKernel& kernel, const std::string& variable, const Variant& value) {
  auto v = std::dynamic_pointer_cast<KVariable>(kernel.Find(variable));
  if (!v) throw MasterError(MasterErrorCode::kNotDescribed, fmt::format("unknown variable '{}'", variable));
  kernel.kernel()->Describe(v);  // its attributes as the current values make them
  auto type = std::dynamic_pointer_cast<KVariableType>(v->type());
  using host::TypeKind;
  const host::Long kind = type && type->kind() ? *type->kind() : -1;  // -1: no type declared
  auto is = [kind](TypeKind k) { return kind == host::Code(k); };
  if (v->handling_set() && !v->handling()[0]) {
    throw MasterError(
        MasterErrorCode::kNotWritable,
        fmt::format("{} may not be written (its handling is read only now)", variable));
  }
  if (!v->validity())
    throw MasterError(MasterErrorCode::kNotWritable, fmt::format("{} is not valid now and cannot be written", variable));
  if (!is(TypeKind::PackedAscii) && !is(TypeKind::Date)) {
    if (value.GetType() == Variant::Type::String) {
      throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{} takes a number, not a text", variable));
    }
    std::optional<double> n;
    try {
      n = value.ToNumber();
    } catch (const host::KernelError&) {
      throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{} takes a number", variable));
    }
    if (!n) throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{} takes a number, not null", variable));
    if (!std::isfinite(*n)) {
      throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{} = {} is not a number a device can take", variable, *n));
    }
    // Checked before any conversion: a Single holds what a 4-byte float holds,
    // every other number kind at most a 4-byte integer.
    if (is(TypeKind::Float) && std::fabs(*n) > FLT_MAX) {
      throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{} = {} does not fit a 4-byte float", variable, *n));
    }
    if (!is(TypeKind::Float) && kind != -1 && (*n < INT32_MIN || *n > INT32_MAX)) {
      throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{} = {} is outside the range of a 4-byte integer ({} to {})",
                                    variable, *n, INT32_MIN, INT32_MAX));
    }
    // A Single is compared with the nearest Single of the limit, anything
    // else with the limit as given.
    const bool single = value.GetType() == Variant::Type::Single;
    auto as_compared = [&](double x) { return single ? static_cast<double>(static_cast<float>(x)) : x; };
    if (auto it = type->min_values().find(0); it != type->min_values().end() &&
                                              !it->second.IsNull() &&
                                              *n < as_compared(it->second.ToNumber().value_or(*n))) {
      throw MasterError(MasterErrorCode::kValueRefused,
          fmt::format("{} = {} is below its lower limit {}", variable, *n, *it->second.ToNumber()));
    }
    if (auto it = type->max_values().find(0); it != type->max_values().end() &&
                                              !it->second.IsNull() &&
                                              *n > as_compared(it->second.ToNumber().value_or(*n))) {
      throw MasterError(MasterErrorCode::kValueRefused,
          fmt::format("{} = {} is above its upper limit {}", variable, *n, *it->second.ToNumber()));
    }
    if (is(TypeKind::Enumerated)) {
      bool present = false;
      for (const auto& [entry, e] : type->enum_values())
        present = present || entry == static_cast<host::Long>(*n);
      if (!present) throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{} offers no entry {} now", variable, *n));
    }
    if ((is(TypeKind::SignedInteger) || is(TypeKind::UnsignedInteger)) &&
        *n != std::nearbyint(*n)) {
      throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{} takes whole numbers", variable));
    }
  } else if (value.GetType() != Variant::Type::String) {
    throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{} takes a text", variable));
  } else if (is(TypeKind::Date)) {
    if (auto why = hart::DateProblem(value.AsString())) {
      throw MasterError(MasterErrorCode::kValueRefused, fmt::format("{}: {}", variable, *why));
    }
  }
}

std::optional<std::string> HartMaster::WriteCommandFor(const std::string& variable) {
  for (const RegisteredItem& item : kernel_.Items()) {
    auto c = item.item->As<KCommand>();
    if (!c) continue;
    kernel_.kernel()->EnsureDescribed(c);
    if (c->operation() != 1 || c->number() >= 144) continue;
    const KTransaction* t = TransactionOf(*c);
    for (const KDataItem* d : ItemsOf(t->request())) {
      if (RefName(d->ref()) == variable && !d->is_info().value_or(false)) return item.name;
    }
  }
  if (MemberIndex(variable)) return std::string(kWriteMemberCommand);
  return std::nullopt;
}

std::pair<std::string, ValueSource> HartMaster::WriteRequest(const std::string& variable,
                                                             const Variant& value) {
  const std::optional<std::string> command = WriteCommandFor(variable);
  if (!command)
    throw MasterError(MasterErrorCode::kNotDescribed,
                      fmt::format("no write command of the description carries '{}'", variable));
  const std::optional<host::Long> index =
      *command == kWriteMemberCommand ? MemberIndex(variable) : std::nullopt;
  return {*command, [this, variable, value, index](const std::string& n) {
            if (index && n == "variable_array_index") return Variant::FromLong(*index);
            return n == variable ? value : kernel_.Value(n);
          }};
}

void HartMaster::CheckWriteRequest(const std::string& variable, const Variant& value) {
  CheckWrite(kernel_, variable, value);
  const auto request = WriteRequest(variable, value);
  Prepare(request.first, request.second, false);
}

CommandResult HartMaster::Write(const std::string& variable, const Variant& value) {
  CheckWrite(kernel_, variable, value);
  auto v = std::dynamic_pointer_cast<KVariable>(kernel_.Find(variable));
  const auto request = WriteRequest(variable, value);
  const CommandResult result = Execute(request.first, request.second);
  if (result.Executed()) {
    // One exchange per read command, however many changed variables it carries.
    std::vector<ReadStep> steps;
    for (const std::string& left : kernel_.ValueChanged(variable)) {
      // a variable no read command carries is only described again
      const std::optional<ReadStep> step = ReadStepFor(left);
      if (step && std::find(steps.begin(), steps.end(), *step) == steps.end())
        steps.push_back(*step);
    }
    for (const ReadStep& step : steps) {
      try {
        RunRead(step);
      } catch (const MasterError&) {
        // a refresh that fails leaves the value as described
      }
    }
    if (const auto* actions =
            Mine<const KRegistrationList>(v->post_edit_actions().get())) {
      if (runner_) {
        for (const auto& ref : actions->refs()) runner_(RefName(ref));
      }
    }
  }
  return result;
}

HartMaster::UploadReport HartMaster::Upload(
    const std::function<void(int, int, const std::string&)>& progress) {
  UploadReport report;
  std::vector<std::string> reads;
  for (const RegisteredItem& item : kernel_.Items()) {
    auto c = item.item->As<KCommand>();
    if (!c) continue;
    kernel_.kernel()->EnsureDescribed(c);
    if (c->operation() == 0 && c->number() < 144) reads.push_back(item.name);
  }
  std::vector<host::Long> members;
  auto array = std::dynamic_pointer_cast<KReferenceArray>(kernel_.Find("variable_array"));
  kernel_.kernel()->EnsureDescribed(array);
  if (const auto* list = universal_only_
                             ? nullptr
                             : Mine<const KArrayElementList>(array->elements().get())) {
    for (const auto& e : list->elements()) {
      members.push_back(*Mine<const KArrayElement>(e.get())->index());
    }
  }
  // Each read with what the report calls it.
  std::vector<std::string> labels;
  std::vector<Step> steps;
  for (const std::string& name : reads) {
    labels.push_back(name);
    steps.push_back(Step{name, nullptr});
  }
  for (host::Long index : members) {
    labels.push_back(fmt::format("variable {}", index));
    steps.push_back(Step{"read_member_of_variable_array", AtMember(index)});
  }
  const int total = 1 + static_cast<int>(steps.size());
  int done = 0;
  auto account = [&](const std::string& what, const Outcome& outcome) {
    ++report.commands;
    if (const auto* e = std::get_if<MasterError>(&outcome)) {
      ++report.failed;
      report.problems.push_back(e->what());
    } else {
      const CommandResult& r = std::get<CommandResult>(outcome);
      if (r.extra_bytes > 0) {
        report.notes.push_back(
            fmt::format("{}: {} data bytes more than its description holds", what, r.extra_bytes));
      }
      if (!r.Ok()) {
        ++report.failed;
        report.problems.push_back(
            fmt::format("{}: {}", what, r.answered ? r.response_text : "no answer"));
      }
    }
    ++done;
  };
  if (progress) progress(done, total, "identify");
  Identify(target_);
  ++done;
  ++report.commands;
  // A link that keeps several requests in flight gets them in batches of that
  // many; otherwise one exchange after the other, each step reported first.
  const std::size_t batch = static_cast<std::size_t>(std::max(1, link_.InFlight()));
  for (std::size_t first = 0; first < steps.size(); first += batch) {
    const std::size_t count = std::min(batch, steps.size() - first);
    if (progress) progress(done, total, labels[first]);
    const std::vector<Outcome> outcomes =
        ExecuteAll(std::span<const Step>(steps).subspan(first, count));
    for (std::size_t i = 0; i < count; ++i) account(labels[first + i], outcomes[i]);
  }
  if (progress) progress(done, total, "describe");
  kernel_.DescribeAll();
  return report;
}

Exchange MasterMethodDevice::Send(host::Long command,
                                  const std::function<Variant(const std::string&)>& value_of) {
  Exchange e;
  try {
    const CommandResult r = master_.Execute(static_cast<int>(command), value_of);
    if (!r.answered) {
      e.result = -3;
      return e;
    }
    e.result = r.Executed() ? 0 : 1;  // a warning: executed
    e.status = {r.response_code, r.device_status};
    e.values = r.values;
    // Reply data after the status bytes, as the master decoded it, for
    // command 48's additional status.
    for (const auto& [name, value] : r.values) {
      if (name.rfind("xmtr_specific_status_", 0) == 0) {
        e.data.push_back(static_cast<host::Byte>(value.ToNumber().value_or(0)));
      }
    }
  } catch (const MasterError&) {
    e.result = 1;
    e.status = {kNoAnswerStatus, 0};
  }
  return e;
}

}  // namespace kernel
