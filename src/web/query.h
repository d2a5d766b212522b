// The fields of a request's query string, and text from a request made safe
// to echo.
#pragma once

#include "kernel/json_text.h"

#include <string>
#include <string_view>

namespace web {

// The value of `key` in "a=1&b=x%20y" with %XX and '+' decoded; "" when absent.
// A malformed escape is kept as it is. The value is the bytes sent, which need
// not be UTF-8.
std::string QueryValue(std::string_view query, std::string_view key);

// Every text that echoes a request's bytes passes through ValidUtf8 before
// it is put into JSON.
using kernel::ValidUtf8;

}  // namespace web
