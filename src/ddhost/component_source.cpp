/*
 * Picks the component library ddhost opens. It takes a path given explicitly, else the registry's
 * selection, else a library expected beside the running executable, and throws a ComponentError
 * when none of these exists.
 */
#include "ddhost/component_source.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>

namespace ddhost {
namespace fs = std::filesystem;

std::string BuiltComponentPath() {
  std::error_code ec;
  // Reads the executable's path through Linux /proc. On failure exe is empty, so the result is the
  // bare file name, resolved against the working directory.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return (exe.parent_path() / "libTVXQNL_Z11320201.so").string();
}

std::optional<kernel::Selection> SelectComponent(std::optional<kernel::DeviceKey> device) {
  kernel::ComponentRegistry registry(kernel::ComponentRegistry::DefaultDirectory());
  std::vector<std::string> problems;
  auto selection = registry.Select(device, &problems);
  // Problems found during selection are only warnings; the selection, possibly empty, is returned
  // either way.
  for (const std::string& p : problems) std::cerr << "ddhost: warning: " << p << '\n';
  return selection;
}

std::shared_ptr<kernel::ComponentLibrary> OpenComponent(const std::string& explicit_path) {
  if (!explicit_path.empty()) return kernel::ComponentLibrary::Load(explicit_path);
  if (auto selection = SelectComponent(std::nullopt)) return selection->library;
  const std::string built = BuiltComponentPath();
  std::error_code ec;
  // An error while checking the file counts as no file.
  if (!fs::is_regular_file(built, ec)) {
    throw kernel::ComponentError(
        "no component library: none is registered (ddhost register PATH), none was built next "
        "to ddhost, and --component was not given");
  }
  return kernel::ComponentLibrary::Load(built);
}

}  // namespace ddhost
