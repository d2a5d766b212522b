/*
 * Lays out a universal command's request or reply fields for one HART revision and converts
 * between bytes and named values. PlaceAll walks one section of fields and gives each an offset
 * and a width, letting consecutive masked fields with disjoint masks share one byte. Place runs it
 * over the head, each named repetition of the group and the tail, resetting the byte sharing
 * between sections. DecodeReply checks the reply length against the section widths from WidthOf
 * and then decodes each placed field; EncodeRequest appends each placed field's bytes in order.
 * Fields other than constants and masked bits go through kernel::DecodeField and
 * kernel::EncodeField.
 */
#include "universal/codec.h"

#include <bit>

#include "kernel/codec.h"

namespace universal {
namespace {

// Bytes a field takes in the frame. Packed ASCII sizes count characters and put four of them in
// three bytes, so size 8 gives (24+3)/4 = 6 bytes and size 32 gives 24.
int WidthOf(const Field& f) {
  switch (f.kind) {
    case FieldKind::kFloat:
      return 4;
    case FieldKind::kPackedAscii:
      return (f.size * 3 + 3) / 4;
    case FieldKind::kDate:
      return 3;
    case FieldKind::kConstant:
      return 1;
    default:
      return f.size;
  }
}

// Appends the fields of `fields` that exist in `revision`; masked fields with
// disjoint masks that follow each other share one byte.
void PlaceAll(std::vector<Placed>& out, int& offset, std::uint8_t& shared,
              std::span<const Field> fields, int revision, std::string_view prefix,
              int available) {
  for (const Field& f : fields) {
    if (!In(f.in, revision)) continue;
    // A masked field joins the previous masked field's byte only while no mask bit overlaps: 0xF8
    // then 0x07 share one byte, the second placed at offset-1 with width 0. An unmasked field sets
    // shared to 0, which ends the run.
    if (f.mask != 0 && shared != 0 && (shared & f.mask) == 0) {
      out.push_back({&f, std::string(prefix) + std::string(f.name), offset - 1, 0});
      shared |= f.mask;
      continue;
    }
    const int width = WidthOf(f);
    // Under a byte limit, the first field that would pass it ends placement and drops every later
    // field, so an optional tail is cut at a field boundary.
    if (available >= 0 && offset + width > available) return;
    shared = f.mask;
    out.push_back({&f, std::string(prefix) + std::string(f.name), offset, width});
    offset += width;
  }
}

// Total bytes of one section with no limit and no prefix; fields that share a byte add nothing.
int WidthOf(std::span<const Field> fields, int revision) {
  std::vector<Placed> placed;
  int offset = 0;
  std::uint8_t shared = 0;
  PlaceAll(placed, offset, shared, fields, revision, "", -1);
  return offset;
}

std::string Which(const CommandRecord& c, int revision) {
  return "command " + std::to_string(c.number) + " (HART " + std::to_string(revision) + ")";
}

}  // namespace

std::vector<Placed> Place(const DataLayout& layout, int revision, int groups, int available) {
  std::vector<Placed> out;
  int offset = 0;
  std::uint8_t shared = 0;
  PlaceAll(out, offset, shared, layout.head, revision, "", -1);
  // Repetitions beyond the number of group names are not placed. Each repetition's field names get
  // that group's name as a prefix, so command 3's "_units" becomes "pv_units".
  for (int g = 0; g < groups && g < static_cast<int>(layout.group_names.size()); ++g) {
    shared = 0;
    PlaceAll(out, offset, shared, layout.group, revision, layout.group_names[g], -1);
  }
  shared = 0;
  // Only an optional tail is limited by available; any other tail is always placed whole.
  PlaceAll(out, offset, shared, layout.tail, revision, "", layout.tail_optional ? available : -1);
  return out;
}

Decoded DecodeReply(const CommandRecord& command, int revision,
                    std::span<const std::uint8_t> data) {
  const DataLayout& layout = command.reply;
  const int size = static_cast<int>(data.size());
  const int head = WidthOf(layout.head, revision);
  const int group = WidthOf(layout.group, revision);
  const int tail = layout.tail_optional ? 0 : WidthOf(layout.tail, revision);
  // Example, command 3: head 4, group 5, min_groups 1 and tail 0, so at least 9 bytes.
  const int least = head + layout.min_groups * group + tail;
  if (size < least) {
    throw hart::FrameError(hart::Error::kReplyTooShort,
                           Which(command, revision) + " carries " + std::to_string(size) +
                               " data bytes, its layout at least " + std::to_string(least));
  }
  Decoded result;
  if (group > 0) {
    const int most = static_cast<int>(layout.group_names.size());
    // Command 3 with 24 bytes: room 20, groups min(4, 4) = 4. With 22 bytes: room 18, groups 3, 3
    // bytes left, refused. Bytes left over once every named group is present are not refused; they
    // become extra_bytes.
    const int room = size - head - tail;
    result.groups = std::min(most, room / group);
    if (result.groups < most && room % group != 0) {
      throw hart::FrameError(
          hart::Error::kReplyTooShort,
          Which(command, revision) + " carries " + std::to_string(size) + " data bytes: after " +
              std::to_string(head) + " and " + std::to_string(result.groups) + " groups of " +
              std::to_string(group) + (tail > 0 ? " and " + std::to_string(tail) : "") + ", " +
              std::to_string(room % group) + " bytes are left, a group cut short");
    }
  }
  // available is the reply size, so an optional tail decodes only the fields that fit.
  const std::vector<Placed> placed = Place(layout, revision, result.groups, size);
  int end = 0;
  for (const Placed& p : placed) {
    const auto at = static_cast<std::size_t>(p.offset);
    // A shared-byte field has width 0 but counts one byte, so end is never inside its byte; end
    // ends up one past the furthest byte decoded.
    end = std::max(end, p.offset + std::max(p.width, 1));
    const Field& f = *p.field;
    if (f.kind == FieldKind::kConstant) {
      // Constants are checked against the reply but never returned as values.
      if (data[at] != f.constant) {
        throw hart::FrameError(hart::Error::kConstantMismatch,
                               Which(command, revision) + " byte " + std::to_string(at) + " is " +
                                   std::to_string(data[at]) + ", expected " +
                                   std::to_string(f.constant));
      }
      continue;
    }
    host::Variant value;
    if (f.mask != 0) {
      // Bits are shifted down to the mask's lowest set bit: byte 0x51 under 0xF8 gives 0x50 >> 3 =
      // 10, and under 0x07 gives 1.
      const int shift = std::countr_zero(static_cast<unsigned>(f.mask));
      value = host::Variant::FromLong((data[at] & f.mask) >> shift);
    } else {
      value = kernel::DecodeField(static_cast<host::TypeKind>(f.kind), f.size, data.subspan(at));
    }
    result.values.emplace_back(p.name, std::move(value));
  }
  result.extra_bytes = static_cast<std::size_t>(size - end);
  return result;
}

hart::Bytes EncodeRequest(const CommandRecord& command, int revision, const ValueOf& value_of,
                          int groups) {
  hart::Bytes out;
  for (const Placed& p : Place(command.request, revision, groups)) {
    const Field& f = *p.field;
    if (f.kind == FieldKind::kConstant) {
      out.push_back(f.constant);
      continue;
    }
    // value_of is asked for each placed name, group prefix included, such as "slot0_code" for
    // command 9.
    const host::Variant value = value_of(p.name);
    if (f.mask != 0) {
      const int shift = std::countr_zero(static_cast<unsigned>(f.mask));
      // A value with no number encodes as 0; bits outside the mask are dropped, so 9 under 0x07
      // gives 1.
      const auto bits = static_cast<std::uint8_t>(
          (static_cast<unsigned>(value.ToNumber().value_or(0)) << shift) & f.mask);
      if (p.width == 0) {
        // Width 0 means the previous masked field already pushed this byte, so these bits are ORed
        // into it.
        out.back() |= bits;
      } else {
        out.push_back(bits);
      }
      continue;
    }
    kernel::EncodeField(out, static_cast<host::TypeKind>(f.kind), f.size, value, p.name);
  }
  return out;
}

}  // namespace universal
