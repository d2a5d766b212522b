/*
 * Finds the component library file. An explicit path comes first, then the registry's choice, then
 * the file built beside the running executable or installed relative to it.
 */
#include "session/component_source.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "ddhost_version.h"

namespace ddhost {
namespace fs = std::filesystem;

std::string BuiltComponentPath() {
  std::error_code ec;
  // The executable's folder comes from /proc/self/exe. If that link cannot be read, the folder is
  // empty and the names below resolve against the working directory.
  const fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
  const fs::path built = folder / "libTVXQNL_Z11320201.so";
  if (fs::is_regular_file(built, ec)) return built.string();
  // Installed: the component lives in the library folder beside bin/.
  const fs::path installed =
      (folder / kInstalledComponentDir / "libTVXQNL_Z11320201.so").lexically_normal();
  // When neither file exists, the built path is still returned, so OpenComponent's existence check
  // reports the missing library.
  return fs::is_regular_file(installed, ec) ? installed.string() : built.string();
}

std::optional<kernel::Selection> SelectComponent(std::optional<kernel::DeviceKey> device) {
  kernel::ComponentRegistry registry(kernel::ComponentRegistry::DefaultDirectory());
  std::vector<std::string> problems;
  auto selection = registry.Select(device, &problems);
  for (const std::string& p : problems) std::cerr << "ddhost: warning: " << p << '\n';
  return selection;
}

std::shared_ptr<kernel::ComponentLibrary> OpenComponent(const std::string& explicit_path) {
  // An explicit path goes straight to Load and skips the existence check that the built file gets.
  if (!explicit_path.empty()) return kernel::ComponentLibrary::Load(explicit_path);
  if (auto selection = SelectComponent(std::nullopt)) return selection->library;
  const std::string built = BuiltComponentPath();
  std::error_code ec;
  if (!fs::is_regular_file(built, ec)) {
    throw kernel::ComponentError(
        kernel::ComponentErrorCode::kNoLibrary,
        "no component library: none is registered (ddhost register PATH), none was built next "
        "to ddhost, and --component was not given");
  }
  return kernel::ComponentLibrary::Load(built);
}

}  // namespace ddhost
