// Request and reply data of the universal commands, read from their records
// (universal/records.h) by revision. Each field goes through the kernel's
// field codec (kernel::EncodeField / DecodeField), the one that encodes and
// decodes the fields of a component's command descriptions.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/variant.h"
#include "protocol/hart.h"
#include "universal/records.h"

namespace universal {

using Values = std::vector<std::pair<std::string, host::Variant>>;
using ValueOf = std::function<host::Variant(const std::string&)>;

struct Decoded {
  Values values;                // in frame order; named as the record names them
  int groups = 0;               // repetitions of the layout's group
  std::size_t extra_bytes = 0;  // data beyond what the revision's layout holds
};

// One field as laid out for a revision: its full name (with the group's
// prefix), offset and width within the data.
struct Placed {
  const Field* field;
  std::string name;
  int offset;
  int width;  // 0 when it shares the previous field's byte
};

// The fields of `layout` that exist in `revision`, placed for `groups`
// repetitions of its group and, when the tail is optional, as far as
// `available` bytes reach (-1: the whole tail).
std::vector<Placed> Place(const DataLayout& layout, int revision, int groups, int available = -1);

// Decodes `data` (the reply data after the two status bytes) of `command`
// for `revision`. A reply shorter than the revision's layout, or one that
// ends inside a repeated group, is refused with hart::Error::kReplyTooShort
// naming the command, the revision and both lengths; a constant that differs
// with kConstantMismatch. Longer replies are decoded and their extra bytes
// counted.
Decoded DecodeReply(const CommandRecord& command, int revision, std::span<const std::uint8_t> data);

// The request data of `command` for `revision` with `groups` repetitions of
// its group (command 9's slots), each field's value from `value_of`. Throws
// hart::FrameError (kBadValue) naming the field whose value does not fit.
hart::Bytes EncodeRequest(const CommandRecord& command, int revision, const ValueOf& value_of,
                          int groups = 0);

}  // namespace universal
