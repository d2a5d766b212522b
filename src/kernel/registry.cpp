/*
 * Keeps a folder of JSON manifests, each tying a device identity (manufacturer, device type,
 * device revision, DD revision) to the absolute path of a component library. Scan reads every
 * .json file of the folder into an Entry. List, Register, UnregisterLibrary and Select each start
 * from a fresh Scan, so nothing but the folder path is kept between calls. Register loads and
 * checks the library before it writes the new manifest atomically, and only then removes the older
 * manifests of that identity. Select loads each candidate's library to confirm the identity its
 * manifest claims before returning it.
 */
#include "kernel/registry.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>
#include <tuple>

#include "kernel/regular_file.h"
#include "kernel/trace.h"

namespace kernel {
namespace fs = std::filesystem;
using nlohmann::json;

// One .json file of the registry folder as Scan read it.
struct ComponentRegistry::Entry {
  fs::path file;
  // Set only when ReadManifest validated the text; Scan then copies `file` into it, so a valid
  // manifest always knows its own file.
  std::optional<Manifest> manifest;    // when valid
  // Kept apart from `manifest` so that UnregisterLibrary can still find and remove a manifest
  // whose other fields are invalid.
  std::optional<std::string> library;  // when the file names one, valid or not
  // Empty for a valid entry; otherwise a whole sentence starting with "manifest '<path>'", as List
  // and Select report it.
  std::string problem;                 // why it is not valid
};

namespace {

// A field that makes a manifest invalid.
class InvalidField : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Field `key` of `doc` as a whole number from `low` to `high`.
unsigned WholeNumber(const json& doc, const char* key, unsigned low, unsigned high) {
  const auto it = doc.find(key);
  if (it == doc.end()) throw InvalidField(fmt::format("\"{}\" is missing", key));
  if (!it->is_number())
    throw InvalidField(fmt::format("\"{}\" is {}, not a number", key, it->dump()));
  const double number = it->get<double>();
  // JSON integers pass straight through, and a float with no fraction is accepted: 2.0 gives 2,
  // while 2.5 is refused.
  if (it->is_number_float() && number != std::floor(number)) {
    throw InvalidField(fmt::format("\"{}\" is {}, not a whole number", key, it->dump()));
  }
  // The range is checked on the double before the cast, so -1 or 70000 for a 1 to 0xFFFF field is
  // refused rather than wrapped into range.
  if (number < low || number > high) {
    throw InvalidField(fmt::format("\"{}\" is {}, outside {} to {}", key, it->dump(), low, high));
  }
  return static_cast<unsigned>(number);
}

// A missing key gives empty text; a key that is present but not a string throws.
std::string OptionalText(const json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end()) return "";
  if (!it->is_string())
    throw InvalidField(fmt::format("\"{}\" is {}, not a text", key, it->dump()));
  return it->get<std::string>();
}

Manifest ManifestOf(const json& doc) {
  if (!doc.is_object()) throw InvalidField("it is not a JSON object");
  Manifest m;
  // Manufacturer and device type start at 1, so 0 is refused for them; both revisions may be 0.
  m.manufacturer_id = static_cast<std::uint16_t>(WholeNumber(doc, "manufacturer_id", 1, 0xFFFF));
  m.device_type = static_cast<std::uint16_t>(WholeNumber(doc, "device_type", 1, 0xFFFF));
  m.device_revision = static_cast<std::uint8_t>(WholeNumber(doc, "device_revision", 0, 255));
  m.dd_revision = static_cast<std::uint8_t>(WholeNumber(doc, "dd_revision", 0, 255));
  // OptionalText would accept a missing key, so this check is what makes "library" required.
  if (doc.find("library") == doc.end()) throw InvalidField("\"library\" is missing");
  m.library = OptionalText(doc, "library");
  // An empty string is not absolute either, so "library": "" is refused here.
  if (!fs::path(m.library).is_absolute()) {
    throw InvalidField(fmt::format("\"library\" is '{}', not an absolute path", m.library));
  }
  m.version = OptionalText(doc, "version");
  m.device_name = OptionalText(doc, "device_name");
  return m;
}

// The path as a comparable canonical form; a path that does not exist is
// made absolute and normal.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  return (ec ? absolute.lexically_normal() : canonical).string();
}

