/*
 * Encodes and decodes HART frames and the field types inside their data. A frame is preambles,
 * then a delimiter carrying the address length and frame type. A 1- or 5-byte address, the command
 * and a byte count follow; a reply adds two status bytes, then come the data and an XOR check
 * byte. Encode and Decode build and check that layout, throwing FrameError, whose kinds ErrorName
 * turns into text. The Put helpers append big-endian integers, float bit patterns, packed ASCII
 * and dates to a Bytes buffer, and the Get helpers read them from the start of a span.
 */
#include "protocol/hart.h"

#include <cmath>
#include <cstring>
#include <string>

namespace hart {
namespace {

constexpr std::uint8_t kPreamble = 0xFF;
constexpr std::uint8_t kLongAddressBit = 0x80;
constexpr std::uint8_t kFrameTypeMask = 0x07;
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kAck = 0x06;

// Leading zero nibbles are dropped but at least one digit is kept: 0 gives "0x0", 0x82 gives
// "0x82".
std::string Hex(std::uint32_t v) {
  static const char* digits = "0123456789ABCDEF";
  std::string s = "0x";
  bool started = false;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const auto nibble = (v >> shift) & 0xF;
    if (nibble != 0 || started || shift == 0) {
      s += digits[nibble];
      started = true;
    }
  }
  return s;
}

}  // namespace

std::string_view ErrorName(Error error) {
  switch (error) {
    case Error::kTruncated:
      return "truncated";
    case Error::kNoDelimiter:
      return "no delimiter after the preambles";
    case Error::kUnknownDelimiter:
      return "unknown delimiter";
    case Error::kByteCountMismatch:
      return "byte count does not match the length";
    case Error::kBadChecksum:
      return "bad check byte";
    case Error::kUnexpectedAddress:
      return "reply from an unexpected address";
    case Error::kUnexpectedCommand:
      return "reply to an unexpected command";
    case Error::kUnexpectedFrameType:
      return "unexpected frame type";
    case Error::kReplyTooShort:
      return "reply shorter than the command's reply";
    case Error::kConstantMismatch:
      return "constant field mismatch";
    case Error::kNoAnswer:
      return "no answer";
    case Error::kBusy:
      return "device busy";
    case Error::kBadValue:
      return "value does not fit its field";
  }
  // Reached only for a value outside the enumerators.
  return "unknown error";
}

Bytes Address::Encode() const {
  const std::uint8_t master = primary_master ? 0x80 : 0x00;
  // A short address is one byte: polling 3 with the master bit gives 0x83; the long form is 5
  // bytes, its id big-endian.
  if (!is_long) return {static_cast<std::uint8_t>(master | (polling & 0x3F))};
  return {static_cast<std::uint8_t>(master | (manufacturer & 0x3F)), device_type,
          static_cast<std::uint8_t>(device_id >> 16), static_cast<std::uint8_t>(device_id >> 8),
          static_cast<std::uint8_t>(device_id)};
}

bool Address::SameDevice(const Address& other) const {
  if (is_long != other.is_long) return false;
  // The master bit takes no part, so a request and its reply to the same device compare equal.
  if (!is_long) return (polling & 0x3F) == (other.polling & 0x3F);
  return (manufacturer & 0x3F) == (other.manufacturer & 0x3F) && device_type == other.device_type &&
         (device_id & 0xFFFFFF) == (other.device_id & 0xFFFFFF);
}

Bytes Encode(const Frame& frame, int preambles) {
  Bytes out(static_cast<std::size_t>(preambles), kPreamble);
  const std::size_t start = out.size();
  // Example: a short request gives delimiter 0x02, a long reply 0x86.
  out.push_back(static_cast<std::uint8_t>((frame.address.is_long ? kLongAddressBit : 0) |
                                          (frame.reply ? kAck : kStx)));
  const Bytes address = frame.address.Encode();
  out.insert(out.end(), address.begin(), address.end());
  out.push_back(frame.command);
  // The count covers the two status bytes of a reply, so a reply holds at most 253 data bytes.
  const std::size_t count = frame.data.size() + (frame.reply ? 2 : 0);
  if (count > 255) throw FrameError(Error::kBadValue, "more than 255 data bytes");
  out.push_back(static_cast<std::uint8_t>(count));
  if (frame.reply) {
    out.push_back(frame.response_code);
    out.push_back(frame.device_status);
  }
  out.insert(out.end(), frame.data.begin(), frame.data.end());
  std::uint8_t check = 0;
  // XOR from the delimiter on, preambles left out: a request with the master bit to polling 0,
  // command 0, no data gives 02^80^00^00 = 0x82.
  for (std::size_t i = start; i < out.size(); ++i) check ^= out[i];
  out.push_back(check);
  return out;
}

