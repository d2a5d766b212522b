/*
 * Counts live ModuleLocks in one atomic counter; copies count too, and TvxCanUnloadNow reads it to
 * allow unloading.
 */
#include "component/module.h"

#include <atomic>

namespace tvx::component {
namespace {
std::atomic<long> live_objects{0};
}

ModuleLock::ModuleLock() { ++live_objects; }
ModuleLock::~ModuleLock() { --live_objects; }
ModuleLock::ModuleLock(const ModuleLock&) { ++live_objects; }

long LiveObjects() { return live_objects.load(); }

}  // namespace tvx::component