// A tuple of references, so == and != compare the four identity fields one by one; library,
// version and device name play no part in identity.
auto IdentityOf(const Manifest& m) {
  return std::tie(m.manufacturer_id, m.device_type, m.device_revision, m.dd_revision);
}

// The manifest written atomically (kernel::WriteAtomically).
void WriteManifestFile(const fs::path& target, const std::string& text) {
  try {
    kernel::WriteAtomically(target, text);
  } catch (const FileError& e) {
    throw RegistryError(fmt::format("cannot write manifest '{}': {}", target.string(), e.what()));
  }
}

}  // namespace

ManifestReading ReadManifest(const std::string& text) {
  ManifestReading out;
  try {
    const json doc = json::parse(text);
    if (doc.is_object()) {
      // The library is taken before ManifestOf runs, so it survives a manifest that is invalid for
      // any other reason.
      if (auto library = doc.find("library"); library != doc.end() && library->is_string()) {
        out.library = library->get<std::string>();
      }
    }
    out.manifest = ManifestOf(doc);
  } catch (const InvalidField& e) {
    out.problem = fmt::format("is invalid: {}", e.what());
  } catch (const json::exception& e) {
    // Only syntax errors reach here: ManifestOf checks each field's type before converting it.
    out.problem = fmt::format("is not JSON: {}", Clipped(e.what(), 200));
  }
  return out;
}

// For example 17, 50, 2, 1 gives "17-50-2-1.json"; Register derives ".2.json", ".3.json" and so on
// from the same parts when that name is taken.
std::string Manifest::FileName() const {
  return fmt::format("{}-{}-{}-{}.json", manufacturer_id, device_type, device_revision,
                     dd_revision);
}

std::string Manifest::IdentityText() const {
  return fmt::format("manufacturer {}, device type {}, device revision {}, DD revision {}",
                     manufacturer_id, device_type, device_revision, dd_revision);
}