Frame Decode(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && bytes[i] == kPreamble) ++i;
  if (i >= bytes.size()) throw FrameError(Error::kNoDelimiter, "the frame holds only preambles");
  const std::size_t start = i;
  const std::uint8_t delimiter = bytes[i++];
  const std::uint8_t type = delimiter & kFrameTypeMask;
  // Bits 0x60 must be clear and the type 1, 2 or 6; type 1 decodes as a reply too.
  if ((delimiter & 0x60) != 0 || (type != kStx && type != kAck && type != 0x01)) {
    throw FrameError(Error::kUnknownDelimiter, Hex(delimiter));
  }
  Frame frame;
  frame.reply = type != kStx;  // ACK, or BACK from a bursting device
  const bool is_long = (delimiter & kLongAddressBit) != 0;
  // Address, command and byte count; the message adds one for the delimiter, so a short frame
  // needs 4 bytes.
  const std::size_t header = (is_long ? 5 : 1) + 2;
  if (bytes.size() < i + header) {
    throw FrameError(Error::kTruncated,
                     "the frame's header needs " + std::to_string(header + 1) + " bytes");
  }
  frame.address.is_long = is_long;
  frame.address.primary_master = (bytes[i] & 0x80) != 0;
  if (is_long) {
    frame.address.manufacturer = bytes[i] & 0x3F;
    frame.address.device_type = bytes[i + 1];
    frame.address.device_id = (static_cast<std::uint32_t>(bytes[i + 2]) << 16) |
                              (static_cast<std::uint32_t>(bytes[i + 3]) << 8) | bytes[i + 4];
    i += 5;
  } else {
    frame.address.polling = bytes[i] & 0x3F;
    i += 1;
  }
  frame.command = bytes[i++];
  const std::size_t count = bytes[i++];
  // The count must match exactly: fewer bytes are kTruncated, and any byte after the check byte is
  // kByteCountMismatch.
  const std::size_t available = bytes.size() - i;  // data and check byte
  if (available < count + 1) {
    throw FrameError(Error::kTruncated, "byte count " + std::to_string(count) + " but only " +
                                            std::to_string(available == 0 ? 0 : available - 1) +
                                            " data bytes");
  }
  if (available > count + 1) {
    throw FrameError(Error::kByteCountMismatch, "byte count " + std::to_string(count) + " but " +
                                                    std::to_string(available - 1) + " data bytes");
  }
  std::uint8_t check = 0;
  // The check is verified before the status bytes are split off, so it covers them as Encode wrote
  // them.
  for (std::size_t k = start; k < i + count; ++k) check ^= bytes[k];
  if (check != bytes[i + count]) {
    throw FrameError(Error::kBadChecksum,
                     "expected " + Hex(check) + ", got " + Hex(bytes[i + count]));
  }
  std::size_t data_start = i;
  if (frame.reply) {
    // A reply needs its two status bytes, so a count of 0 or 1 fails here even with a correct
    // check byte.
    if (count < 2) throw FrameError(Error::kTruncated, "a reply needs its two status bytes");
    frame.response_code = bytes[i];
    frame.device_status = bytes[i + 1];
    data_start += 2;
  }
  frame.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(data_start),
                    bytes.begin() + static_cast<std::ptrdiff_t>(i + count));
  return frame;
}

