/*
 * Runs universal and common-practice commands against a device with no description, using the
 * command records of the revision that command 0 names. Free helpers decode a command-0 reply into
 * a GenericIdentity and build the long address. GenericMaster keeps the identity, the address it
 * talks to, a map of current values, and a map from variable names to the revision's fields.
 * Identify fills all of these. Execute and Read call Identify first when no identity is held.
 * Execute encodes a request from given or current values, resends while the device is busy, checks
 * the reply and merges its decoded values into the current ones. Upload and Read choose commands
 * from the revision's records and run them through Execute.
 */
#include "universal/generic_master.h"

#include "kernel/master.h"
#include "protocol/addressing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace universal {
namespace {

// Resends after a busy reply, so one Execute sends a frame at most 4 times.
constexpr int kBusyRetries = 3;
constexpr std::uint8_t kBusy = 32;
// Command numbers from this value up get the device-specific refusal in Record instead of the
// generic one.
constexpr int kDeviceSpecific = 128;
// Device-variable codes of the dynamic variables PV, SV, TV and QV.
constexpr std::uint8_t kPvCode = 246;

// Uses the first entry with that name. A missing or non-numeric value gives 0, so an absent
// identity field reads as 0 rather than failing.
std::uint32_t Number(const Values& values, std::string_view name) {
  for (const auto& [n, v] : values) {
    if (n == name) return static_cast<std::uint32_t>(v.ToNumber().value_or(0));
  }
  return 0;
}

}  // namespace

// Bit 0x80 of the response code marks a communication error. Other codes are judged by the common
// response-code table, and only its error class fails.
bool GenericResult::Ok() const {
  return answered && (response_code & 0x80) == 0 &&
         CommonResponseCode(response_code).kind != CodeClass::kError;
}

kernel::CommandResult ToCommandResult(const GenericResult& g) {
  kernel::CommandResult r;
  r.command = g.command;
  r.number = g.number;
  r.answered = g.answered;
  r.response_code = g.response_code;
  r.device_status = g.device_status;
  // A communication error counts only when a reply arrived, and the code's non-zero
  // success-or-warning codes become `warning`.
  r.communication_error = g.answered && (g.response_code & 0x80) != 0;
  r.warning = g.Ok() && g.response_code != 0;  // a warning of the common table
  r.response_text = g.response_text;
  r.values = g.values;
  return r;
}

hart::Address LongAddress(int revision, const Values& identity) {
  // From HART 7 the address takes bits 8 to 13 and the low byte of the expanded type. For example,
  // 0xE1A5 gives 0x21 and 0xA5.
  if (revision >= 7) {
    const std::uint32_t expanded = Number(identity, "expanded_device_type");
    return hart::Address::Long(static_cast<std::uint8_t>((expanded >> 8) & 0x3F),
                               static_cast<std::uint8_t>(expanded & 0xFF),
                               Number(identity, "device_id"));
  }
  // Before 7, the manufacturer id is masked to its low 6 bits and the device type is used as one
  // byte.
  return hart::Address::Long(static_cast<std::uint8_t>(Number(identity, "manufacturer_id") & 0x3F),
                             static_cast<std::uint8_t>(Number(identity, "device_type")),
                             Number(identity, "device_id"));
}

