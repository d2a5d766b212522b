// Text that leaves the host as JSON (the command line's documents, the
// page's answers, MQTT messages, files): always valid UTF-8, whatever a
// device, a store row, a file name or a request put into it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kernel {

// `text` as valid UTF-8: each byte that does not begin a well-formed sequence
// (a stray continuation byte, a truncated, overlong or surrogate sequence, a
// code point above U+10FFFF) becomes U+FFFD.
std::string ValidUtf8(std::string_view text);

// `doc` as JSON text (`indent` as nlohmann's dump takes it): a text in it
// that is not valid UTF-8 is printed with U+FFFD, never refused.
std::string JsonText(const nlohmann::json& doc, int indent = -1);

}  // namespace kernel
