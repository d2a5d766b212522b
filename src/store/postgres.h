// What the PostgreSQL back end and the shard locks share: the address as
// messages show it, and libpq's messages trimmed. Private to src/store/.
#pragma once

#include <string>

namespace store::postgres {

// The address without a password in its user part or its parameters.
std::string WithoutPassword(const std::string& uri);
// libpq's message without its trailing newline.
std::string Trimmed(const char* message);

}  // namespace store::postgres
