// Bit shifts of an integer held in a Variant, keeping its width and type:
// Byte (8 bits), Integer (16) or Long (32). A count of 0 returns any value as
// it is; a negative count shifts the other way. Any other type raises
// E_INVALIDARG "wrong data type".
#pragma once

#include "host/variant.h"

namespace tvx::component {

host::Variant LShift(const host::Variant& value, host::Long count);
host::Variant RShift(const host::Variant& value, host::Long count);

}  // namespace tvx::component