GenericIdentity IdentityOf(std::span<const std::uint8_t> data, Values* out) {
  // The revision sits in byte 4, so at least 5 bytes are needed before a record can be chosen.
  if (data.size() < 5) {
    throw hart::FrameError(hart::Error::kReplyTooShort,
                           fmt::format("command 0 carries {} data bytes, too few to name its "
                                       "revision (byte 4)",
                                       data.size()));
  }
  const int revision = data[4];
  const CommandRecord* record = FindCommand(revision, 0);
  // FindCommand gives null for a revision that has no command-0 record.
  if (record == nullptr) {
    throw kernel::MasterError(kernel::MasterErrorCode::kNoDevice, fmt::format(
        "command 0 names universal revision {}: generic mode reads HART 5, 6 and 7", revision));
  }
  Decoded decoded = DecodeReply(*record, revision, data);
  GenericIdentity id;
  id.universal_revision = revision;
  id.device_id = Number(decoded.values, "device_id");
  id.device_revision = static_cast<int>(Number(decoded.values, "device_revision"));
  if (revision >= 7) {
    id.manufacturer = static_cast<std::uint16_t>(Number(decoded.values, "manufacturer_code"));
    id.device_type = static_cast<std::uint16_t>(Number(decoded.values, "expanded_device_type"));
  } else {
    id.manufacturer = static_cast<std::uint16_t>(Number(decoded.values, "manufacturer_id"));
    id.device_type = static_cast<std::uint16_t>(Number(decoded.values, "device_type"));
  }
  id.address = LongAddress(revision, decoded.values);
  // Hands the caller every decoded command-0 value, not just the identity fields.
  if (out != nullptr) *out = std::move(decoded.values);
  return id;
}

GenericMaster::GenericMaster(hart::FrameExchange& link, const CodeNames* names)
    : link_(link), names_(names), target_(link.Target().value_or(hart::Address::Short(0))) {}

const GenericIdentity& GenericMaster::Identify(const hart::Address& target) {
  // Clearing the identity first means a failed Identify leaves the master unidentified, so the
  // next Execute or Read identifies again.
  identity_.reset();
  target_ = target;
  hart::Frame request;
  request.address = target;
  request.command = 0;
  const std::optional<hart::Bytes> answer = link_.Transact(hart::Encode(request, link_.Preambles()));
  if (!answer) {
    throw kernel::MasterError(kernel::MasterErrorCode::kNoDevice, 
        fmt::format("no device answers at {}", hart::AddressText(target)));
  }
  hart::Frame reply;
  Values values;
  GenericIdentity id;
  // Only FrameError is caught and rewrapped as kReplyRefused. The MasterErrors thrown inside pass
  // through unchanged.
  try {
    reply = hart::Decode(*answer);
    if (!reply.reply || reply.command != 0) {
      throw kernel::MasterError(kernel::MasterErrorCode::kReplyRefused, 
          fmt::format("command 0: {}", hart::ErrorName(hart::Error::kUnexpectedFrameType)));
    }
    if (reply.response_code != 0) {
      throw kernel::MasterError(kernel::MasterErrorCode::kDeviceRefused, fmt::format("command 0 answered with response code {}: {}",
                                            reply.response_code,
                                            CommonResponseCode(reply.response_code).text));
    }
    id = IdentityOf(reply.data, &values);
  } catch (const hart::FrameError& e) {
    throw kernel::MasterError(kernel::MasterErrorCode::kReplyRefused, fmt::format("read_unique_identifier: reply refused: {}", e.what()),
                              e.error());
  }
  values_.clear();
  fields_.clear();
  // Rebuilds the name-to-field map from every record of the revision, reply layout before request
  // layout. Because emplace keeps the first entry, the earliest placement of a name wins, and
  // unnamed or constant fields are skipped.
  for (const CommandRecord* c : CommandsOf(id.universal_revision)) {
    for (const DataLayout* layout : {&c->reply, &c->request}) {
      const int groups = static_cast<int>(layout->group_names.size());
      for (const Placed& p : Place(*layout, id.universal_revision, groups)) {
        if (!p.name.empty() && p.field->kind != FieldKind::kConstant)
          fields_.emplace(p.name, p.field);
      }
    }
  }
  // Current values are replaced by the command-0 values plus the status byte, so values from a
  // previously identified device do not survive.
  for (auto& [name, value] : values) values_[name] = value;
  values_["device_status"] = host::Variant::FromLong(reply.device_status);
  identity_ = id;
  // A new polling address does not change the unique address.
  target_ = id.address;
  return *identity_;
}

