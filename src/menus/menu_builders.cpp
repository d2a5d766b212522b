// Menu builders: none are present yet, so every request returns the object as
// it came.
#include "frame/builders.h"

namespace tvx::menus {

Ptr<host::Menu> BuildMenu(std::size_t, const Ptr<Kernel>&, const Ptr<ComponentModel>&,
                          Ptr<host::Menu> obj) {
  return obj;
}

}  // namespace tvx::menus
