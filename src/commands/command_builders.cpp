// Command, reference array and collection builders: none are present yet, so
// every request returns the object as it came.
#include "frame/builders.h"

namespace tvx::commands {

Ptr<host::Command> BuildCommand(std::size_t, const Ptr<Kernel>&, const Ptr<ComponentModel>&,
                                Ptr<host::Command> obj) {
  return obj;
}

Ptr<host::ReferenceArray> BuildArray(std::size_t, const Ptr<Kernel>&, const Ptr<ComponentModel>&,
                                     Ptr<host::ReferenceArray> obj) {
  return obj;
}

Ptr<host::ItemCollection> BuildCollection(std::size_t, const Ptr<Kernel>&,
                                          const Ptr<ComponentModel>&,
                                          Ptr<host::ItemCollection> obj) {
  return obj;
}

}  // namespace tvx::commands
