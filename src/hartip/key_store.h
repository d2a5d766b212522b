// The client key a HART-IP server keeps, and how a client writes a new one
// with command 542 (write client pre-shared key): the request's layout, its
// checksum, the checks a server makes and their response codes, and the key
// file written whole or not at all.
//
// Command 542's request (197 bytes): byte 0 the client's security options
// (bits 7-4) and slot (bits 3-0); byte 1 reserved (0); byte 2 the length of
// the key with its checksum (18 to 66); bytes 3-68 the key followed by its
// CRC-16 (high byte first), padded with zeros; bytes 69-196 the client
// identifier (Latin-1), padded with zeros. The reply echoes the request.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hartip/tls.h"

namespace hartip {

constexpr std::uint16_t kReadServerPorts = 538;  // UDP port, TCP port (U16 each)
constexpr std::uint16_t kWriteClientPsk = 542;
constexpr std::size_t kWritePskSize = 197;

// Response codes of command 542 beyond success.
namespace psk_rc {
constexpr std::uint8_t kTooFewDataBytes = 5;
constexpr std::uint8_t kDeviceSpecific = 6;  // the key could not be kept
constexpr std::uint8_t kBadKeyLength = 10;
constexpr std::uint8_t kNotZeroFilled = 11;
constexpr std::uint8_t kBadSlot = 12;
constexpr std::uint8_t kAccessRestricted = 16;  // not inside TLS or DTLS, or no key file
constexpr std::uint8_t kChecksum = 65;
constexpr std::uint8_t kBadIdentifierCharacter = 66;
constexpr std::uint8_t kIdentifierTooShort = 67;
}  // namespace psk_rc
// What a response code of command 542 means.
std::string_view WritePskResponseText(std::uint8_t response_code);

// CRC-16/CCITT-FALSE (polynomial 0x1021, start 0xFFFF) over a key.
std::uint16_t KeyChecksum(std::span<const std::uint8_t> key);

// The request data of command 542 for `psk` in slot 0.
std::vector<std::uint8_t> EncodeWritePsk(const Psk& psk);

struct WritePskCheck {
  std::uint8_t response_code = 0;  // 0: taken
  std::string why;                 // what was wrong (never the key)
  std::uint8_t slot = 0;
  Psk psk;
};
// The checks of a server that keeps one client key (slot 0): identifiers of
// 8 to 128 printable characters without blanks, keys of 16 to 64 bytes.
WritePskCheck CheckWritePsk(std::span<const std::uint8_t> data);

// Writes `psk` to the key file `path` as LoadPskFile reads it: a new file
// beside it, only its owner may read it (mode 0600), synced, then renamed
// over the old one, so the file is always the old key or the new one whole.
// Throws std::runtime_error naming the file and the reason (never the key).
void SavePskFile(const std::string& path, const Psk& psk);

}  // namespace hartip
