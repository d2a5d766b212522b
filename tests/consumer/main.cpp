// Loads the installed component through its exported entry points and prints
// its identity and what its KernelInformation object answers.
#include <dlfcn.h>

#include <cstdio>

#include "host/component.h"
#include "host/component_abi.h"

#ifndef COMPONENT
#define COMPONENT ""
#endif

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : COMPONENT;
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "consumer: %s\n", dlerror());
    return 1;
  }
  auto info = reinterpret_cast<host::GetComponentInfoFn>(
      dlsym(library, host::kGetComponentInfoSymbol));
  auto create =
      reinterpret_cast<host::CreateObjectFn>(dlsym(library, host::kCreateObjectSymbol));
  // The ABI version is checked before any other field of the info is read, so a library with
  // another layout exits with 1 before its identity is printed.
  if (!info || !create || info()->abi_version != host::kComponentAbiVersion) {
    std::fprintf(stderr, "consumer: %s is not a component of this host layer\n", path);
    return 1;
  }
  std::printf("identity %u-%u-%u-%u %s\n", info()->manufacturer_id, info()->device_type,
              info()->device_revision, info()->dd_revision, info()->product_name);
  {
    // The block makes object and kernel_information release their object before dlclose, while the
    // library that holds the object's code is still loaded.
    host::Ptr<host::Object> object;
    // A nonzero status from create, or an object that is not an IKernelInformation, ends the run
    // with exit code 1 and no message.
    if (create("KernelInformation", &object) != 0) return 1;
    auto kernel_information = std::dynamic_pointer_cast<host::IKernelInformation>(object);
    if (!kernel_information) return 1;
    std::printf("DeviceName %s\n", kernel_information->DeviceName().c_str());
  }
  dlclose(library);
  return 0;
}
