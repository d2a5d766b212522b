// Loading a component library and creating its two classes.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/component.h"
#include "host/component_abi.h"

namespace kernel {

// Why a component library could not be loaded or did not answer as a component.
enum class ComponentErrorCode : std::uint8_t {
  kNotAFile,         // the path names no regular file
  kLoadFailed,       // the dynamic loader refused the file
  kNotAComponent,    // an entry point is missing
  kNoIdentity,       // the identity call gave nothing
  kAbiMismatch,      // built for another version of the host interfaces
  kCreateFailed,     // an object could not be created, or lacks its interface
  kRefused,          // registration refused: the identity answers do not pass the checks
  kNoLibrary,        // no component library to use at all
};

// The code's name, for logs and tests ("not a component").
std::string_view ComponentErrorName(ComponentErrorCode code);

// A component library could not be loaded or did not answer as a component.
class ComponentError : public std::runtime_error {
 public:
  ComponentError(ComponentErrorCode code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  ComponentErrorCode code() const { return code_; }

 private:
  ComponentErrorCode code_;
};

// A loaded component library. The library stays mapped for the life of the
// process: objects it created may outlive this handle, and their code lives
// in the library.
class ComponentLibrary {
 public:
  // Loads the library at `path` and checks its entry points and identity.
  static std::shared_ptr<ComponentLibrary> Load(const std::string& path);

  const std::string& path() const { return path_; }
  const TvxComponentInfo& info() const { return *info_; }

  std::shared_ptr<host::IKernelInformation> CreateKernelInformation() const;
  std::shared_ptr<host::IDDDataModel> CreateDataModel() const;
  // True when no object of the library is alive.
  bool CanUnloadNow() const;

  // What is wrong with the identity the library answers, one line each (none
  // for a sound library): a manufacturer or device type of 0, a version-block
  // string missing, a device name other than the version block's product
  // name, a manufacturer name other than its company name, or a
  // KernelInformation that cannot be created.
  std::vector<std::string> IdentityProblems() const;

 private:
  ComponentLibrary() = default;
  std::shared_ptr<host::Object> Create(const char* class_name) const;

  std::string path_;
  void* handle_ = nullptr;
  const TvxComponentInfo* info_ = nullptr;
  host::CreateObjectFn create_ = nullptr;
  host::CanUnloadNowFn can_unload_ = nullptr;
};

}  // namespace kernel
