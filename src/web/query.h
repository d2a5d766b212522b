// The fields of a request's query string, and text from a request made safe
// to echo.
#pragma once

#include <string>
#include <string_view>

namespace web {

// The value of `key` in "a=1&b=x%20y" with %XX and '+' decoded; "" when absent.
// A malformed escape is kept as it is. The value is the bytes sent, which need
// not be UTF-8.
std::string QueryValue(std::string_view query, std::string_view key);

// `text` as valid UTF-8: each byte that does not begin a well-formed sequence
// (a stray continuation byte, a truncated, overlong or surrogate sequence, a
// code point above U+10FFFF) becomes U+FFFD. Every text that echoes a
// request's bytes passes through it before it is put into JSON.
std::string ValidUtf8(std::string_view text);

}  // namespace web
