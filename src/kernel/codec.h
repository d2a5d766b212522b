// The data of a command's frames as the component describes them: request
// data encoded from the request items, reply data decoded into the reply
// items' variables. Widths, encodings and masks come from the referenced
// variables' declared types; nothing here knows a command layout of its own.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/objects.h"
#include "protocol/hart.h"

namespace kernel {

using ValueSource = std::function<Variant(const std::string&)>;

// Request data of a described command. Throws hart::FrameError (kBadValue)
// naming the variable whose value does not fit its field.
hart::Bytes EncodeRequest(KKernel& kernel, const KCommand& command, const ValueSource& value_of);

struct DecodedReply {
  std::uint8_t response_code = 0;
  std::uint8_t device_status = 0;
  bool communication_error = false;                     // the first status byte had bit 7 set
  std::vector<std::pair<std::string, Variant>> values;  // variables the reply sets, in frame order
  std::size_t extra_bytes = 0;                          // data beyond what the description holds
};

// Decodes a reply frame's status bytes and data. A reply shorter than the
// description is refused (kReplyTooShort) unless it carries only the status
// bytes of an error response; a longer one is decoded and its extra bytes
// counted. Constants are checked (kConstantMismatch); INFO items are not taken.
DecodedReply DecodeReply(KKernel& kernel, const KCommand& command, const hart::Frame& reply);

// A text encoding the universal commands use and the host interfaces have no
// kind for: ISO 8859-1, one byte per character, blank-padded (the long tag).
inline constexpr host::TypeKind kLatin1Text = static_cast<host::TypeKind>(7);

// The value a field of `kind` and `size` holds, as the kernel keeps it:
// Single for floating point, Long for integers, codes and bits, String for
// packed ASCII, ISO 8859-1 text (as UTF-8) and dates ("YYYY-MM-DD").
Variant DecodeField(host::TypeKind kind, int size, std::span<const std::uint8_t> bytes);
void EncodeField(hart::Bytes& out, host::TypeKind kind, int size, const Variant& value,
                 const std::string& variable);

}  // namespace kernel
