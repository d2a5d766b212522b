// HART data-link frames and data types, shared by every transport (the
// serial token-passing frame with preambles, and the HART-IP PDU without).
//
// Frame: preambles (0xFF), delimiter, address (1 or 5 bytes), command, byte
// count, [response code, device status in replies], data, check byte (XOR of
// every byte from the delimiter on).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hart {

using Bytes = std::vector<std::uint8_t>;

// Everything a frame or a data field can be refused for.
enum class Error {
  kTruncated,            // shorter than its header or its byte count says
  kNoDelimiter,          // no delimiter after the preambles
  kUnknownDelimiter,     // a frame type this master does not handle
  kByteCountMismatch,    // bytes after the header do not match the byte count
  kBadChecksum,          // check byte differs from the XOR of the frame
  kUnexpectedAddress,    // a reply from another device than the one asked
  kUnexpectedCommand,    // a reply to another command than the one sent
  kUnexpectedFrameType,  // a request where a reply was expected, or the reverse
  kReplyTooShort,        // fewer data bytes than the command's reply holds
  kConstantMismatch,     // a constant field of the reply holds another value
  kNoAnswer,             // the device did not answer
  kBusy,                 // response code 32 after every retry
  kBadValue,             // a value that does not fit its field
};

std::string_view ErrorName(Error error);

class FrameError : public std::runtime_error {
 public:
  FrameError(Error error, const std::string& detail)
      : std::runtime_error(std::string(ErrorName(error)) + ": " + detail),
        error_(error),
        detail_(detail) {}
  Error error() const { return error_; }
  // The message without the error's name.
  const std::string& detail() const { return detail_; }

 private:
  Error error_;
  std::string detail_;
};

// A polling (short) address or a unique (long) address.
struct Address {
  bool is_long = false;
  bool primary_master = true;
  std::uint8_t polling = 0;  // short: 0 to 63
  std::uint8_t manufacturer = 0;
  std::uint8_t device_type = 0;
  std::uint32_t device_id = 0;  // 24 bits

  static Address Short(std::uint8_t polling) {
    Address a;
    a.polling = polling;
    return a;
  }
  static Address Long(std::uint8_t manufacturer, std::uint8_t device_type,
                      std::uint32_t device_id) {
    Address a;
    a.is_long = true;
    a.manufacturer = manufacturer;
    a.device_type = device_type;
    a.device_id = device_id;
    return a;
  }
  // The address bytes (1 or 5), with the master bit.
  Bytes Encode() const;
  // Same device (the master and burst bits are ignored).
  bool SameDevice(const Address& other) const;
};

struct Frame {
  bool reply = false;  // ACK (slave to master) or STX (master to slave)
  Address address;
  std::uint8_t command = 0;
  std::uint8_t response_code = 0;  // replies
  std::uint8_t device_status = 0;  // replies
  Bytes data;                      // without the two status bytes
};

// The frame's bytes with `preambles` leading 0xFF bytes (0 for HART-IP).
Bytes Encode(const Frame& frame, int preambles = 5);

// Decodes one frame, leading preambles optional. Throws FrameError.
Frame Decode(std::span<const std::uint8_t> bytes);

// The frame's bytes from the delimiter on: the leading preambles (0xFF) left out.
std::span<const std::uint8_t> WithoutPreambles(std::span<const std::uint8_t> frame);

// --- data fields, big-endian --------------------------------------------------

void PutUnsigned(Bytes& out, std::uint32_t value, int size);
std::uint32_t GetUnsigned(std::span<const std::uint8_t> in, int size);
void PutSigned(Bytes& out, std::int32_t value, int size);
std::int32_t GetSigned(std::span<const std::uint8_t> in, int size);
void PutFloat(Bytes& out, float value);
float GetFloat(std::span<const std::uint8_t> in);

// HART packed ASCII: 6-bit codes, 4 characters in 3 bytes. Characters outside
// the set (lower case is folded to upper case) are refused with kBadValue;
// the text is padded with blanks to `characters`.
void PutPackedAscii(Bytes& out, std::string_view text, int characters);
std::string GetPackedAscii(std::span<const std::uint8_t> in, int characters);

// Date as day, month, year - 1900; text form "YYYY-MM-DD".
// Why `iso_date` is not a date YYYY-MM-DD from 1900 to 2155 that exists
// (2024-02-30 does not), or nothing when it is one.
std::optional<std::string> DateProblem(std::string_view iso_date);
void PutDate(Bytes& out, std::string_view iso_date);
std::string GetDate(std::span<const std::uint8_t> in);

}  // namespace hart
