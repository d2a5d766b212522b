// Command 542's request and checks, and the key file written whole.
#include "hartip/key_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace hartip {
namespace {

constexpr std::size_t kKeyField = 66;  // key and checksum, zero-padded
constexpr std::size_t kIdentifierField = 128;
constexpr std::size_t kKeyAt = 3;
constexpr std::size_t kIdentifierAt = kKeyAt + kKeyField;
constexpr std::size_t kMinKey = 16;
constexpr std::size_t kMaxKey = 64;
constexpr std::size_t kMinIdentifier = 8;

// True for an empty span too, so a field filled exactly to its end passes.
bool AllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

// Each byte is XORed into the high byte, then each of eight shifts XORs in 0x1021 when the top bit
// falls out; an empty key returns the start value 0xFFFF.
std::uint16_t KeyChecksum(std::span<const std::uint8_t> key) {
  std::uint16_t crc = 0xFFFF;
  for (const std::uint8_t byte : key) {
    crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

std::string_view WritePskResponseText(std::uint8_t rc) {
  switch (rc) {
    case 0:
      return "success";
    case psk_rc::kTooFewDataBytes:
      return "too few data bytes";
    case psk_rc::kDeviceSpecific:
      return "the server could not keep the key";
    case psk_rc::kBadKeyLength:
      return "invalid key length";
    case psk_rc::kNotZeroFilled:
      return "a field is not zero-filled";
    case psk_rc::kBadSlot:
      return "invalid slot";
    case psk_rc::kAccessRestricted:
      return "access restricted";
    case psk_rc::kChecksum:
      return "the key's checksum does not match";
    case psk_rc::kBadIdentifierCharacter:
      return "the identifier has a blank or control character";
    case psk_rc::kIdentifierTooShort:
      return "the identifier is shorter than 8 characters";
    default:
      return "refused";
  }
}

std::vector<std::uint8_t> EncodeWritePsk(const Psk& psk) {
  std::vector<std::uint8_t> data(kWritePskSize, 0);
  data[0] = 0;  // no options, slot 0
  // The length byte counts the two checksum bytes: a 16-byte key gives 18, with the key at bytes 3
  // to 18, its CRC at bytes 19 and 20, and zeros up to byte 68.
  data[2] = static_cast<std::uint8_t>(psk.key.size() + 2);
  std::copy(psk.key.begin(), psk.key.end(), data.begin() + kKeyAt);
  const std::uint16_t crc = KeyChecksum(psk.key);
  data[kKeyAt + psk.key.size()] = static_cast<std::uint8_t>(crc >> 8);
  data[kKeyAt + psk.key.size() + 1] = static_cast<std::uint8_t>(crc);
  // An identity longer than the field is cut to 128 bytes; a shorter one leaves the zero padding
  // that CheckWritePsk requires.
  const std::size_t n = std::min(psk.identity.size(), kIdentifierField);
  std::copy_n(psk.identity.begin(), n, data.begin() + kIdentifierAt);
  return data;
}

WritePskCheck CheckWritePsk(std::span<const std::uint8_t> data) {
  WritePskCheck check;
  // Every refusal wipes any key bytes already in check and empties psk, so a refused check never
  // carries a key.
  const auto refuse = [&](std::uint8_t rc, std::string why) {
    check.response_code = rc;
    check.why = std::move(why);
    OPENSSL_cleanse(check.psk.key.data(), check.psk.key.size());
    check.psk = {};
    return check;
  };
  if (data.size() < kWritePskSize) {
    return refuse(psk_rc::kTooFewDataBytes,
                  fmt::format("{} data bytes, {} needed", data.size(), kWritePskSize));
  }
  // Only the low four bits are the slot; the security options in the high bits are not checked.
  check.slot = data[0] & 0x0F;
  if (check.slot != 0) {
    return refuse(psk_rc::kBadSlot,
                  fmt::format("slot {}: this server keeps one client key, in slot 0", check.slot));
  }
  const std::size_t length = data[2];
  // The length includes the checksum, so 18 to 66 is taken; e.g. 17 reports "a key of 15 bytes",
  // and 0 or 1 report 0 rather than wrapping below zero.
  if (length < kMinKey + 2 || length > kMaxKey + 2) {
    return refuse(psk_rc::kBadKeyLength,
                  fmt::format("a key of {} bytes; {} to {} taken", length < 2 ? 0 : length - 2,
                              kMinKey, kMaxKey));
  }
  const auto field = data.subspan(kKeyAt, kKeyField);
  const auto key = field.first(length - 2);
  // With length 18 the checksum sits at field[16] and field[17], and field[18] to field[65] must
  // be zero; at length 66 the span checked is empty.
  if (!AllZero(field.subspan(length)))
    return refuse(psk_rc::kNotZeroFilled, "the key field is not zero after the key");
  const std::uint16_t crc = static_cast<std::uint16_t>(field[length - 2] << 8 | field[length - 1]);
  if (crc != KeyChecksum(key))
    return refuse(psk_rc::kChecksum, "the key's checksum does not match");
  const auto identifier = data.subspan(kIdentifierAt, kIdentifierField);
  // The identifier ends at the first zero byte, or fills all 128; every later byte must be zero,
  // so a zero inside the identifier is refused as not zero-filled.
  const auto end = std::find(identifier.begin(), identifier.end(), std::uint8_t{0});
  const auto size = static_cast<std::size_t>(end - identifier.begin());
  if (!AllZero(identifier.subspan(size))) {
    return refuse(psk_rc::kNotZeroFilled, "the identifier field is not zero after the identifier");
  }
  for (auto it = identifier.begin(); it != end; ++it) {
    // Printable Latin-1 without blanks, no soft hyphen: one word in a key file.
    if (*it <= 0x20 || (*it >= 0x7F && *it <= 0xA0) || *it == 0xAD) {
      return refuse(psk_rc::kBadIdentifierCharacter,
                    fmt::format("the identifier has a blank or control character at {}",
                                it - identifier.begin()));
    }
  }
  // Checked after the characters, so a short identifier that also has a blank reports the blank.
  if (size < kMinIdentifier) {
    return refuse(psk_rc::kIdentifierTooShort,
                  fmt::format("an identifier of {} characters, at least {}", size, kMinIdentifier));
  }
  check.psk.identity.assign(identifier.begin(), end);
  check.psk.key.assign(key.begin(), key.end());
  return check;
}

void SavePskFile(const std::string& path, const Psk& psk) {
  const auto fail = [&](const std::string& what) {
    return std::runtime_error(fmt::format("key file {}: {}: {}", path, what, std::strerror(errno)));
  };
  // The text "identity NAME", then "key" and two lowercase hex digits per key byte; it holds the
  // key, so each path out of this function wipes it.
  std::string text = fmt::format("identity {}\nkey ", psk.identity);
  for (const std::uint8_t b : psk.key) text += fmt::format("{:02x}", b);
  text += '\n';
  // mkstemp replaces the six X's in place with a unique name in the same folder, which keeps the
  // rename below within one file system.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());  // created for its owner only
  if (fd < 0) {
    OPENSSL_cleanse(text.data(), text.size());
    throw fail("cannot create a new file beside it");
  }
  // A short write counts as a failure, like an error; the chain stops at the first call that
  // fails.
  bool ok = ::fchmod(fd, 0600) == 0 &&
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fsync(fd) == 0;
  // errno is saved before the cleanse and close can change it, so the thrown message names the
  // failing call's reason.
  int reason = errno;
  OPENSSL_cleanse(text.data(), text.size());
  ::close(fd);
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    reason = errno;
  }
  // On any failure the temporary file is removed and errno restored for fail's message.
  if (!ok) {
    ::unlink(temporary.c_str());
    errno = reason;
    throw fail("cannot write it");
  }
  // The rename itself is kept once the folder is synced.
  const auto slash = path.find_last_of('/');
  // E.g. "keys/client.psk" gives "keys/" and a bare "client.psk" gives "."; a failure to open or
  // sync the folder is ignored and the save still stands.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace hartip