const CommandRecord* GenericMaster::Record(int number) const {
  const int revision = this->revision();
  if (const CommandRecord* c = FindCommand(revision, number)) return c;
  if (number >= kDeviceSpecific) {
    throw kernel::MasterError(kernel::MasterErrorCode::kGenericMode, fmt::format(
        "command {} is device-specific: generic mode has no description of its data and "
        "sends universal and common-practice commands only",
        number));
  }
  throw kernel::MasterError(kernel::MasterErrorCode::kNotDescribed, fmt::format(
      "command {} is not one of the universal or common-practice commands generic mode "
      "knows for HART {}",
      number, revision));
}

GenericResult GenericMaster::Execute(int number, const ValueOf& given, int groups) {
  // Lazy identification: the revision and address are needed before the record and the frame can
  // be chosen.
  if (!identity_) Identify(target_);
  const CommandRecord& record = *Record(number);
  const int revision = this->revision();
  // Without a `given` source, request fields come from the current values, which are empty
  // variants for names never read.
  const ValueOf value_of = given ? given : [this](const std::string& n) { return Value(n); };
  GenericResult result;
  result.number = number;
  result.command = std::string(record.name);
  hart::Frame request;
  request.address = identity_->address;
  request.command = static_cast<std::uint8_t>(number);
  try {
    request.data = EncodeRequest(record, revision, value_of, groups);
  } catch (const hart::FrameError& e) {
    throw kernel::MasterError(kernel::MasterErrorCode::kRequestRefused, fmt::format("{}: cannot encode the request: {}", record.name, e.what()));
  }
  const hart::Bytes bytes = hart::Encode(request, link_.Preambles());
  hart::Frame reply;
  // The same encoded bytes are resent while the code is busy. After the last attempt, a busy reply
  // is kept and reported like any other.
  for (int attempt = 0; attempt <= kBusyRetries; ++attempt) {
    const std::optional<hart::Bytes> answer = link_.Transact(bytes);
    // A missing answer returns a result with `answered` false and no values, including on a retry
    // after a busy reply.
    if (!answer) return result;
    try {
      reply = hart::Decode(*answer);
    } catch (const hart::FrameError& e) {
      throw kernel::MasterError(kernel::MasterErrorCode::kReplyRefused, fmt::format("{}: reply refused: {}", record.name, e.what()),
                              e.error());
    }
    // The reply must be a reply frame for the same command and the same device. Anything else is
    // thrown as a refusal naming the first mismatch.
    if (!reply.reply || reply.command != request.command ||
        !reply.address.SameDevice(request.address)) {
      const hart::Error why = !reply.reply ? hart::Error::kUnexpectedFrameType
                              : reply.command != request.command
                                  ? hart::Error::kUnexpectedCommand
                                  : hart::Error::kUnexpectedAddress;
      throw kernel::MasterError(kernel::MasterErrorCode::kReplyRefused, fmt::format("{}: {}", record.name, hart::ErrorName(why)), why);
    }
    if (reply.response_code != kBusy) break;
  }
  result.answered = true;
  result.response_code = reply.response_code;
  result.device_status = reply.device_status;
  // For a communication error nothing is decoded, and current values, including the status byte,
  // stay unchanged.
  if ((reply.response_code & 0x80) != 0) {
    result.response_text = "communication error";
    return result;
  }
  result.response_text = std::string(CommonResponseCode(reply.response_code).text);
  values_["device_status"] = host::Variant::FromLong(reply.device_status);
  // Only a non-zero code with no data skips decoding. An empty reply with code 0 is still decoded.
  if (reply.data.empty() && reply.response_code != 0) return result;  // an error: status only
  try {
    Decoded decoded = DecodeReply(record, revision, reply.data);
    result.extra_bytes = decoded.extra_bytes;
    result.values = std::move(decoded.values);
  } catch (const hart::FrameError& e) {
    throw kernel::MasterError(kernel::MasterErrorCode::kReplyRefused, fmt::format("{}: reply refused: {}", record.name, e.what()),
                              e.error());
  }
  // Decoded values overwrite current values of the same name, which later requests and Text-style
  // lookups then use.
  for (const auto& [name, value] : result.values) values_[name] = value;
  return result;
}

