// The fields of a request's query string.
#pragma once

#include <string>
#include <string_view>

namespace web {

// The value of `key` in "a=1&b=x%20y" with %XX and '+' decoded; "" when absent.
// A malformed escape is kept as it is.
std::string QueryValue(std::string_view query, std::string_view key);

}  // namespace web
