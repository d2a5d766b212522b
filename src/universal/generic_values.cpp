// GenericMaster: writes with their checks, and values as text with their units.
#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "kernel/codec.h"
#include "kernel/master.h"
#include "universal/generic_master.h"

namespace universal {
namespace {

// The variable whose units code a value is shown in.
std::string UnitsVariable(const std::string& variable) {
  // Each of the four dynamic variables has its own units variable: "sv" gives "sv_units".
  for (const char* dynamic : {"pv", "sv", "tv", "qv"}) {
    if (variable == dynamic) return variable + "_units";
  }
  // "_value" is 6 characters, so "slot0_value" becomes "slot0" and then "slot0_units".
  if (variable.starts_with("slot") && variable.ends_with("_value"))
    return variable.substr(0, variable.size() - 6) + "_units";
  if (variable == "upper_range_value" || variable == "lower_range_value") return "range_units";
  if (variable == "upper_transducer_limit" || variable == "lower_transducer_limit" ||
      variable == "minimum_span") {
    return "transducer_units";
  }
  // An empty result means the value has no units variable, and UnitOf then shows no unit.
  return "";
}

// Lists the set bits from bit 7 down to bit 0 after the hex code. A bit with no entry in `names`
// shows as "bit N". Only the low 8 bits are walked, so higher bits appear in the hex only. Example
// with the device status table: 0x41 gives "0x41: configuration changed; primary variable out of
// limits".
std::string BitsText(std::uint32_t value, std::span<const BitName> names) {
  // Zero gets no colon and no list.
  if (value == 0) return "0x00";
  std::string text = fmt::format("0x{:02X}:", value);
  std::string separator = " ";
  for (int bit = 7; bit >= 0; --bit) {
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    if ((value & mask) == 0) continue;
    std::string name = fmt::format("bit {}", bit);
    for (const BitName& b : names) {
      // If a table repeated a mask, the last entry would win.
      if (b.mask == mask) name = std::string(b.text);
    }
    text += separator + name;
    separator = "; ";
  }
  return text;
}

}  // namespace

// Refuses, with a kValueRefused MasterError, any value that does not suit the field's encoding.
// Text kinds need a string, and dates must also pass DateProblem. Number kinds refuse strings,
// null and non-finite values, then apply range rules for floats and for whole-number codes.
void GenericMaster::Check(const Field& f, const std::string& variable,
                          const host::Variant& value) const {
  const bool text = f.kind == FieldKind::kPackedAscii || f.kind == FieldKind::kLatin1 ||
                    f.kind == FieldKind::kDate;
  if (text) {
    if (value.GetType() != host::Variant::Type::String)
      throw kernel::MasterError(kernel::MasterErrorCode::kValueRefused, fmt::format("{} takes a text", variable));
    if (f.kind == FieldKind::kDate) {
      if (auto why = hart::DateProblem(value.AsString()))
        throw kernel::MasterError(kernel::MasterErrorCode::kValueRefused, fmt::format("{}: {}", variable, *why));
    }
    return;  // length and characters are checked as the request is encoded
  }
  // A text such as "12" is refused here, before any conversion to a number is tried.
  if (value.GetType() == host::Variant::Type::String)
    throw kernel::MasterError(kernel::MasterErrorCode::kValueRefused, fmt::format("{} takes a number, not a text", variable));
  std::optional<double> n;
  try {
    // An empty optional means null. A conversion failure, reported as KernelError, becomes a
    // refusal naming the variable.
    n = value.ToNumber();
  } catch (const host::KernelError&) {
    throw kernel::MasterError(kernel::MasterErrorCode::kValueRefused, fmt::format("{} takes a number", variable));
  }
  if (!n) throw kernel::MasterError(kernel::MasterErrorCode::kValueRefused, fmt::format("{} takes a number, not null", variable));
  if (!std::isfinite(*n))
    throw kernel::MasterError(kernel::MasterErrorCode::kValueRefused, fmt::format("{} = {} is not a number a device can take", variable, *n));
  if (f.kind == FieldKind::kFloat) {
    // The magnitude must fit a single-precision float: 1e39 is refused. A value that only loses
    // precision passes.
    if (std::fabs(*n) > FLT_MAX)
      throw kernel::MasterError(kernel::MasterErrorCode::kValueRefused, fmt::format("{} = {} does not fit a 4-byte float", variable, *n));
    // Zero damping passes; only a negative value is refused.
    if (variable == "pv_damping" && *n < 0)
      throw kernel::MasterError(kernel::MasterErrorCode::kValueRefused, fmt::format("{} = {} is negative: a time constant is not", variable, *n));
    return;
  }
  // The largest code a field of `size` bytes holds: size 1 gives 255, size 3 gives 16777215.
  // Fractions such as 2.5 and negatives such as -1 are refused.
  const double most = std::ldexp(1.0, 8 * f.size) - 1;
  if (*n != std::nearbyint(*n) || *n < 0 || *n > most) {
    throw kernel::MasterError(kernel::MasterErrorCode::kValueRefused, 
        fmt::format("{} = {} is not a whole number from 0 to {}", variable, *n, most));
  }
  const auto code = static_cast<std::uint32_t>(*n);
  // Revision 5 allows addresses 0 to 15, other revisions 0 to 63, so 20 is refused only on
  // revision 5.
  if (variable == "polling_address" && code > (revision() == 5 ? 15u : 63u)) {
    throw kernel::MasterError(kernel::MasterErrorCode::kValueRefused, fmt::format("polling_address = {} is above {}, the highest of HART {}",
                                          code, revision() == 5 ? 15 : 63, revision()));
  }
  // Checked only when a code-names source is set. Without one, any code that fits the field's size
  // passes.
  if (f.kind == FieldKind::kEnum && f.table == Table::kUnits && names_ != nullptr &&
      names_->Name(Table::kUnits, code).empty()) {
    throw kernel::MasterError(kernel::MasterErrorCode::kValueRefused, 
        fmt::format("{} = {} is not a code of the units table", variable, code));
  }
  // Only the codes LocalCodeName names pass, which are 0 and 1.
  if (f.kind == FieldKind::kEnum && f.table == Table::kLoopCurrentMode &&
      LocalCodeName(f.table, code).empty()) {
    throw kernel::MasterError(kernel::MasterErrorCode::kValueRefused, fmt::format("{} = {} is neither 0 (disabled) nor 1 (enabled)",
                                          variable, code));
  }
}

// The checks run in order: is the variable known, does some command write it, does the value suit
// the field. Then a trial encode into a scratch buffer, which is discarded, catches text length
// and character errors, and any FrameError becomes a refusal.
void GenericMaster::CheckWrite(const std::string& variable, const host::Variant& value) const {
  const Field* field = FieldOf(variable);
  if (field == nullptr) {
    throw kernel::MasterError(kernel::MasterErrorCode::kValueRefused, fmt::format(
        "'{}' is not a value the universal commands of HART {} carry", variable, revision()));
  }
  if (WriteCommandFor(variable) == nullptr) {
    throw kernel::MasterError(kernel::MasterErrorCode::kValueRefused, fmt::format(
        "{} is read only in generic mode: no universal or common-practice command writes it",
        variable));
  }
  Check(*field, variable, value);
  hart::Bytes scratch;  // length and characters of a text
  try {
    kernel::EncodeField(scratch, static_cast<host::TypeKind>(field->kind), field->size, value,
                        variable);
  } catch (const hart::FrameError& e) {
    throw kernel::MasterError(kernel::MasterErrorCode::kValueRefused, e.what());
  }
}

// Null means no command of this revision writes the variable, which CheckWrite reports as read
// only.
const CommandRecord* GenericMaster::WriteCommandFor(const std::string& variable) const {
  return Carrier(variable, Operation::kWrite);
}

// Stores into the value cache without a check or any device traffic, replacing any earlier value.
void GenericMaster::SetValue(const std::string& variable, const host::Variant& value) {
  values_[variable] = value;
}

// An unknown variable also counts as dynamic.
bool GenericMaster::Dynamic(const std::string& variable) const {
  const Field* field = FieldOf(variable);
  return field == nullptr || field->dynamic;
}

// Identifies the device first if needed, because revision() and the command records depend on it.
// A refused check throws before anything is sent.
GenericResult GenericMaster::Write(const std::string& variable, const host::Variant& value) {
  if (!identity_) Identify(target_);
  CheckWrite(variable, value);
  const Field* field = FieldOf(variable);
  const CommandRecord* c = WriteCommandFor(variable);
  // The command's other fields go with their current values.
  for (const Placed& p : Place(c->request, revision(), 0)) {
    // Only fields with no cached value are read first. Fields already cached are sent with the
    // cached value.
    if (p.name != variable && Value(p.name).IsEmpty()) Read(p.name);
  }
  // The request is filled with the new value for this variable and cached values for all other
  // fields.
  GenericResult result = Execute(c->number, [&](const std::string& n) {
    return n == variable ? value : Value(n);
  });
  // A write the device rejects triggers no read-back.
  if (!result.Ok()) return result;
  // Read back what the write changed: the value itself, and after a new
  // unit every value the device may now show in another unit.
  std::vector<int> reads;
  if (const CommandRecord* read = Carrier(variable, Operation::kRead)) reads.push_back(read->number);
  // A new unit may change how other values are reported. So every read command that needs no
  // repeated request data, other than command 0, and whose reply carries any units field is also
  // run, with duplicates skipped.
  if (field->table == Table::kUnits) {
    for (const CommandRecord* c : CommandsOf(revision())) {
      if (c->operation != Operation::kRead || !c->request.group.empty() || c->number == 0) continue;
      // Placing the reply with as many groups as it has group names exposes units fields inside
      // repeated groups too.
      const auto placed = Place(c->reply, revision(), static_cast<int>(c->reply.group_names.size()));
      const bool units = std::any_of(placed.begin(), placed.end(), [](const Placed& p) {
        return p.field->table == Table::kUnits;
      });
      if (units && std::find(reads.begin(), reads.end(), c->number) == reads.end())
        reads.push_back(c->number);
    }
  }
  for (int number : reads) {
    try {
      Execute(number);
    } catch (const kernel::MasterError&) {
      // the reply of the write holds the value already
    }
  }
  return result;
}

// Formats the cached value for display. Empty gives "", text is returned unchanged, and numbers
// are formatted by their field's kind.
std::string GenericMaster::Text(const std::string& variable) const {
  const host::Variant v = Value(variable);
  if (v.IsEmpty()) return "";
  if (v.GetType() == host::Variant::Type::String) return v.AsString();
  // A null number is shown as 0.
  const double n = v.ToNumber().value_or(0);
  // Codes and bits are never negative; a float (a negative PV) is not cast.
  const std::uint32_t code =
      n >= 0 && n <= 4294967295.0 ? static_cast<std::uint32_t>(n) : std::uint32_t{0};
  const Field* f = FieldOf(variable);
  // device_status is matched by name, before the field lookup, and uses the status names of the
  // current revision.
  if (variable == "device_status") return BitsText(code, BitsOf(Table::kDeviceStatus, revision()));
  if (f == nullptr) return fmt::format("{}", n);
  switch (f->kind) {
    case FieldKind::kFloat:
      // {:g} keeps six significant digits: 1234567.0 shows as "1.23457e+06".
      return fmt::format("{:g}", n);
    case FieldKind::kBits:
      return BitsText(code, BitsOf(f->table, revision()));
    case FieldKind::kEnum: {
      // Local names come first, then the description's tables. Loop current mode 1 shows "enabled
      // (1)", and an unnamed code 200 shows "200".
      std::string name(LocalCodeName(f->table, code));
      if (name.empty() && names_ != nullptr) name = names_->Name(f->table, code);
      return name.empty() ? fmt::format("{}", code) : fmt::format("{} ({})", name, code);
    }
    default:
      return fmt::format("{}", code);
  }
}

// Three variables have fixed units. Any other variable takes the name of the code held by its
// units variable, or "(unit N)" when that code has no name.
std::string GenericMaster::UnitOf(const std::string& variable) const {
  if (variable == "loop_current") return "mA";
  if (variable == "percent_of_range") return "%";
  if (variable == "pv_damping") return "s";
  const std::string units = UnitsVariable(variable);
  if (units.empty() || Value(units).IsEmpty()) return "";
  const auto code = static_cast<std::uint32_t>(Value(units).ToNumber().value_or(0));
  const std::string name = names_ != nullptr ? names_->Name(Table::kUnits, code) : "";
  return name.empty() ? fmt::format("(unit {})", code) : name;
}

}  // namespace universal
