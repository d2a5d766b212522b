// The method bodies, in the catalogue's method order.
#pragma once

#include <array>

#include "methods/run.h"

namespace tvx::methods {

using Body = void (*)(Run& run);

// One body per method, indexed like the catalogue's method list.
extern const std::array<Body, 13> kBodies;

}  // namespace tvx::methods
