// Which component library ddhost works with.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kernel/component_library.h"
#include "kernel/registry.h"

namespace ddhost {

// The registry's selection for `device` (for no device: the first
// registered device identity), every candidate passed over reported on
// stderr. Every command chooses through this function.
std::optional<kernel::Selection> SelectComponent(std::optional<kernel::DeviceKey> device);

// The library named by --component; else the registry's selection; else the
// library built next to this executable.
std::shared_ptr<kernel::ComponentLibrary> OpenComponent(const std::string& explicit_path);

// The library built next to this executable.
std::string BuiltComponentPath();

}  // namespace ddhost
