// The method bodies, keyed by method name.
#pragma once

#include <cstddef>
#include <string_view>

#include "methods/run.h"

namespace tvx::methods {

using Body = void (*)(Run& run);

// A method's name and its body.
struct BodyRecord {
  std::string_view name;
  Body body;
};

// The body of the catalogue's method at `index`, or null past the list. Every
// catalogued method has exactly one body: a missing, doubled or unknown one
// stops the build.
Body BodyOf(std::size_t index);

}  // namespace tvx::methods