void PutUnsigned(Bytes& out, std::uint32_t value, int size) {
  // Big-endian, keeping only `size` bytes: PutUnsigned(out, 0x1234, 1) appends just 0x34.
  for (int k = size - 1; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

std::uint32_t GetUnsigned(std::span<const std::uint8_t> in, int size) {
  std::uint32_t v = 0;
  // `in` must hold at least `size` bytes; nothing checks it here.
  for (int k = 0; k < size; ++k) v = (v << 8) | in[static_cast<std::size_t>(k)];
  return v;
}

void PutSigned(Bytes& out, std::int32_t value, int size) {
  PutUnsigned(out, static_cast<std::uint32_t>(value), size);
}

std::int32_t GetSigned(std::span<const std::uint8_t> in, int size) {
  std::uint32_t v = GetUnsigned(in, size);
  // Sign extension, skipped at 4 bytes where a 32-bit shift would be undefined: size 2, 0xFFFE
  // becomes 0xFFFFFFFE, that is -2.
  if (size < 4 && (v & (1u << (8 * size - 1))) != 0) v |= ~((1u << (8 * size)) - 1);
  return static_cast<std::int32_t>(v);
}

void PutFloat(Bytes& out, float value) {
  std::uint32_t bits = 0;
  // The float's bit pattern is copied and then sent big-endian like any 4-byte unsigned.
  std::memcpy(&bits, &value, sizeof bits);
  PutUnsigned(out, bits, 4);
}

float GetFloat(std::span<const std::uint8_t> in) {
  const std::uint32_t bits = GetUnsigned(in, 4);
  float v = 0;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void PutPackedAscii(Bytes& out, std::string_view text, int characters) {
  if (static_cast<int>(text.size()) > characters) {
    throw FrameError(Error::kBadValue, "\"" + std::string(text) + "\" is longer than " +
                                           std::to_string(characters) + " characters");
  }
  std::string padded(text);
  // Blanks pad to `characters`, and to the end of a last group of 4 when `characters` is no
  // multiple of 4.
  padded.resize(static_cast<std::size_t>(characters), ' ');
  for (std::size_t k = 0; k < padded.size(); k += 4) {
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = k + j < padded.size() ? padded[k + j] : ' ';
      // Lowercase is folded to uppercase first, so only 0x20 to 0x5F remain valid; each keeps its
      // low 6 bits: 'A' (0x41) becomes 0x01, ' ' stays 0x20.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c < 0x20 || c > 0x5F) {
        throw FrameError(Error::kBadValue,
                         std::string("character '") + c + "' has no packed-ASCII code");
      }
      group = (group << 6) | (static_cast<std::uint32_t>(c) & 0x3F);
    }
    // Four 6-bit codes make 24 bits, written as 3 bytes: an 8-character tag takes 6.
    PutUnsigned(out, group, 3);
  }
}

std::string GetPackedAscii(std::span<const std::uint8_t> in, int characters) {
  std::string text;
  // Reads (characters*3+3)/4 bytes in groups of 3: 8 characters gives 6 bytes, 2 groups. `in` must
  // hold them.
  for (int k = 0; k + 3 <= (characters * 3 + 3) / 4 && static_cast<int>(text.size()) < characters;
       k += 3) {
    const std::uint32_t group = GetUnsigned(in.subspan(static_cast<std::size_t>(k)), 3);
    for (int j = 3; j >= 0; --j) {
      std::uint8_t code = static_cast<std::uint8_t>((group >> (6 * j)) & 0x3F);
      // Codes 0x00-0x1F are the letters and signs 0x40-0x5F.
      text += static_cast<char>(code < 0x20 ? code + 0x40 : code);
    }
  }
  // A last group may yield more characters than asked; they are cut before trailing blanks are
  // dropped.
  text.resize(static_cast<std::size_t>(characters));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::optional<std::string> DateProblem(std::string_view iso) {
  // Built by appending: "literal" + std::string makes GCC's release build warn.
  std::string quoted = "\"";
  // At most 20 characters of the input are quoted, so a long input keeps the message short.
  quoted.append(iso.substr(0, 20));
  quoted.append(iso.size() > 20 ? "...\"" : "\"");
  auto digits = [&](std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (iso[i] < '0' || iso[i] > '9') return -1;
      value = value * 10 + (iso[i] - '0');
    }
    return value;
  };
  // The shape is checked first, so the digit positions read below are inside the text.
  if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') {
    return quoted + " is no date YYYY-MM-DD from 1900 to 2155";
  }
  const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  // A non-digit gives -1 from `digits`, which fails one of these bounds. The years match PutDate's
  // one byte: 1900 + 255 = 2155.
  if (year < 1900 || year > 2155 || month < 1 || month > 12 || day < 1) {
    return quoted + " is no date YYYY-MM-DD from 1900 to 2155";
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year and 1900 is not, so "1900-02-29" reports 28 days.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > days) return quoted + " is no date: that month has " + std::to_string(days) + " days";
  return std::nullopt;
}

void PutDate(Bytes& out, std::string_view iso) {
  if (auto why = DateProblem(iso)) throw FrameError(Error::kBadValue, *why);
  // Day, month, then year minus 1900: 2024-03-15 gives 15, 3, 124. stoi is safe, since DateProblem
  // checked every digit.
  out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(iso.substr(8, 2)))));
  out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(iso.substr(5, 2)))));
  out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(iso.substr(0, 4))) - 1900));
}

std::string GetDate(std::span<const std::uint8_t> in) {
  char text[16];
  // The inverse of PutDate; % 100 keeps each field to 2 digits, so the text fits, without checking
  // it is a real date.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1900 + in[2], in[1] % 100, in[0] % 100);
  return text;
}

std::span<const std::uint8_t> WithoutPreambles(std::span<const std::uint8_t> frame) {
  std::size_t i = 0;
  while (i < frame.size() && frame[i] == 0xFF) ++i;
  return frame.subspan(i);
}

}  // namespace hart
