// Method attribute builders, validity builders and bodies: none are present
// yet, so attribute requests return the object as it came and no body runs.
#include "frame/builders.h"

namespace tvx::methods {

Ptr<host::Method> BuildMethod(std::size_t, const Ptr<Kernel>&, const Ptr<ComponentModel>&,
                              Ptr<host::Method> obj) {
  return obj;
}

Ptr<host::Method> BuildMethodValidity(std::size_t, const Ptr<Kernel>&, const Ptr<ComponentModel>&,
                                      Ptr<host::Method> obj) {
  return obj;
}

void RunMethodBody(std::size_t, const Ptr<Kernel>&, const Ptr<ComponentModel>&, std::string&,
                   Ptr<host::Method>&, host::Integer&) {}

}  // namespace tvx::methods
