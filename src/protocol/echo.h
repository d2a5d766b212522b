// Outside input as a message or a terminal shows it: valid UTF-8, control
// characters escaped as JSON escapes them, long texts cut. Every layer that
// echoes what it was given (a URL, a device text, a file's line) uses these,
// so no message carries raw bytes to a terminal or a JSON document.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hart {

// `text` as valid UTF-8: each byte that does not begin a well-formed sequence
// (a stray continuation byte, a truncated, overlong or surrogate sequence, a
// code point above U+10FFFF) becomes U+FFFD.
std::string ValidUtf8(std::string_view text);

// A C0 control character or DEL as JSON writes it (\n, \u001b ...), in
// `scratch` where it is made; nothing for any other byte.
std::string_view ControlEscape(char c, std::string& scratch);

// `text` with every control character escaped (\r, \n, \u001b, the C1
// controls \u0080 to \u009f ...) and each byte that is no UTF-8 shown as
// U+FFFD: safe to print on a terminal.
std::string Escaped(std::string_view text);

// `text` escaped as above and cut to at most `limit` bytes of the escaped form
// with "..." after it (never inside an escape or a UTF-8 sequence), so a huge
// word does not flood the terminal.
std::string Clipped(std::string_view text, std::size_t limit = 80);

// Whether `text` is valid UTF-8 without a C0 or C1 control character or DEL:
// safe to take as it is where a name is shown or sent on (a topic, a label).
bool Printable(std::string_view text);

}  // namespace hart
