// SHA-256 from OpenSSL's libcrypto.
#include "store/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace store {

// EVP_Digest sets size to the digest's length, 32 bytes for SHA-256. Each byte becomes two hex
// digits, high nibble first, so 0xA5 becomes "a5" and the result has 64 characters.
std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed in libcrypto");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace store