fs::path ComponentRegistry::DefaultDirectory() {
  // Used exactly as given, even when relative; an empty value counts as unset.
  if (const char* dir = std::getenv("DDHOST_REGISTRY"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  // A relative XDG_CONFIG_HOME is ignored and the HOME fallback used instead.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME");
      xdg != nullptr && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / "ddhost" / "components";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return fs::path(home) / ".config" / "ddhost" / "components";
  }
  throw RegistryError(
      "no place for the component registry: neither DDHOST_REGISTRY, an absolute "
      "XDG_CONFIG_HOME nor HOME is set");
}

std::vector<ComponentRegistry::Entry> ComponentRegistry::Scan() const {
  std::vector<Entry> out;
  std::error_code ec;
  const fs::file_status status = fs::status(directory_, ec);
  // A missing folder is not an error: it just means nothing is registered yet. This is tested
  // before `ec`, which is also set in that case.
  if (status.type() == fs::file_type::not_found) return out;
  if (ec) {
    throw RegistryError(fmt::format("cannot read the component registry '{}': {}",
                                    directory_.string(), ErrorPhrase(ec.value())));
  }
  if (!fs::is_directory(status)) {
    throw RegistryError(
        fmt::format("the component registry '{}' is not a folder", directory_.string()));
  }
  // A failure to open or to advance the iterator ends the loop through `ec`, and the check after
  // the loop throws it.
  fs::directory_iterator it(directory_, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& file = it->path();
    // Besides other files, this skips the temporary files of WriteAtomically:
    // ".17-50-2-1.json.AbCdEf" has the extension ".AbCdEf".
    if (file.extension() != ".json") continue;
    Entry entry;
    entry.file = file;
    std::string text;
    try {
      // A folder or FIFO named "x.json" is refused here and kept as an entry with a problem, so it
      // is reported rather than silently skipped.
      text = ReadRegularFile(file);
    } catch (const FileError& e) {
      entry.problem = fmt::format("manifest '{}' cannot be read: {}", file.string(), e.what());
      out.push_back(std::move(entry));
      continue;
    }
    ManifestReading reading = ReadManifest(text);
    entry.manifest = std::move(reading.manifest);
    entry.library = std::move(reading.library);
    if (entry.manifest) {
      entry.manifest->file = file;
    } else {
      entry.problem = fmt::format("manifest '{}' {}", file.string(), reading.problem);
    }
    // Entries come in directory order, which the filesystem decides; List and Select sort them
    // afterwards.
    out.push_back(std::move(entry));
  }
  if (ec) {
    throw RegistryError(fmt::format("cannot read the component registry '{}': {}",
                                    directory_.string(), ErrorPhrase(ec.value())));
  }
  return out;
}

std::vector<Manifest> ComponentRegistry::List(std::vector<std::string>* problems) const {
  std::vector<Manifest> out;
  for (Entry& entry : Scan()) {
    if (entry.manifest) {
      out.push_back(std::move(*entry.manifest));
    } else if (problems != nullptr) {
      problems->push_back(entry.problem);
    }
  }
  // The file path breaks ties, so several manifests of one identity come in a fixed order on every
  // run.
  std::sort(out.begin(), out.end(), [](const Manifest& a, const Manifest& b) {
    return std::tie(a.manufacturer_id, a.device_type, a.device_revision, a.dd_revision, a.file) <
           std::tie(b.manufacturer_id, b.device_type, b.device_revision, b.dd_revision, b.file);
  });
  return out;
}

Registration ComponentRegistry::Register(const std::string& library_path) {
  std::error_code ec;
  // The canonical path is used when the library exists. Otherwise the path is passed on as given,
  // so Load reports the failure with the name the user typed.
  const fs::path canonical = fs::canonical(library_path, ec);
  auto library = ComponentLibrary::Load(ec ? library_path : canonical.string());
  const std::vector<std::string> problems = library->IdentityProblems();
  if (!problems.empty()) {
    std::string why;
    // Every problem is reported, joined with "; ", not just the first.
    for (const std::string& p : problems) why += (why.empty() ? "" : "; ") + p;
    throw ComponentError(ComponentErrorCode::kRefused,
                         fmt::format("refusing to register '{}': {}", library_path, why));
  }
  try {
    // A trial run: a library whose data model cannot be built is refused before any manifest is
    // written.
    library->CreateDataModel();
  } catch (const std::exception& e) {
    throw ComponentError(ComponentErrorCode::kRefused,
                         fmt::format("refusing to register '{}': {}", library_path, e.what()));
  }
  const TvxComponentInfo& info = library->info();
  Registration out;
  Manifest& manifest = out.manifest;
  manifest.manufacturer_id = info.manufacturer_id;
  manifest.device_type = info.device_type;
  manifest.device_revision = info.device_revision;
  manifest.dd_revision = info.dd_revision;
  manifest.library = library->path();
  manifest.version = info.product_version;
  manifest.device_name = library->CreateKernelInformation()->DeviceName();

  // The manifests of this identity are replaced; a file of the new name that
  // holds anything else is left alone and the new manifest named apart.
  std::vector<fs::path> same_identity;
  std::vector<fs::path> others;
  for (const Entry& entry : Scan()) {
    if (entry.manifest && IdentityOf(*entry.manifest) == IdentityOf(manifest)) {
      same_identity.push_back(entry.file);
      // Re-registering the same library is not reported as a replacement; the old file is still
      // removed below.
      if (Canonical(entry.manifest->library) != manifest.library) {
        out.replaced.push_back(*entry.manifest);
      }
    } else {
      // Invalid, unreadable and foreign-identity files all land here, so they are never
      // overwritten or removed.
      others.push_back(entry.file);
    }
  }
  manifest.file = directory_ / manifest.FileName();
  // For example, if an invalid file "17-50-2-1.json" exists, the new manifest becomes
  // "17-50-2-1.2.json", then ".3.json", until the name is not among `others`. A same-identity file
  // of the plain name is simply overwritten.
  for (int n = 2; std::find(others.begin(), others.end(), manifest.file) != others.end(); ++n) {
    manifest.file = directory_ / fmt::format("{}-{}-{}-{}.{}.json", manifest.manufacturer_id,
                                             manifest.device_type, manifest.device_revision,
                                             manifest.dd_revision, n);
  }

  // Runs only after the library has passed every check, so a refused library leaves no empty
  // registry folder behind.
  fs::create_directories(directory_, ec);
  if (ec) {
    throw RegistryError(fmt::format("cannot create the component registry '{}': {}",
                                    directory_.string(), ErrorPhrase(ec.value())));
  }
  const json document = {
      {"manufacturer_id", manifest.manufacturer_id},
      {"device_type", manifest.device_type},
      {"device_revision", manifest.device_revision},
      {"dd_revision", manifest.dd_revision},
      {"library", manifest.library},
      {"version", manifest.version},
      {"device_name", manifest.device_name},
  };
  // Written before anything is removed, so a failed write leaves the old registrations in place.
  WriteManifestFile(manifest.file, document.dump(2) + "\n");
  for (const fs::path& file : same_identity) {
    // The new file is skipped when it reused an old name. A file already gone (false with no
    // error) is tolerated; any other error throws with the new manifest written and only some old
    // ones removed.
    if (file != manifest.file && !fs::remove(file, ec) && ec) {
      throw RegistryError(fmt::format("cannot remove the replaced manifest '{}': {}", file.string(),
                                      ErrorPhrase(ec.value())));
    }
  }
  return out;
}

std::vector<fs::path> ComponentRegistry::UnregisterLibrary(const std::string& library_path) {
  const std::string wanted = Canonical(library_path);
  std::vector<fs::path> removed;
  for (const Entry& entry : Scan()) {
    // Unreadable files, non-JSON text and manifests without a string library name nothing, so they
    // are never removed.
    if (!entry.library) continue;
    // An absolute library is compared in canonical form. A relative one, which is invalid anyway,
    // is matched only against the argument's raw text.
    const bool names_it = fs::path(*entry.library).is_absolute()
                              ? Canonical(*entry.library) == wanted
                              : *entry.library == library_path;
    if (!names_it) continue;
    std::error_code ec;
    // A file that vanished meanwhile is tolerated. Any other failure throws, and the files removed
    // before it stay removed.
    if (!fs::remove(entry.file, ec) && ec) {
      throw RegistryError(
          fmt::format("cannot remove manifest '{}': {}", entry.file.string(),
                      ErrorPhrase(ec.value())));
    }
    removed.push_back(entry.file);
  }
  return removed;
}

std::optional<Selection> ComponentRegistry::Select(std::optional<DeviceKey> device,
                                                   std::vector<std::string>* problems) const {
  std::vector<Manifest> candidates;
  // List has already sorted the manifests and reported the invalid ones. The device filter leaves
  // the DD revision open, since the device does not report one.
  for (Manifest& m : List(problems)) {
    if (device &&
        (m.manufacturer_id != device->manufacturer_id || m.device_type != device->device_type ||
         m.device_revision != device->device_revision)) {
      continue;
    }
    candidates.push_back(std::move(m));
  }
  // Manufacturer and device type ascend, while the revisions descend: for one device, (3,2),
  // (3,0), (2,1). The stable sort keeps List's file order among equal identities.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Manifest& a, const Manifest& b) {
    if (a.manufacturer_id != b.manufacturer_id) return a.manufacturer_id < b.manufacturer_id;
    if (a.device_type != b.device_type) return a.device_type < b.device_type;
    return std::tie(a.device_revision, a.dd_revision) > std::tie(b.device_revision, b.dd_revision);
  });
  auto pass_over = [&](const Manifest& m, const std::string& why) {
    if (problems != nullptr) {
      problems->push_back(fmt::format("manifest '{}' is passed over: {}", m.file.string(), why));
    }
  };
  for (const Manifest& m : candidates) {
    std::shared_ptr<ComponentLibrary> library;
    try {
      // Only ComponentError is passed over; any other exception from Load propagates out of
      // Select.
      library = ComponentLibrary::Load(m.library);
    } catch (const ComponentError& e) {
      pass_over(m, e.what());
      continue;
    }
    const TvxComponentInfo& info = library->info();
    Manifest answered;
    answered.manufacturer_id = info.manufacturer_id;
    answered.device_type = info.device_type;
    answered.device_revision = info.device_revision;
    answered.dd_revision = info.dd_revision;
    // Compared with the manifest, DD revision included. The manifest already matched the device,
    // so this also checks the device's identity.
    if (IdentityOf(answered) != IdentityOf(m)) {
      pass_over(m, fmt::format("it claims {}, but its library '{}' answers {}", m.IdentityText(),
                               m.library, answered.IdentityText()));
      continue;
    }
    const std::vector<std::string> wrong = library->IdentityProblems();
    if (!wrong.empty()) {
      // Only the first problem is reported here, unlike Register, which reports them all.
      pass_over(m, fmt::format("its library '{}': {}", m.library, wrong.front()));
      continue;
    }
    // The first library that passes is returned; later candidates are never loaded.
    return Selection{m, library};
  }
  return std::nullopt;
}

}  // namespace kernel
