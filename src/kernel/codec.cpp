/*
 * Encodes a described command's request data and decodes its reply data, taking each field's kind
 * and width from the referenced variable's declared type through TypeOf. EncodeRequest walks the
 * request items in order. Constants become one byte each, masked items are packed into a shared
 * byte, and other items pass through Filled and then EncodeField. DecodeReply checks the reply's
 * length against the width from LayoutOf, reports the two status bytes, then reads each later item
 * at its laid-out offset with its mask or DecodeField. Both first look up the command's
 * transaction and throw hart::FrameError when there is none.
 */
#include "kernel/codec.h"

#include <fmt/format.h>

#include <bit>
#include <cfloat>
#include <cmath>

#include "kernel/frame_layout.h"

namespace kernel {
namespace {

using host::TypeKind;

// A field whose variable declares no type, or a kind no type has, is moved
// as an unsigned integer of its size.
struct FieldType {
  TypeKind kind = TypeKind::UnsignedInteger;
  int size = 0;
};

// A variable with no described type, or whose type has no kind, gets the default: unsigned integer
// of size 0. A kind code TypeKindOf does not know also becomes UnsignedInteger, and a missing size
// becomes 0.
FieldType TypeOf(KKernel& kernel, const std::string& name) {
  const KVariableType* type = DescribedTypeOf(kernel, name);
  if (!type || !type->kind()) return {};
  return {host::TypeKindOf(*type->kind()).value_or(TypeKind::UnsignedInteger),
          type->size().value_or(0)};
}

// The value an empty request field is sent with: the entry of an
// enumeration that offers only one. An enumeration offering several has no
// value to send.
Variant Filled(KKernel& kernel, const std::string& name, Variant value) {
  if (!value.IsEmpty()) return value;
  const Ptr<KItem>& found = kernel.FindItem(name);
  const KVariable* variable = found ? Mine<const KVariable>(found.get()) : nullptr;
  const KVariableType* type = variable ? Mine<const KVariableType>(variable->type()) : nullptr;
  // When the name finds no variable, its type is not a KVariableType, or the type lists no
  // entries, the empty value is returned unchanged and EncodeField decides what it becomes.
  if (!type || type->enum_values().empty()) return value;
  // With exactly one entry, that entry's value (the pair's first) is sent as a Long.
  if (type->enum_values().size() == 1) return Variant::FromLong(type->enum_values()[0].first);
  throw hart::FrameError(hart::Error::kBadValue,
                         name + ": has no value (empty) and offers several entries");
}

std::string Describe(const KCommand& command) {
  // A command without a number is named "command -1" in messages.
  return "command " + std::to_string(command.number().value_or(-1));
}

// ISO 8859-1 text of `size` bytes (a long tag), kept as UTF-8: trailing
// blanks and NULs are padding.
std::string GetLatin1(std::span<const std::uint8_t> bytes, int size) {
  std::string text;
  // Reading stops at the first NUL or after `size` bytes, whichever comes first, and never runs
  // past the end of `bytes`.
  for (int k = 0; k < size && k < static_cast<int>(bytes.size()); ++k) {
    const std::uint8_t b = bytes[static_cast<std::size_t>(k)];
    if (b == 0) break;
    if (b < 0x80) {
      text.push_back(static_cast<char>(b));
    } else {
      // ISO 8859-1 byte values are their code points, so each byte above 0x7F becomes a two-byte
      // UTF-8 sequence: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
      text.push_back(static_cast<char>(0xC0 | (b >> 6)));
      text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void PutLatin1(hart::Bytes& out, const std::string& text, int size, const std::string& variable) {
  hart::Bytes latin;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto c = static_cast<std::uint8_t>(text[k]);
    if (c < 0x80) {
      latin.push_back(c);
    } else if ((c == 0xC2 || c == 0xC3) && k + 1 < text.size()) {
      // Only the lead bytes 0xC2 and 0xC3 are read back, since they alone encode U+0080 to U+00FF.
      // The lead's low two bits and the next byte's low six give the byte, so 0xC3 0xA9 becomes
      // 0xE9. Any other byte of 0x80 or more, or a lead byte that ends the text, is refused.
      latin.push_back(static_cast<std::uint8_t>(((c & 0x03) << 6) | (text[++k] & 0x3F)));
    } else {
      throw hart::FrameError(hart::Error::kBadValue,
                             variable + ": has a character outside ISO 8859-1");
    }
  }
  // Length is counted in ISO 8859-1 bytes, so "é" counts as one character, not two.
  if (static_cast<int>(latin.size()) > size) {
    throw hart::FrameError(hart::Error::kBadValue, variable + ": \"" + text + "\" is longer than " +
                                                       std::to_string(size) + " characters");
  }
  // Shorter text is blank-padded to exactly `size` bytes, which GetLatin1 trims again on reading.
  latin.resize(static_cast<std::size_t>(size), ' ');
  out.insert(out.end(), latin.begin(), latin.end());
}

}  // namespace

void EncodeField(hart::Bytes& out, TypeKind kind, int size, const Variant& value,
                 const std::string& variable) {
  auto bad = [&](const std::string& why) {
    throw hart::FrameError(hart::Error::kBadValue, variable + ": " + why);
  };
  if (kind == kLatin1Text || kind == TypeKind::PackedAscii || kind == TypeKind::Date) {
    // Text kinds take a String, or an empty value encoded as empty text; any other type is
    // refused.
    const std::string text = value.GetType() == Variant::Type::String ? value.AsString() : "";
    if (value.GetType() != Variant::Type::String && !value.IsEmpty()) bad("a text is expected");
    if (kind == kLatin1Text) {
      PutLatin1(out, text, size, variable);
    } else if (kind == TypeKind::PackedAscii) {
      hart::PutPackedAscii(out, text, size);
    } else {
      // An empty date is sent as 1900-01-01 rather than refused.
      hart::PutDate(out, text.empty() ? "1900-01-01" : text);
    }
    return;
  }
  if (value.IsNull()) bad("has no value (null)");
  std::optional<double> number;
  // A KernelError from ToNumber becomes kBadValue naming this variable.
  try {
    number = value.ToNumber();
  } catch (const host::KernelError&) {
    bad("a number is expected");
  }
  if (!std::isfinite(*number)) bad("is not a finite number");
  if (kind == TypeKind::Float) {
    // Finite doubles beyond the float range are refused rather than turning into infinities when
    // narrowed.
    if (std::fabs(*number) > FLT_MAX) bad("does not fit a 4-byte float");
    hart::PutFloat(out, static_cast<float>(*number));
    return;
  }
  // Rounding follows the current rounding mode, which is to nearest with ties to even by default,
  // so 2.5 is sent as 2 and 3.5 as 4.
  const double n = std::nearbyint(*number);
  // span is 2 raised to the field's bit count. For size 2 it is 65536, so signed values must lie
  // in -32768..32767 and unsigned values in 0..65535.
  const double span = std::ldexp(1.0, 8 * size);
  if (kind == TypeKind::SignedInteger) {
    if (n < -span / 2 || n >= span / 2) {
      bad(fmt::format("{} does not fit {} signed bytes ({} to {})", *number, size, -span / 2,
                      span / 2 - 1));
    }
    hart::PutSigned(out, static_cast<std::int32_t>(n), size);
  } else {
    if (n < 0 || n >= span) {
      bad(fmt::format("{} does not fit {} unsigned bytes (0 to {})", *number, size, span - 1));
    }
    hart::PutUnsigned(out, static_cast<std::uint32_t>(n), size);
  }
}

Variant DecodeField(TypeKind kind, int size, std::span<const std::uint8_t> bytes) {
  // kLatin1Text is tested before the switch because it is no named kind, so no case could take it.
  if (kind == kLatin1Text) return Variant::FromString(GetLatin1(bytes, size));
  switch (kind) {
    case TypeKind::Float:
      return Variant::FromSingle(hart::GetFloat(bytes));
    case TypeKind::SignedInteger:
      return Variant::FromLong(hart::GetSigned(bytes, size));
    case TypeKind::PackedAscii:
      return Variant::FromString(hart::GetPackedAscii(bytes, size));
    case TypeKind::Date:
      return Variant::FromString(hart::GetDate(bytes));
    case TypeKind::UnsignedInteger:
    case TypeKind::Enumerated:
    case TypeKind::BitEnumerated:
    case TypeKind::Index:
      break;
  }
  // Unsigned integers, enumerated codes, bit enumerations and indices all read as unsigned and are
  // held as Long.
  return Variant::FromLong(static_cast<host::Long>(hart::GetUnsigned(bytes, size)));
}

hart::Bytes EncodeRequest(KKernel& kernel, const KCommand& command, const ValueSource& value_of) {
  const KTransaction* t = TransactionOf(command);
  if (t == nullptr)
    throw hart::FrameError(hart::Error::kBadValue, Describe(command) + " has no transaction");
  hart::Bytes out;
  host::Long shared_mask = 0;  // masks already placed in the last byte
  for (const KDataItem* item : ItemsOf(t->request())) {
    if (item->kind() == host::Code(host::DataItemKind::Constant)) {
      // A constant is one byte of its numeric value, or 0 when it has none, and it ends any byte
      // being shared by masks.
      out.push_back(static_cast<std::uint8_t>(item->constant()->ToNumber().value_or(0)));
      shared_mask = 0;
      continue;
    }
    const std::string name = RefName(item->ref());
    if (name.empty()) {
      throw hart::FrameError(hart::Error::kBadValue,
                             Describe(command) + " has a request item that refers to nothing");
    }
    const FieldType type = TypeOf(kernel, name);
    const host::Long mask = item->mask().value_or(0);
    if (mask != 0) {
      const auto shift = std::countr_zero(static_cast<std::uint32_t>(mask));
      // The value is shifted up to the mask's lowest set bit and cut to the mask: value 3 under
      // mask 0xF0 gives 0x30.
      const auto bits = static_cast<std::uint8_t>(
          (static_cast<std::uint32_t>(Filled(kernel, name, value_of(name)).ToNumber().value_or(0))
           << shift) &
          mask);
      // Consecutive masked items whose masks do not overlap share one byte. After 0x30 under 0xF0,
      // value 5 under 0x0F ORs in 0x05, giving 0x35. An overlapping mask starts a new byte.
      if (shared_mask != 0 && (shared_mask & mask) == 0) {
        out.back() |= bits;
        shared_mask |= mask;
      } else {
        out.push_back(bits);
        shared_mask = mask;
      }
      continue;
    }
    // A plain field ends any shared byte, so a masked item that follows starts a new one.
    shared_mask = 0;
    EncodeField(out, type.kind, type.size, Filled(kernel, name, value_of(name)), name);
  }
  return out;
}

DecodedReply DecodeReply(KKernel& kernel, const KCommand& command, const hart::Frame& reply) {
  DecodedReply result;
  const KTransaction* t = TransactionOf(command);
  if (t == nullptr)
    throw hart::FrameError(hart::Error::kBadValue, Describe(command) + " has no transaction");
  result.response_code = reply.response_code;
  result.device_status = reply.device_status;
  result.communication_error = (reply.response_code & 0x80) != 0;
  const std::vector<const KDataItem*> items = ItemsOf(t->reply());
  // The first two reply items are the status bytes.
  if (items.size() >= 2) {
    // On a communication error only comm_status is reported, and no data is decoded; response code
    // 0x88 gives 8. This happens only when the description has its two status items.
    if (result.communication_error) {
      result.values.emplace_back("comm_status", Variant::FromLong(reply.response_code & 0x7F));
      return result;
    }
    result.values.emplace_back(RefName(items[0]->ref()), Variant::FromLong(reply.response_code));
    result.values.emplace_back(RefName(items[1]->ref()), Variant::FromLong(reply.device_status));
  }
  const Layout layout = LayoutOf(kernel, t->reply());
  const int status_width = 2;
  // The layout's width counts the two status bytes, which the frame keeps apart from its data. A
  // width of 6 needs 4 data bytes; a width below 2 needs none.
  const auto needed = static_cast<std::size_t>(std::max(0, layout.width - status_width));
  if (reply.data.size() < needed) {
    // An error response with no data at all is accepted with its status values only.
    if (reply.data.empty() && reply.response_code != 0) return result;  // an error: status only
    throw hart::FrameError(hart::Error::kReplyTooShort,
                           Describe(command) + " carries " + std::to_string(reply.data.size()) +
                               " data bytes, its description " + std::to_string(needed));
  }
  // A longer reply is decoded as far as the description goes: 5 data bytes against 4 needed gives
  // 1 extra byte.
  result.extra_bytes = reply.data.size() - needed;
  // Items and layout entries are paired by position, starting past the two status items and
  // stopping at the shorter list.
  for (std::size_t k = 2; k < items.size() && k < layout.items.size(); ++k) {
    const KDataItem* item = items[k];
    const ItemLayout& at = layout.items[k];
    // Layout offsets count from the first status byte, so 2 is taken off to index the data.
    const std::size_t offset = static_cast<std::size_t>(at.offset - status_width);
    if (item->kind() == host::Code(host::DataItemKind::Constant)) {
      const auto expected = static_cast<std::uint8_t>(item->constant()->ToNumber().value_or(0));
      if (reply.data[offset] != expected) {
        throw hart::FrameError(hart::Error::kConstantMismatch,
                               Describe(command) + " byte " + std::to_string(offset) + " is " +
                                   std::to_string(reply.data[offset]) + ", expected " +
                                   std::to_string(expected));
      }
      continue;
    }
    if (!at.resolved || item->is_info().value_or(false)) continue;
    const std::span<const std::uint8_t> bytes(reply.data.data() + offset,
                                              reply.data.size() - offset);
    const FieldType type = TypeOf(kernel, at.name);
    Variant value;
    if (at.mask != 0) {
      const auto shift = std::countr_zero(static_cast<std::uint32_t>(at.mask));
      // A masked item keeps only its bits of the first byte, shifted down: 0x35 under mask 0xF0
      // gives 3.
      value = Variant::FromLong(static_cast<host::Long>((bytes[0] & at.mask) >> shift));
    } else {
      value = DecodeField(type.kind, type.size, bytes);
    }
    result.values.emplace_back(at.name, value);
  }
  return result;
}

}  // namespace kernel
