// The per-user component registry: one manifest per registered component,
// keyed by the device identity it describes.
//
// A manifest is a claim; the library it names is the truth. Whenever a
// manifest is used, its library is loaded and the identity it answers is
// compared with the manifest's and the device's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/component_library.h"

namespace kernel {

// The registry itself cannot be used: no place for it, a folder that cannot
// be read or is a file, a manifest that cannot be written or removed.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Manifest {
  std::uint16_t manufacturer_id = 0;
  std::uint16_t device_type = 0;
  std::uint8_t device_revision = 0;
  std::uint8_t dd_revision = 0;
  std::string library;  // canonical absolute path
  std::string version;  // product version of the library
  std::string device_name;
  std::filesystem::path file;  // the manifest file it was read from or written to

  // File name a new manifest gets: "<manufacturer>-<type>-<revision>-<dd revision>.json".
  std::string FileName() const;
  // "manufacturer 17, device type 50, device revision 2, DD revision 1".
  std::string IdentityText() const;
};

// A manifest's text read as the registry reads it: the manifest when it is
// valid, else why not ("is invalid: ...", "is not JSON: ..."); the library it
// names when it names one, valid or not.
struct ManifestReading {
  std::optional<Manifest> manifest;
  std::optional<std::string> library;
  std::string problem;
};
ManifestReading ReadManifest(const std::string& text);

// The device a component is chosen for (as command 0 reports it).
struct DeviceKey {
  std::uint16_t manufacturer_id = 0;
  std::uint16_t device_type = 0;
  std::uint8_t device_revision = 0;
};

// A registered component chosen by the selection rule, its library loaded.
struct Selection {
  Manifest manifest;
  std::shared_ptr<ComponentLibrary> library;
};

// What a registration wrote, and the registrations of the same identity it
// replaced (their manifests are removed).
struct Registration {
  Manifest manifest;
  std::vector<Manifest> replaced;
};

class ComponentRegistry {
 public:
  explicit ComponentRegistry(std::filesystem::path directory) : directory_(std::move(directory)) {}

  // $DDHOST_REGISTRY, else $XDG_CONFIG_HOME/ddhost/components (an absolute
  // XDG_CONFIG_HOME), else $HOME/.config/ddhost/components. Throws
  // RegistryError when none of them is set.
  static std::filesystem::path DefaultDirectory();

  const std::filesystem::path& directory() const { return directory_; }

  // Loads the library, checks what it answers (ComponentLibrary::IdentityProblems)
  // and writes its manifest atomically, with the library's canonical path.
  // Manifests of the same identity are replaced. Throws ComponentError for a
  // library that is refused, RegistryError when the manifest cannot be written.
  Registration Register(const std::string& library_path);

  // Removes exactly the manifest files that name `library_path` (compared as
  // canonical paths), valid or not, and returns them. Other files are never
  // touched.
  std::vector<std::filesystem::path> UnregisterLibrary(const std::string& library_path);

  // Every valid manifest, ordered by identity. A manifest that cannot be read
  // or is invalid (a field missing, of the wrong type, fractional or out of
  // range) is reported in `problems` with its path and skipped. A registry
  // folder that does not exist yet holds no manifest; one that cannot be read
  // or is not a folder throws RegistryError.
  std::vector<Manifest> List(std::vector<std::string>* problems = nullptr) const;

  // The selection rule, the same for every command: among the manifests for
  // `device` (every manifest when no device is given), by manufacturer and
  // device type, then the highest device revision and the highest DD
  // revision first, the first whose library loads, answers exactly the
  // identity its manifest claims (and the device's), and passes
  // ComponentLibrary::IdentityProblems. Each candidate passed over is
  // reported in `problems` naming the manifest and both identities.
  std::optional<Selection> Select(std::optional<DeviceKey> device,
                                  std::vector<std::string>* problems = nullptr) const;

 private:
  struct Entry;
  std::vector<Entry> Scan() const;

  std::filesystem::path directory_;
};

}  // namespace kernel
