// What the page's endpoints share: their errors, JSON answers and the checks
// of a request's fields.
#pragma once

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kernel/trace.h"
#include "web/query.h"
#include "web/server.h"

namespace web {

// A request the page got wrong (400); the message says what.
struct BadRequest : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The device cannot be reached or did not identify itself (502).
struct DeviceUnreachable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The history store cannot be opened (503); the device still can be used.
struct StoreUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A JSON document as text. Every text from a request is made valid UTF-8
// before it goes in (ValidUtf8); a byte that slipped past that still never
// makes printing fail: it is printed as U+FFFD.
inline std::string Dump(const nlohmann::json& doc) {
  return kernel::JsonText(doc);
}
inline Response Json(const nlohmann::json& doc, Status status = Status::kOk) {
  return {status, Dump(doc)};
}
// An error answer; `message` may echo the request's bytes.
inline Response Error(Status status, std::string_view message) {
  return Json({{"error", ValidUtf8(message)}}, status);
}

// A language of the description's texts; "en" when not given.
inline std::string CheckedLanguage(const std::string& language) {
  if (language.empty()) return "en";
  if (language != "en" && language != "de" && language != "fr" && language != "kt") {
    throw BadRequest(
        fmt::format("unknown language '{}': use en, de, fr or kt", kernel::Clipped(language)));
  }
  return language;
}
inline std::string Language(const std::string& query) {
  return CheckedLanguage(QueryValue(query, "lang"));
}

inline const std::string& StringField(const nlohmann::json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) {
    throw BadRequest(fmt::format("the request needs \"{}\" as a string", key));
  }
  return body[key].get_ref<const std::string&>();
}

// The optional string field `key` of `body`, `fallback` when absent.
inline std::string OptionalString(const nlohmann::json& body, const char* key,
                                  const std::string& fallback) {
  return body.contains(key) ? StringField(body, key) : fallback;
}

}  // namespace web
