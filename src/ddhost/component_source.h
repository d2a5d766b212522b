// Which component library ddhost works with.
#pragma once

#include <memory>
#include <string>

#include "kernel/component_library.h"

namespace ddhost {

// The library named by --component; else the first registered component
// whose library exists; else the library built next to this executable.
std::shared_ptr<kernel::ComponentLibrary> OpenComponent(const std::string& explicit_path);

// The library built next to this executable.
std::string BuiltComponentPath();

}  // namespace ddhost
