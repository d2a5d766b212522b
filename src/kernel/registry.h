// The per-user component registry: one manifest per registered component,
// keyed by the device identity it describes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kernel {

struct Manifest {
  std::uint16_t manufacturer_id = 0;
  std::uint16_t device_type = 0;
  std::uint8_t device_revision = 0;
  std::uint8_t dd_revision = 0;
  std::string library;  // absolute path
  std::string version;  // product version of the library
  std::string device_name;

  // File name of the manifest: "<manufacturer>-<type>-<revision>-<dd revision>.json".
  std::string FileName() const;
};

class ComponentRegistry {
 public:
  explicit ComponentRegistry(std::filesystem::path directory) : directory_(std::move(directory)) {}

  // $DDHOST_REGISTRY, else $XDG_CONFIG_HOME/ddhost/components, else
  // ~/.config/ddhost/components.
  static std::filesystem::path DefaultDirectory();

  const std::filesystem::path& directory() const { return directory_; }

  // Loads the library, asks it who it is, and writes its manifest (replacing
  // one for the same identity). Throws ComponentError when the library does
  // not load or does not answer the identity calls.
  Manifest Register(const std::string& library_path);

  // Removes the manifests whose library is `library_path`; returns how many.
  int UnregisterLibrary(const std::string& library_path);
  // Removes the manifest of one identity; returns whether there was one.
  bool Unregister(std::uint16_t manufacturer_id, std::uint16_t device_type,
                  std::uint8_t device_revision, std::uint8_t dd_revision);

  // Every readable manifest, ordered by identity. Manifests that cannot be
  // read are reported in `problems` (one line each) and skipped.
  std::vector<Manifest> List(std::vector<std::string>* problems = nullptr) const;

  // The component for an identity: the exact device revision when given, else
  // the highest registered revision of that device type.
  std::optional<Manifest> Find(std::uint16_t manufacturer_id, std::uint16_t device_type,
                               std::optional<std::uint8_t> device_revision = std::nullopt) const;

 private:
  std::filesystem::path directory_;
};

}  // namespace kernel
