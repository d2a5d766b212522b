// How the reference host shows values: formatted by the variable's display
// format, enumerations by their entry text, with the unit the relations give.
#pragma once

#include <optional>
#include <string>

#include "kernel/objects.h"
#include "kernel/relations.h"

namespace kernel {

class ReferenceKernel;

// `value` formatted with a printf-style display format of the description
// (".5g", "6.2f", "4u", ...). A format outside that family is not used; the
// value is then shown with "%G" (or as an integer).
std::string FormatNumber(const Variant& value, const std::string& format);

// The value of a registered variable as text in `language`: enumeration
// entry text, bits of a bit enumeration, formatted number, or the string.
// "" for Empty, "null" for Null.
std::string ValueText(ReferenceKernel& kernel, const std::string& variable,
                      const std::string& language);

// The unit shown with `variable`: the current entry text of its unit
// relation's unit variable, else its constant unit, else "". A stale value
// (its unit changed after it was read) is shown with the unit it was read
// in, marked "(stale)".
std::string DisplayedUnit(ReferenceKernel& kernel, const RelationMap& relations,
                          const std::string& variable, const std::string& language);

}  // namespace kernel
