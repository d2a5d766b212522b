// A configuration document as a file: the input is the file's text, read by
// config::ReadFile as `ddhost download` and `compare` read one.
//
// What must hold: a document is refused only with config::DocumentError, and
// its message names the file; every whole number taken (the format version,
// the identities' fields) is a JSON integer in its range, so 1.9, 1e300 or
// 4294967297 never become one; a document taken is written back (ToJson, as
// WriteFile writes it) and read again as the same document.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "config/document.h"
#include "kernel/json_text.h"

namespace {

using nlohmann::json;

const std::filesystem::path& Scratch() {
  static const std::filesystem::path folder = [] {
    const auto path = std::filesystem::temp_directory_path() /
                      ("ddhost-fuzz-config-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  // Registered once the folder is made, so it runs before the folder's own
  // destructor at exit.
  static const bool removed_at_exit = [] {
    return std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }) == 0;
  }();
  (void)removed_at_exit;
  return folder;
}

// The whole number at `key` of `object` as the text gave it: a JSON integer
// equal to `taken`.
void MustBeInteger(const json& object, const char* key, std::int64_t taken) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) std::abort();
  if (it->is_number_unsigned() ? it->get<std::uint64_t>() != static_cast<std::uint64_t>(taken)
                               : it->get<std::int64_t>() != taken) {
    std::abort();
  }
}

bool Same(const config::Document& a, const config::Document& b) {
  const auto& da = a.device;
  const auto& db = b.device;
  const auto& ca = a.component;
  const auto& cb = b.component;
  if (da.manufacturer != db.manufacturer || da.device_type != db.device_type ||
      da.device_id != db.device_id || da.universal_revision != db.universal_revision ||
      da.device_revision != db.device_revision || da.tag != db.tag ||
      a.described_by != b.described_by || ca.device_name != cb.device_name ||
      ca.manufacturer != cb.manufacturer || ca.device_type != cb.device_type ||
      ca.device_revision != cb.device_revision || ca.dd_revision != cb.dd_revision ||
      ca.library_version != cb.library_version || ca.library != cb.library ||
      a.read_at != b.read_at || a.link != b.link || a.values.size() != b.values.size()) {
    return false;
  }
  for (const auto& [name, va] : a.values) {
    const auto it = b.values.find(name);
    if (it == b.values.end()) return false;
    const config::VariableValue& vb = it->second;
    if (!(va.value == vb.value) || va.value.GetType() != vb.value.GetType() ||
        va.text != vb.text || va.unit != vb.unit || va.label != vb.label ||
        va.valid != vb.valid || va.role != vb.role) {
      return false;
    }
  }
  return true;
}

config::Document Read(const std::filesystem::path& path) {
  try {
    return config::ReadFile(path.string());
  } catch (const config::DocumentError& e) {
    if (std::string_view(e.what()).find(path.string()) == std::string_view::npos) std::abort();
    throw;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path path = Scratch() / "site A.json";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  config::Document d;
  try {
    d = Read(path);
  } catch (const config::DocumentError&) {
    return 0;
  }
  // Taken: the text held each whole number as an integer, in its range.
  const json doc = json::parse(std::string(reinterpret_cast<const char*>(data), size));
  const json& device = doc.at("device");
  MustBeInteger(device, "manufacturer_id", d.device.manufacturer);
  MustBeInteger(device, "device_type", d.device.device_type);
  MustBeInteger(device, "device_id", d.device.device_id);
  MustBeInteger(device, "universal_revision", d.device.universal_revision);
  MustBeInteger(device, "device_revision", d.device.device_revision);
  const auto version = doc.at("format_version");
  if (!version.is_number_integer() || version.get<std::int64_t>() < config::kComponentFormatVersion ||
      version.get<std::int64_t>() > config::kFormatVersion) {
    std::abort();
  }
  if (d.described_by == config::DescribedBy::kComponent) {
    const json& component = doc.at("component");
    MustBeInteger(component, "manufacturer_id", d.component.manufacturer);
    MustBeInteger(component, "device_type", d.component.device_type);
    MustBeInteger(component, "device_revision", d.component.device_revision);
    MustBeInteger(component, "dd_revision", d.component.dd_revision);
  }
  if (d.device.manufacturer > 0xFFFF || d.device.device_type > 0xFFFF ||
      d.device.device_id > 0xFFFFFF || d.device.universal_revision > 255 ||
      d.device.device_revision > 255 || d.device.manufacturer < 0 || d.device.device_type < 0) {
    std::abort();
  }
  // Written back as WriteFile writes it (without its sync: a run makes many),
  // and read again as the same.
  const std::filesystem::path again = Scratch() / "written.json";
  std::ofstream(again, std::ios::binary | std::ios::trunc)
      << kernel::JsonText(config::ToJson(d), 2) << '\n';
  if (!Same(d, Read(again))) std::abort();
  return 0;
}
