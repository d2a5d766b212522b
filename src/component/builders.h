// The builders the dispatcher reaches, one entry point per item kind. Each
// takes the item's position in its kind's catalogue list (catalogue.h), fills
// `obj` and returns it. A kind whose builders are not present yet returns `obj`
// as it came.
#pragma once

#include <cstddef>
#include <string>

#include "host/component.h"

namespace tvx {

using host::ComponentModel;
using host::Kernel;
using host::Ptr;

namespace variables {
Ptr<host::Variable> BuildVariable(std::size_t index, const Ptr<Kernel>& kernel,
                                  const Ptr<ComponentModel>& model, Ptr<host::Variable> obj);
Ptr<host::Variable> BuildVariableValidity(std::size_t index, const Ptr<Kernel>& kernel,
                                          const Ptr<ComponentModel>& model,
                                          Ptr<host::Variable> obj);
}  // namespace variables

namespace commands {
Ptr<host::Command> BuildCommand(std::size_t index, const Ptr<Kernel>& kernel,
                                const Ptr<ComponentModel>& model, Ptr<host::Command> obj);
Ptr<host::ReferenceArray> BuildArray(std::size_t index, const Ptr<Kernel>& kernel,
                                     const Ptr<ComponentModel>& model,
                                     Ptr<host::ReferenceArray> obj);
Ptr<host::ItemCollection> BuildCollection(std::size_t index, const Ptr<Kernel>& kernel,
                                          const Ptr<ComponentModel>& model,
                                          Ptr<host::ItemCollection> obj);
}  // namespace commands

namespace relations {
Ptr<host::RefreshRelation> BuildRefreshRelation(std::size_t index, const Ptr<Kernel>& kernel,
                                                const Ptr<ComponentModel>& model,
                                                Ptr<host::RefreshRelation> obj);
Ptr<host::UnitRelation> BuildUnitRelation(std::size_t index, const Ptr<Kernel>& kernel,
                                          const Ptr<ComponentModel>& model,
                                          Ptr<host::UnitRelation> obj);
}  // namespace relations

namespace menus {
Ptr<host::Menu> BuildMenu(std::size_t index, const Ptr<Kernel>& kernel,
                          const Ptr<ComponentModel>& model, Ptr<host::Menu> obj);
}  // namespace menus

namespace methods {
Ptr<host::Method> BuildMethod(std::size_t index, const Ptr<Kernel>& kernel,
                              const Ptr<ComponentModel>& model, Ptr<host::Method> obj);
Ptr<host::Method> BuildMethodValidity(std::size_t index, const Ptr<Kernel>& kernel,
                                      const Ptr<ComponentModel>& model, Ptr<host::Method> obj);
void RunMethodBody(std::size_t index, const Ptr<Kernel>& kernel, const Ptr<ComponentModel>& model,
                   std::string& name, Ptr<host::Method>& obj, host::Integer& in_abort);
}  // namespace methods

}  // namespace tvx
