// The library's exported entry points: how a kernel on this platform finds
// and creates the component's two classes and reads its identity.
//
// A component library exports three C functions:
//   TvxGetComponentInfo  the identity and version block (static storage);
//   TvxCreateObject      creates "KernelInformation" or "DDDataModel";
//   TvxCanUnloadNow      0 when no object of the library is alive, 1 otherwise.
// Objects cross the boundary as host::Ptr, so kernel and component must be
// built with the same compiler and host layer: `abi_version` says which.
#pragma once

#include <cstdint>

#include "host/object.h"

extern "C" {

struct TvxComponentInfo {
  std::uint32_t abi_version;
  std::uint16_t manufacturer_id;
  std::uint16_t device_type;
  std::uint8_t device_revision;
  std::uint8_t dd_revision;
  const char* type_library;  // name of the type library, version 1.0
  const char* type_library_id;
  const char* kernel_information_class_id;
  const char* dd_data_model_class_id;
  // Version block.
  const char* file_version;
  const char* product_version;
  const char* company_name;
  const char* product_name;
  const char* internal_name;
  const char* original_filename;
  const char* legal_copyright;
  const char* string_1000;
};

}  // extern "C"

namespace host {

inline constexpr std::uint32_t kComponentAbiVersion = 1;

inline constexpr const char* kGetComponentInfoSymbol = "TvxGetComponentInfo";
inline constexpr const char* kCreateObjectSymbol = "TvxCreateObject";
inline constexpr const char* kCanUnloadNowSymbol = "TvxCanUnloadNow";

using GetComponentInfoFn = const TvxComponentInfo* (*)();
// Returns 0 and sets *out, or kErrClassNotAvailable for an unknown class name.
using CreateObjectFn = Long (*)(const char* class_name, Ptr<Object>* out);
using CanUnloadNowFn = Long (*)();

}  // namespace host
