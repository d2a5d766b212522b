// Variable builders: none are present yet, so every variable request returns
// the object as it came.
#include "frame/builders.h"

namespace tvx::variables {

Ptr<host::Variable> BuildVariable(std::size_t, const Ptr<Kernel>&, const Ptr<ComponentModel>&,
                                  Ptr<host::Variable> obj) {
  return obj;
}

Ptr<host::Variable> BuildVariableValidity(std::size_t, const Ptr<Kernel>&,
                                          const Ptr<ComponentModel>&, Ptr<host::Variable> obj) {
  return obj;
}

}  // namespace tvx::variables
