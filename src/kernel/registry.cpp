#include "kernel/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "kernel/component_library.h"

namespace kernel {
namespace fs = std::filesystem;
using nlohmann::json;

std::string Manifest::FileName() const {
  return fmt::format("{}-{}-{}-{}.json", manufacturer_id, device_type, device_revision,
                     dd_revision);
}

fs::path ComponentRegistry::DefaultDirectory() {
  if (const char* dir = std::getenv("DDHOST_REGISTRY"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    return fs::path(xdg) / "ddhost" / "components";
  }
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : ".") / ".config" / "ddhost" / "components";
}

Manifest ComponentRegistry::Register(const std::string& library_path) {
  auto library = ComponentLibrary::Load(library_path);
  const TvxComponentInfo& info = library->info();
  Manifest manifest;
  manifest.manufacturer_id = info.manufacturer_id;
  manifest.device_type = info.device_type;
  manifest.device_revision = info.device_revision;
  manifest.dd_revision = info.dd_revision;
  manifest.library = library->path();
  manifest.version = info.product_version != nullptr ? info.product_version : "";
  try {
    auto information = library->CreateKernelInformation();
    manifest.device_name = information->DeviceName();
    if (manifest.device_name.empty() || information->ManufacturerName().empty()) {
      throw ComponentError("its KernelInformation gives no device or manufacturer name");
    }
    library->CreateDataModel();
  } catch (const std::exception& e) {
    throw ComponentError(
        fmt::format("refusing to register '{}': it does not answer the identity calls ({})",
                    library_path, e.what()));
  }

  fs::create_directories(directory_);
  const json document = {
      {"manufacturer_id", manifest.manufacturer_id},
      {"device_type", manifest.device_type},
      {"device_revision", manifest.device_revision},
      {"dd_revision", manifest.dd_revision},
      {"library", manifest.library},
      {"version", manifest.version},
      {"device_name", manifest.device_name},
  };
  const fs::path target = directory_ / manifest.FileName();
  const fs::path temporary = target.string() + ".tmp";
  {
    std::ofstream out(temporary);
    out << document.dump(2) << '\n';
    if (!out) throw ComponentError(fmt::format("cannot write manifest '{}'", temporary.string()));
  }
  fs::rename(temporary, target);
  return manifest;
}

int ComponentRegistry::UnregisterLibrary(const std::string& library_path) {
  std::error_code ec;
  const std::string wanted = fs::absolute(library_path, ec).string();
  int removed = 0;
  for (const Manifest& m : List()) {
    if (m.library == wanted || m.library == library_path) {
      removed += fs::remove(directory_ / m.FileName(), ec) ? 1 : 0;
    }
  }
  return removed;
}

bool ComponentRegistry::Unregister(std::uint16_t manufacturer_id, std::uint16_t device_type,
                                   std::uint8_t device_revision, std::uint8_t dd_revision) {
  Manifest key;
  key.manufacturer_id = manufacturer_id;
  key.device_type = device_type;
  key.device_revision = device_revision;
  key.dd_revision = dd_revision;
  std::error_code ec;
  return fs::remove(directory_ / key.FileName(), ec);
}

std::vector<Manifest> ComponentRegistry::List(std::vector<std::string>* problems) const {
  std::vector<Manifest> out;
  std::error_code ec;
  if (!fs::is_directory(directory_, ec)) return out;
  for (const auto& entry : fs::directory_iterator(directory_, ec)) {
    if (entry.path().extension() != ".json") continue;
    try {
      std::ifstream in(entry.path());
      const json document = json::parse(in);
      Manifest m;
      m.manufacturer_id = document.at("manufacturer_id").get<std::uint16_t>();
      m.device_type = document.at("device_type").get<std::uint16_t>();
      m.device_revision = document.at("device_revision").get<std::uint8_t>();
      m.dd_revision = document.at("dd_revision").get<std::uint8_t>();
      m.library = document.at("library").get<std::string>();
      m.version = document.value("version", "");
      m.device_name = document.value("device_name", "");
      out.push_back(std::move(m));
    } catch (const std::exception& e) {
      if (problems != nullptr) {
        problems->push_back(
            fmt::format("manifest '{}' is unreadable: {}", entry.path().string(), e.what()));
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const Manifest& a, const Manifest& b) {
    return std::tie(a.manufacturer_id, a.device_type, a.device_revision, a.dd_revision) <
           std::tie(b.manufacturer_id, b.device_type, b.device_revision, b.dd_revision);
  });
  return out;
}

std::optional<Manifest> ComponentRegistry::Find(std::uint16_t manufacturer_id,
                                                std::uint16_t device_type,
                                                std::optional<std::uint8_t> device_revision) const {
  std::optional<Manifest> best;
  for (const Manifest& m : List()) {
    if (m.manufacturer_id != manufacturer_id || m.device_type != device_type) continue;
    if (device_revision && m.device_revision != *device_revision) continue;
    best = m;  // List is ordered, so the last match has the highest revisions
  }
  return best;
}

}  // namespace kernel