GenericMaster::UploadReport GenericMaster::Upload() {
  UploadReport report;
  // Identify is outside the step's try, so a device that fails command 0 aborts the upload. It
  // counts as one command.
  Identify(target_);
  ++report.commands;
  // Each command's MasterError is recorded as a problem and counted as failed, so the upload goes
  // on with the next command.
  auto step = [&](const CommandRecord& c, const ValueOf& value_of, int groups) {
    ++report.commands;
    try {
      const GenericResult r = Execute(c.number, value_of, groups);
      if (r.extra_bytes > 0) {
        report.notes.push_back(fmt::format("{}: {} data bytes more than HART {} defines", c.name,
                                           r.extra_bytes, revision()));
      }
      if (!r.Ok()) {
        ++report.failed;
        report.problems.push_back(
            fmt::format("{}: {}", c.name,
                        r.answered ? fmt::format("response code {}: {}", r.response_code,
                                                 r.response_text)
                                   : "no answer"));
      }
    } catch (const kernel::MasterError& e) {
      ++report.failed;
      report.problems.push_back(e.what());
    }
  };
  for (const CommandRecord* c : CommandsOf(revision())) {
    // Skips non-read commands and command 0, which Identify has already sent.
    if (c->operation != Operation::kRead || c->number == 0) continue;
    if (c->request.group.empty()) {
      step(*c, nullptr, 0);
      continue;
    }
    // Command 9: the dynamic variables command 3 reported, by their codes.
    int dynamic = 0;
    // Counts which of pv, sv, tv and qv are current values, with at least one group. For example,
    // pv and sv present give 2 groups.
    for (std::string_view name : {"pv", "sv", "tv", "qv"}) dynamic += values_.count(std::string(name)) ? 1 : 0;
    dynamic = std::max(dynamic, 1);
    step(*c,
         [&](const std::string& n) {
           // Adds the digit at index 4 of the requested field name to the PV code. A name of 4
           // characters or fewer gets 246 itself, and a digit 2 gives 248.
           const int slot = n.size() > 4 ? n[4] - '0' : 0;
           return host::Variant::FromLong(kPvCode + slot);
         },
         dynamic);
  }
  return report;
}

host::Variant GenericMaster::Value(const std::string& name) const {
  const auto it = values_.find(name);
  return it == values_.end() ? host::Variant() : it->second;
}

const Field* GenericMaster::FieldOf(const std::string& variable) const {
  const auto it = fields_.find(variable);
  return it == fields_.end() ? nullptr : it->second;
}

const CommandRecord* GenericMaster::Carrier(const std::string& variable,
                                            Operation operation) const {
  // Returns the first matching command in record order. Reads look in the reply layout and writes
  // in the request layout.
  for (const CommandRecord* c : CommandsOf(revision())) {
    // A read command whose request selects what it reads (command 9) is
    // used by the upload only.
    if (c->operation != operation || !c->request.group.empty()) continue;
    const DataLayout& layout = operation == Operation::kRead ? c->reply : c->request;
    for (const Placed& p :
         Place(layout, revision(), static_cast<int>(layout.group_names.size()))) {
      if (p.name == variable) return c;
    }
  }
  return nullptr;
}

GenericResult GenericMaster::Read(const std::string& variable) {
  if (!identity_) Identify(target_);
  const CommandRecord* c = Carrier(variable, Operation::kRead);
  if (c == nullptr) {
    throw kernel::MasterError(kernel::MasterErrorCode::kNotDescribed, fmt::format(
        "no universal read command of HART {} carries '{}'", revision(), variable));
  }
  // Sends with current values as request fields, so the reply updates the variable's current
  // value.
  return Execute(c->number);
}

}  // namespace universal
