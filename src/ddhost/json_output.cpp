#include "ddhost/json_output.h"

#include <fmt/format.h>

#include <iostream>
#include <stdexcept>

namespace ddhost {

void PrintJson(nlohmann::json doc, std::string_view document) {
  if (!doc.is_object()) throw std::logic_error("a JSON document of ddhost is an object");
  doc["schema"] = fmt::format("ddhost.{}/{}", document, kJsonSchemaVersion);
  std::cout << doc.dump(2) << '\n';
}

}  // namespace ddhost
