#include "kernel/component_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <filesystem>

namespace kernel {

std::shared_ptr<ComponentLibrary> ComponentLibrary::Load(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw ComponentError(
        fmt::format("component library '{}' does not exist or is not a file", path));
  }
  // An explicit path, so that dlopen does not search the library path.
  const std::string absolute = std::filesystem::absolute(path, ec).string();
  void* handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw ComponentError(fmt::format("cannot load component library '{}': {}", path,
                                     why != nullptr ? why : "unknown error"));
  }
  auto library = std::shared_ptr<ComponentLibrary>(new ComponentLibrary());
  library->path_ = absolute;
  library->handle_ = handle;
  auto symbol = [&](const char* name) {
    void* address = dlsym(handle, name);
    if (address == nullptr) {
      throw ComponentError(fmt::format(
          "'{}' is not a device-description component: it does not export {}", path, name));
    }
    return address;
  };
  auto get_info = reinterpret_cast<host::GetComponentInfoFn>(symbol(host::kGetComponentInfoSymbol));
  library->create_ = reinterpret_cast<host::CreateObjectFn>(symbol(host::kCreateObjectSymbol));
  library->can_unload_ = reinterpret_cast<host::CanUnloadNowFn>(symbol(host::kCanUnloadNowSymbol));
  library->info_ = get_info();
  if (library->info_ == nullptr) {
    throw ComponentError(fmt::format("component library '{}' gave no identity", path));
  }
  if (library->info_->abi_version != host::kComponentAbiVersion) {
    throw ComponentError(fmt::format(
        "component library '{}' was built for host interface version {}, this host speaks {}", path,
        library->info_->abi_version, host::kComponentAbiVersion));
  }
  return library;
}

std::shared_ptr<host::Object> ComponentLibrary::Create(const char* class_name) const {
  std::shared_ptr<host::Object> object;
  const host::Long result = create_(class_name, &object);
  if (result != 0 || !object) {
    throw ComponentError(fmt::format("component library '{}' cannot create class {} (0x{:08X})",
                                     path_, class_name, static_cast<std::uint32_t>(result)));
  }
  return object;
}

std::shared_ptr<host::IKernelInformation> ComponentLibrary::CreateKernelInformation() const {
  auto object = std::dynamic_pointer_cast<host::IKernelInformation>(Create("KernelInformation"));
  if (!object) {
    throw ComponentError(fmt::format(
        "component library '{}': KernelInformation does not implement IKernelInformation", path_));
  }
  return object;
}

std::shared_ptr<host::IDDDataModel> ComponentLibrary::CreateDataModel() const {
  auto object = std::dynamic_pointer_cast<host::IDDDataModel>(Create("DDDataModel"));
  if (!object) {
    throw ComponentError(
        fmt::format("component library '{}': DDDataModel does not implement IDDDataModel", path_));
  }
  return object;
}

bool ComponentLibrary::CanUnloadNow() const { return can_unload_() == 0; }

}  // namespace kernel
