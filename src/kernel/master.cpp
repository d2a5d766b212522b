#include "kernel/master.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "kernel/frame_layout.h"
#include "kernel/language.h"
#include "kernel/reference_kernel.h"

namespace kernel {
namespace {

constexpr int kBusyRetries = 3;
constexpr std::uint8_t kBusy = 32;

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

HartMaster::HartMaster(ReferenceKernel& kernel, hart::FrameExchange& link) : kernel_(kernel), link_(link) {}

hart::Address HartMaster::Target() const {
  if (identity_)
    return hart::Address::Long(identity_->manufacturer, identity_->device_type,
                               identity_->device_id);
  return hart::Address::Short(polling_);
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

Identity HartMaster::Identify(std::uint8_t polling_address) {
  identity_.reset();
  polling_ = polling_address;
  const CommandResult r = Execute("read_unique_identifier");
  if (!r.answered)
    throw MasterError(MasterErrorCode::kNoDevice, fmt::format("no device answers at polling address {}", polling_address));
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
  return id;
}

CommandResult HartMaster::Execute(int number, const ValueSource& value_of) {
  return Execute(CommandNamed(number), value_of);
}

CommandResult HartMaster::Execute(const std::string& name, const ValueSource& given) {
  const ValueSource value_of =
      given ? given : [this](const std::string& n) { return kernel_.Value(n); };
  KCommand* command = &Described(name);
  if (universal_only_ && command->number().value_or(0) >= 128) {
    throw MasterError(
        MasterErrorCode::kGenericMode,
        fmt::format("{} is a device-specific command: generic mode sends universal "
                    "and common-practice commands only",
                    name));
  }
  // An INDEX item selects the array elements: the index variable takes the
  // value the request carries and the description is computed again.
  std::vector<std::string> indexes;
  if (const KTransaction* t = TransactionOf(*command)) {
    for (const KDataItem* item : ItemsOf(t->request())) {
      if (item->is_index().value_or(false)) indexes.push_back(RefName(item->ref()));
    }
  }
  if (!indexes.empty()) {
    for (const std::string& index : indexes) kernel_.SetValue(index, value_of(index));
    command = &Described(name);
  }
  CommandResult result;
  result.command = name;
  result.number = command->number().value_or(0);
  hart::Frame request;
  request.address = Target();
  request.command = static_cast<std::uint8_t>(result.number);
  try {
    request.data = EncodeRequest(*kernel_.kernel(), *command, value_of);
  } catch (const hart::FrameError& e) {
    throw MasterError(MasterErrorCode::kRequestRefused,
                      fmt::format("{}: cannot encode the request: {}", name, e.what()), e.error());
  }
  const hart::Bytes bytes = hart::Encode(request, link_.Preambles());
  std::optional<hart::Frame> reply;
  for (int attempt = 0; attempt <= kBusyRetries; ++attempt) {
    ++exchanges_;
    const std::optional<hart::Bytes> answer = link_.Transact(bytes);
    if (!answer) {
      kernel_.SetValue("__TVX__LASTCOMMUNICATIONSTATUS", Variant::FromLong(1));
      return result;  // not answered
    }
    hart::Frame frame;
    try {
      frame = hart::Decode(*answer);
    } catch (const hart::FrameError& e) {
      throw MasterError(MasterErrorCode::kReplyRefused,
                        fmt::format("{}: reply refused: {}", name, e.what()), e.error());
    }
    if (!frame.reply)
      throw MasterError(MasterErrorCode::kReplyRefused,
                        fmt::format("{}: {}", name, hart::ErrorName(hart::Error::kUnexpectedFrameType)),
                        hart::Error::kUnexpectedFrameType);
    if (frame.command != request.command) {
      throw MasterError(MasterErrorCode::kReplyRefused,
                        fmt::format("{}: {} ({} instead of {})", name,
                                    hart::ErrorName(hart::Error::kUnexpectedCommand), frame.command,
                                    request.command),
                        hart::Error::kUnexpectedCommand);
    }
    if (!frame.address.SameDevice(request.address)) {
      throw MasterError(MasterErrorCode::kReplyRefused,
                        fmt::format("{}: {}", name, hart::ErrorName(hart::Error::kUnexpectedAddress)),
                        hart::Error::kUnexpectedAddress);
    }
    reply = frame;
    if (frame.response_code != kBusy) break;
  }
  result.answered = true;
  DecodedReply decoded;
  try {
    decoded = DecodeReply(*kernel_.kernel(), *command, *reply);
  } catch (const hart::FrameError& e) {
    throw MasterError(MasterErrorCode::kReplyRefused,
                      fmt::format("{}: reply refused: {}", name, e.what()), e.error());
  }
  result.response_code = decoded.response_code;
  result.device_status = decoded.device_status;
  result.communication_error = decoded.communication_error;
  result.extra_bytes = decoded.extra_bytes;
  result.values = decoded.values;
  if (reply->response_code == kBusy) {
    result.response_text = "device busy after every retry";
  } else if (!decoded.communication_error) {
    if (const auto* codes =
            Mine<const KResponseCodeList>(command->response_codes().get())) {
      for (const auto& c : codes->codes()) {
        const auto* code = Mine<const KResponseCode>(c.get());
        if (code->value() == decoded.response_code)
          result.response_text = LanguageText(code->description(), "en");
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

CommandResult HartMaster::RunRead(const ReadStep& step) {
  if (!step.index) return Execute(step.command);
  return Execute(step.command, [&](const std::string& n) {
    return n == "variable_array_index" ? Variant::FromLong(*step.index) : kernel_.Value(n);
  });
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

CommandResult HartMaster::Write(const std::string& variable, const Variant& value) {
  CheckWrite(kernel_, variable, value);
  auto v = std::dynamic_pointer_cast<KVariable>(kernel_.Find(variable));
  const ValueSource with_value = [&](const std::string& n) {
    return n == variable ? value : kernel_.Value(n);
  };
  CommandResult result;
  const std::optional<std::string> command = WriteCommandFor(variable);
  if (!command)
    throw MasterError(MasterErrorCode::kNotDescribed,
                      fmt::format("no write command of the description carries '{}'", variable));
  if (*command == kWriteMemberCommand) {
    const auto index = MemberIndex(variable);
    result = Execute(*command, [&](const std::string& n) {
      if (n == "variable_array_index") return Variant::FromLong(*index);
      return with_value(n);
    });
  } else {
    result = Execute(*command, with_value);
  }
  if (result.Ok()) {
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
  const int total = 1 + static_cast<int>(reads.size() + members.size());
  int done = 0;
  auto step = [&](const std::string& what, const std::function<CommandResult()>& run) {
    if (progress) progress(done, total, what);
    ++report.commands;
    try {
      const CommandResult r = run();
      if (r.extra_bytes > 0) {
        report.notes.push_back(
            fmt::format("{}: {} data bytes more than its description holds", what, r.extra_bytes));
      }
      if (!r.Ok()) {
        ++report.failed;
        report.problems.push_back(
            fmt::format("{}: {}", what, r.answered ? r.response_text : "no answer"));
      }
    } catch (const MasterError& e) {
      ++report.failed;
      report.problems.push_back(e.what());
    }
    ++done;
  };
  if (progress) progress(done, total, "identify");
  Identify(polling_);
  ++done;
  ++report.commands;
  for (const std::string& name : reads) step(name, [&] { return Execute(name); });
  for (host::Long index : members) {
    step(fmt::format("variable {}", index), [&] {
      return Execute("read_member_of_variable_array", [&](const std::string& n) {
        return n == "variable_array_index" ? Variant::FromLong(index) : kernel_.Value(n);
      });
    });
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
    e.result = r.Ok() ? 0 : 1;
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
