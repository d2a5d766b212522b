// Every JSON document ddhost prints names its shape and version in `schema`
// ("ddhost.<document>/<version>"), so a program reading it can tell what it
// has. The README lists the shapes.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace ddhost {

inline constexpr int kJsonSchemaVersion = 1;

// Prints `doc` (an object) on stdout with its "schema" key added.
void PrintJson(nlohmann::json doc, std::string_view document);

}  // namespace ddhost
