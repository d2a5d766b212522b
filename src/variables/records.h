// Every variable record of the description, found by catalogue position.
#pragma once

#include <cstddef>

#include "variables/record.h"

namespace tvx::variables {

// The record of the variable at `index` in the catalogue's variable list, or
// null when the component has none for it.
const VariableRecord* RecordAt(std::size_t index);

}  // namespace tvx::variables
