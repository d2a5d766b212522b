// Resolution of references through reference arrays and collections. A step
// that finds nothing, or an item of the wrong kind, adds its site's line to
// the component model's diagnostics and the resolver goes on with a substitute.
#pragma once

#include <string>
#include <string_view>

#include "eval/evaluate.h"
#include "eval/site.h"
#include "host/kernel.h"

namespace tvx::eval {

// array[index].member, for a command's data item: the member variable's
// ItemRef, or Nothing. A missing element writes the "evaluates to Nothing"
// line twice (once for the element, once for the member it then lacks).
host::Ptr<host::ItemRef> ResolveElementMember(const Context& context, std::string_view array,
                                              host::Integer index, std::string_view member,
                                              const Site& site);

// array[index] with a constant index: the element's ItemRef, or Nothing.
host::Ptr<host::ItemRef> ResolveElement(const Context& context, std::string_view array,
                                        host::Integer index, const Site& site);

// array[variable's current value]: the value is read after the array lookup.
host::Ptr<host::ItemRef> ResolveElementAt(const Context& context, std::string_view array,
                                          std::string_view index_variable, const Site& site);

// array[index].member for a method body: the member variable's name, or
// "!Nothing!".
std::string ResolveMethodVariable(const Context& context, std::string_view array,
                                  host::Integer index, std::string_view member,
                                  const MethodSite& site);

inline constexpr std::string_view kNothingName = "!Nothing!";

}  // namespace tvx::eval
