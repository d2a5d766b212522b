// The library's exported entry points (see host/component_abi.h).
#include <cstring>

#include "component/dd_data_model.h"
#include "component/identity.h"
#include "component/kernel_information.h"
#include "host/component_abi.h"

// Marks a symbol as exported even when the library is built with hidden default visibility
// (GCC/Clang attribute).
#define TVX_EXPORT __attribute__((visibility("default")))

namespace {

using namespace tvx::component;

// Every argument is a string_view over a literal, so the pointer returned ends in a NUL and stays
// valid while the library is loaded.
constexpr const char* C(std::string_view s) { return s.data(); }

// The field order must follow TvxComponentInfo; kInternalName fills two of its fields.
constexpr TvxComponentInfo kInfo = {
    host::kComponentAbiVersion,
    kManufacturerId,
    kDeviceType,
    kDeviceRevision,
    kDdRevision,
    C(kInternalName),
    C(kTypeLibraryId),
    C(kKernelInformationClassId),
    C(kDDDataModelClassId),
    C(kFileVersion),
    C(kProductVersion),
    C(kCompanyName),
    C(kProductName),
    C(kInternalName),
    C(kOriginalFilename),
    C(kLegalCopyright),
    C(kStringResource1000),
};

}  // namespace

extern "C" {

TVX_EXPORT const TvxComponentInfo* TvxGetComponentInfo() { return &kInfo; }

// Either the short class name or its identifier text selects the class; on success *out holds a
// new object and 0 is returned.
TVX_EXPORT host::Long TvxCreateObject(const char* class_name, host::Ptr<host::Object>* out) {
  if (class_name == nullptr || out == nullptr) return host::kErrInvalidArg;
  if (std::strcmp(class_name, "KernelInformation") == 0 ||
      std::strcmp(class_name, kKernelInformationClassId.data()) == 0) {
    *out = std::make_shared<KernelInformation>();
    return 0;
  }
  if (std::strcmp(class_name, "DDDataModel") == 0 ||
      std::strcmp(class_name, kDDDataModelClassId.data()) == 0) {
    *out = std::make_shared<DDDataModel>();
    return 0;
  }
  // Also returned for a name that differs only in case, since strcmp compares exactly.
  return host::kErrClassNotAvailable;
}

// Returns 0 (may unload) only when no ModuleLock is alive, else 1.
TVX_EXPORT host::Long TvxCanUnloadNow() { return LiveObjects() == 0 ? 0 : 1; }

}  // extern "C"
