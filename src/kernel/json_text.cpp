/*
 * JsonText dumps with nlohmann's replace handler, so invalid UTF-8 prints as U+FFFD rather than
 * throwing; ValidUtf8 forwards to hart::ValidUtf8.
 */
#include "kernel/json_text.h"

#include "protocol/echo.h"

namespace kernel {

std::string JsonText(const nlohmann::json& doc, int indent) {
  return doc.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ValidUtf8(std::string_view text) { return hart::ValidUtf8(text); }

}  // namespace kernel
