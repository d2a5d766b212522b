#include "ddhost/component_source.h"

#include <unistd.h>

#include <filesystem>

#include "kernel/registry.h"

namespace ddhost {
namespace fs = std::filesystem;

std::string BuiltComponentPath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return (exe.parent_path() / "libTVXQNL_Z11320201.so").string();
}

std::shared_ptr<kernel::ComponentLibrary> OpenComponent(const std::string& explicit_path) {
  if (!explicit_path.empty()) return kernel::ComponentLibrary::Load(explicit_path);
  kernel::ComponentRegistry registry(kernel::ComponentRegistry::DefaultDirectory());
  std::error_code ec;
  for (const kernel::Manifest& m : registry.List()) {
    if (fs::is_regular_file(m.library, ec)) return kernel::ComponentLibrary::Load(m.library);
  }
  const std::string built = BuiltComponentPath();
  if (!fs::is_regular_file(built, ec)) {
    throw kernel::ComponentError(
        "no component library: none is registered (ddhost register PATH), none was built next "
        "to ddhost, and --component was not given");
  }
  return kernel::ComponentLibrary::Load(built);
}

}  // namespace ddhost
