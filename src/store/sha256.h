// SHA-256 (libcrypto), for the history store's chain of entry hashes.
#pragma once

#include <string>
#include <string_view>

namespace store {

// The digest of `data` as 64 lowercase hexadecimal digits.
std::string Sha256Hex(std::string_view data);

}  // namespace store
