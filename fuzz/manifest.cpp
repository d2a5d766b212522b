// The registry manifest reader: any text gives either a valid manifest or
// the reason it is none; a valid manifest has an identity in range and an
// absolute library path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kernel/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const kernel::ManifestReading reading = kernel::ReadManifest(text);
  if (!reading.manifest) {
    if (reading.problem.empty()) std::abort();
    return 0;
  }
  const kernel::Manifest& m = *reading.manifest;
  if (!reading.problem.empty() || m.manufacturer_id == 0 || m.device_type == 0) std::abort();
  if (!std::filesystem::path(m.library).is_absolute()) std::abort();
  if (!reading.library || *reading.library != m.library) std::abort();
  if (m.FileName().empty() || m.IdentityText().empty()) std::abort();
  return 0;
}
