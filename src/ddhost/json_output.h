// Every JSON document ddhost prints names its shape and version in `schema`
// ("ddhost.<document>/<version>"), so a program reading it can tell what it
// has. The README lists the shapes.
#pragma once

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ddhost {

inline constexpr int kJsonSchemaVersion = 1;

// Prints `doc` (an object) on stdout with its "schema" key added.
void PrintJson(nlohmann::json doc, std::string_view document);

// Why a write of `variable` failed, for the error stream: the response code
// the device gave, or that it did not answer. `Result` is a write's result
// (the description's master or generic mode's).
template <class Result>
std::string WriteFailure(const std::string& variable, const Result& r) {
  return fmt::format("ddhost: writing {} with command {}: {}\n", variable, r.number,
                     r.answered ? fmt::format("response code {}: {}", r.response_code,
                                              r.response_text)
                                : std::string("no answer (the device may have applied it)"));
}

// After a write of the polling address: where the device answers from now
// on, as the text to give --device next time (empty for any other write, and
// when `device` did not pick the device by its polling address).
std::string NextAddressNote(const std::string& device, const std::string& variable,
                            const std::optional<double>& written);

}  // namespace ddhost
