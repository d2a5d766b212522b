// The symbols of HART engineering unit codes, as readings carry them.
#pragma once

#include <cstdint>
#include <string_view>

namespace fleet {

// The unit's symbol ("Cum/h", "mA"); empty for a code the table lacks.
std::string_view UnitSymbol(std::uint8_t code);

}  // namespace fleet
