// The library's count of live component objects, which decides whether the
// library may be unloaded. It is the run time's module count, not item state.
#pragma once

namespace tvx::component {

// Held as a member by every object the library hands out.
class ModuleLock {
 public:
  ModuleLock();
  ~ModuleLock();
  ModuleLock(const ModuleLock&);
  ModuleLock& operator=(const ModuleLock&) = default;
};

// Number of ModuleLocks alive.
long LiveObjects();

}  // namespace tvx::component
