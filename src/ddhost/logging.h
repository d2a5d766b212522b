// ddhost's one logger: lines on stderr ("ddhost: LEVEL: text") at or above the
// level --log-level sets (warn unless told).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ddhost {

// The names --log-level accepts, quietest last.
const std::vector<std::string>& LogLevelNames();

// Sets up the default logger with that level. Throws std::invalid_argument
// for a name that is not one of LogLevelNames().
void SetUpLogging(std::string_view level);

}  // namespace ddhost
