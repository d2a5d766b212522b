/*
 * Loads a component library with the dynamic loader, binds its three entry points, and checks its
 * identity and host-interface version before handing it out. Load builds the ComponentLibrary.
 * Create then asks the library's create entry point for an object by class name, and the two typed
 * Create methods cast that object to the interface they expect. IdentityProblems collects identity
 * faults as text instead of throwing, creating a KernelInformation to compare its names with the
 * version block.
 */
#include "kernel/component_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <filesystem>

namespace kernel {

std::string_view ComponentErrorName(ComponentErrorCode code) {
  switch (code) {
    case ComponentErrorCode::kNotAFile:
      return "not a file";
    case ComponentErrorCode::kLoadFailed:
      return "cannot be loaded";
    case ComponentErrorCode::kNotAComponent:
      return "not a component";
    case ComponentErrorCode::kNoIdentity:
      return "no identity";
    case ComponentErrorCode::kAbiMismatch:
      return "other host interface version";
    case ComponentErrorCode::kCreateFailed:
      return "object not created";
    case ComponentErrorCode::kRefused:
      return "registration refused";
    case ComponentErrorCode::kNoLibrary:
      return "no component library";
  }
  // Reached only for a value outside the named codes, such as one cast from a number.
  return "unknown component error";
}

std::shared_ptr<ComponentLibrary> ComponentLibrary::Load(const std::string& path) {
  std::error_code ec;
  // The error_code overload keeps is_regular_file from throwing, so a missing or unreadable path
  // ends in kNotAFile.
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw ComponentError(
        ComponentErrorCode::kNotAFile,
        fmt::format("component library '{}' does not exist or is not a file", path));
  }
  // An explicit path, so that dlopen does not search the library path.
  const std::string absolute = std::filesystem::absolute(path, ec).string();
  // RTLD_NOW resolves every symbol at once, so unresolved symbols fail here as kLoadFailed rather
  // than at a later call. RTLD_LOCAL keeps the library's symbols out of later lookups by other
  // libraries. RTLD_NODELETE keeps the library mapped even after its handle is closed.
  void* handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    // dlerror may return null; the message then says "unknown error".
    const char* why = dlerror();
    throw ComponentError(ComponentErrorCode::kLoadFailed,
                         fmt::format("cannot load component library '{}': {}", path,
                                     why != nullptr ? why : "unknown error"));
  }
  // The constructor is private, which std::make_shared cannot reach, so the object is built with
  // new.
  auto library = std::shared_ptr<ComponentLibrary>(new ComponentLibrary());
  library->path_ = absolute;
  library->handle_ = handle;
  auto symbol = [&](const char* name) {
    void* address = dlsym(handle, name);
    if (address == nullptr) {
      throw ComponentError(ComponentErrorCode::kNotAComponent, fmt::format(
          "'{}' is not a device-description component: it does not export {}", path, name));
    }
    return address;
  };
  // All three entry points are looked up before any is called, so a library missing one is refused
  // before its identity call runs.
  auto get_info = reinterpret_cast<host::GetComponentInfoFn>(symbol(host::kGetComponentInfoSymbol));
  library->create_ = reinterpret_cast<host::CreateObjectFn>(symbol(host::kCreateObjectSymbol));
  library->can_unload_ = reinterpret_cast<host::CanUnloadNowFn>(symbol(host::kCanUnloadNowSymbol));
  library->info_ = get_info();
  if (library->info_ == nullptr) {
    throw ComponentError(ComponentErrorCode::kNoIdentity,
                         fmt::format("component library '{}' gave no identity", path));
  }
  // Only an exact version match is taken; older and newer versions are both refused.
  if (library->info_->abi_version != host::kComponentAbiVersion) {
    throw ComponentError(ComponentErrorCode::kAbiMismatch, fmt::format(
        "component library '{}' was built for host interface version {}, this host speaks {}", path,
        library->info_->abi_version, host::kComponentAbiVersion));
  }
  return library;
}

std::shared_ptr<host::Object> ComponentLibrary::Create(const char* class_name) const {
  std::shared_ptr<host::Object> object;
  // create_ fills `object` through the pointer. A nonzero result and an empty object both count as
  // failure, and the result is shown as eight hex digits.
  const host::Long result = create_(class_name, &object);
  if (result != 0 || !object) {
    throw ComponentError(ComponentErrorCode::kCreateFailed,
                         fmt::format("component library '{}' cannot create class {} (0x{:08X})",
                                     path_, class_name, static_cast<std::uint32_t>(result)));
  }
  return object;
}

std::shared_ptr<host::IKernelInformation> ComponentLibrary::CreateKernelInformation() const {
  // dynamic_pointer_cast yields an empty pointer when the object lacks the interface, and that
  // becomes kCreateFailed.
  auto object = std::dynamic_pointer_cast<host::IKernelInformation>(Create("KernelInformation"));
  if (!object) {
    throw ComponentError(ComponentErrorCode::kCreateFailed, fmt::format(
        "component library '{}': KernelInformation does not implement IKernelInformation", path_));
  }
  return object;
}

std::shared_ptr<host::IDDDataModel> ComponentLibrary::CreateDataModel() const {
  auto object = std::dynamic_pointer_cast<host::IDDDataModel>(Create("DDDataModel"));
  if (!object) {
    throw ComponentError(ComponentErrorCode::kCreateFailed,
        fmt::format("component library '{}': DDDataModel does not implement IDDDataModel", path_));
  }
  return object;
}

// The library's entry point answers 0 when it may be unloaded.
bool ComponentLibrary::CanUnloadNow() const { return can_unload_() == 0; }

std::vector<std::string> ComponentLibrary::IdentityProblems() const {
  std::vector<std::string> problems;
  const TvxComponentInfo& id = *info_;
  if (id.manufacturer_id == 0) problems.push_back("its manufacturer is 0");
  if (id.device_type == 0) problems.push_back("its device type is 0");
  const std::pair<const char*, const char*> block[] = {
      {"FileVersion", id.file_version},       {"ProductVersion", id.product_version},
      {"CompanyName", id.company_name},       {"ProductName", id.product_name},
      {"InternalName", id.internal_name},     {"OriginalFilename", id.original_filename},
      {"LegalCopyright", id.legal_copyright},
  };
  // Each version-block string that the identity leaves null adds one line naming its field.
  for (const auto& [field, text] : block) {
    if (text == nullptr) problems.push_back(fmt::format("its version block has no {}", field));
  }
  // Any std::exception from creating KernelInformation or from its name calls becomes a single
  // line, which ends the name checks.
  try {
    auto information = CreateKernelInformation();
    const std::string device = information->DeviceName();
    const std::string manufacturer = information->ManufacturerName();
    if (device.empty()) problems.push_back("it gives no device name");
    if (manufacturer.empty()) problems.push_back("it gives no manufacturer name");
    // Names are compared only with version-block strings that exist, so a missing string is
    // reported once above and not again as a mismatch.
    if (id.product_name != nullptr && device != id.product_name) {
      problems.push_back(fmt::format(
          "its device name '{}' differs from the product name '{}' of its version block", device,
          id.product_name));
    }
    if (id.company_name != nullptr && manufacturer != id.company_name) {
      problems.push_back(fmt::format(
          "its manufacturer name '{}' differs from the company name '{}' of its version block",
          manufacturer, id.company_name));
    }
  } catch (const std::exception& e) {
    problems.push_back(fmt::format("it does not answer the identity calls ({})", e.what()));
  }
  return problems;
}

}  // namespace kernel
