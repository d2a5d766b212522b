// Relation builders: none are present yet, so every request returns the
// object as it came.
#include "frame/builders.h"

namespace tvx::relations {

Ptr<host::RefreshRelation> BuildRefreshRelation(std::size_t, const Ptr<Kernel>&,
                                                const Ptr<ComponentModel>&,
                                                Ptr<host::RefreshRelation> obj) {
  return obj;
}

Ptr<host::UnitRelation> BuildUnitRelation(std::size_t, const Ptr<Kernel>&,
                                          const Ptr<ComponentModel>&, Ptr<host::UnitRelation> obj) {
  return obj;
}

}  // namespace tvx::relations
