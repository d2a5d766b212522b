// ddhost info, items and the registry commands.
#include <fmt/format.h>

#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "ddhost/commands.h"
#include "session/component_source.h"
#include "ddhost/json_output.h"
#include "kernel/reference_kernel.h"
#include "kernel/registry.h"
#include "kernel/trace.h"

namespace ddhost {
using nlohmann::json;

namespace {

json PictureJson(const host::Ptr<host::Picture>& picture) {
  return {{"width", picture->Width()},
          {"height", picture->Height()},
          {"bits_per_pixel", picture->BitsPerPixel()}};
}

// A version-block string; a library may leave one out (null).
json BlockText(const char* text) { return text != nullptr ? json(text) : json(nullptr); }
std::string BlockLine(const char* text) { return text != nullptr ? text : "(missing)"; }

std::string PictureText(const host::Ptr<host::Picture>& picture) {
  return fmt::format("{} x {}, {} bits per pixel", picture->Width(), picture->Height(),
                     picture->BitsPerPixel());
}

}  // namespace

int RunInfo(const Options& options) {
  auto library = OpenComponent(options.component);
  auto info = library->CreateKernelInformation();
  const TvxComponentInfo& id = library->info();

  host::Long application_id = 0;
  std::string ext_name;
  std::string ext_description;
  info->GetExtMenuDescription(0, application_id, ext_name, ext_description);

  json doc;
  doc["DeviceName"] = info->DeviceName();
  doc["DeviceDescription"] = info->DeviceDescription();
  doc["ManufacturerName"] = info->ManufacturerName();
  doc["ServerName"] = info->ServerName();
  doc["ServerPath"] = info->ServerPath();
  doc["GetLocalVersion"] = info->GetLocalVersion();
  doc["ManufacturerIcon"] = PictureJson(info->ManufacturerIcon());
  doc["DeviceIcon"] = PictureJson(info->DeviceIcon());
  doc["ExternalHelpFile"] = info->ExternalHelpFile();
  json std_menu = json::object();
  for (host::Long id_ = 0; id_ <= 13; ++id_)
    std_menu[std::to_string(id_)] = info->StdMenuEntry(id_);
  doc["StdMenuEntry"] = std_menu;
  doc["ExtMenuEntry"] = {{"0", info->ExtMenuEntry(0)}};
  doc["GetExtMenuDescription"] = {
      {"ApplicationID", application_id}, {"Name", ext_name}, {"Description", ext_description}};
  doc["identity"] = {{"manufacturer_id", id.manufacturer_id},
                     {"device_type", id.device_type},
                     {"device_revision", id.device_revision},
                     {"dd_revision", id.dd_revision}};
  doc["version_block"] = {{"FileVersion", BlockText(id.file_version)},
                          {"ProductVersion", BlockText(id.product_version)},
                          {"CompanyName", BlockText(id.company_name)},
                          {"ProductName", BlockText(id.product_name)},
                          {"InternalName", BlockText(id.internal_name)},
                          {"OriginalFilename", BlockText(id.original_filename)},
                          {"LegalCopyright", BlockText(id.legal_copyright)}};
  doc["library"] = library->path();

  if (options.json) {
    PrintJson(doc, "info");
    return 0;
  }
  auto row = [](std::string_view key, const std::string& value) {
    std::cout << fmt::format("{:<22} {}\n", key, kernel::Escaped(value));
  };
  row("DeviceName", info->DeviceName());
  row("DeviceDescription", info->DeviceDescription());
  row("ManufacturerName", info->ManufacturerName());
  row("ServerName", info->ServerName());
  row("ServerPath", info->ServerPath());
  row("GetLocalVersion", kernel::Quote(info->GetLocalVersion()));
  row("ManufacturerIcon", PictureText(info->ManufacturerIcon()));
  row("DeviceIcon", PictureText(info->DeviceIcon()));
  row("ExternalHelpFile", kernel::Quote(info->ExternalHelpFile()));
  for (host::Long menu = 0; menu <= 13; ++menu) {
    const std::string name = info->StdMenuEntry(menu);
    row(fmt::format("StdMenuEntry({})", menu), name.empty() ? "\"\"" : name);
  }
  row("ExtMenuEntry(0)", kernel::Quote(info->ExtMenuEntry(0)));
  row("Identity",
      fmt::format("manufacturer {}, device type {}, device revision {}, DD revision {}",
                  id.manufacturer_id, id.device_type, id.device_revision, id.dd_revision));
  row("FileVersion", BlockLine(id.file_version));
  row("ProductVersion", BlockLine(id.product_version));
  row("InternalName", BlockLine(id.internal_name));
  row("Library", library->path());
  return 0;
}

std::vector<std::string> KindOptionNames() {
  std::vector<std::string> names;
  for (const host::ItemKindName& k : host::kItemKinds) {
    if (k.kind == host::ItemKind::RefreshRelation) names.emplace_back("relation");
    names.emplace_back(k.name);
  }
  return names;
}

int RunItems(const Options& options, const std::string& kind) {
  auto library = OpenComponent(options.component);
  kernel::ReferenceKernel k;
  k.Register(library->CreateDataModel());

  // --kind relation covers both relation kinds.
  auto selected = [&](host::ItemKind of) {
    if (kind.empty()) return true;
    if (kind == "relation") {
      return of == host::ItemKind::RefreshRelation || of == host::ItemKind::UnitRelation;
    }
    return host::ItemKindNamed(kind) == of;
  };

  std::map<std::string, int> counts;
  json items = json::array();
  int index = 0;
  for (const kernel::RegisteredItem& item : k.Items()) {
    ++index;
    counts[std::string(host::NameOf(item.kind))]++;
    if (!selected(item.kind)) continue;
    items.push_back({{"index", index},
                     {"name", item.name},
                     {"kind", host::Code(item.kind)},
                     {"kind_name", host::NameOf(item.kind)}});
  }
  if (options.json) {
    json doc = {{"items", items},
                {"counts", counts},
                {"command_list", k.command_list()->refs().size()},
                {"relation_list", k.relation_list()->refs().size()}};
    PrintJson(doc, "items");
    return 0;
  }
  std::cout << fmt::format("{:>4}  {:<36} {:>4}  {}\n", "#", "name", "kind", "");
  for (const auto& item : items) {
    std::cout << fmt::format("{:>4}  {:<36} {:>4}  {}\n", item["index"].get<int>(),
                             item["name"].get<std::string>(), item["kind"].get<int>(),
                             item["kind_name"].get<std::string>());
  }
  std::cout << fmt::format("{} items listed; registered:", items.size());
  for (const auto& [name, count] : counts) std::cout << fmt::format(" {} {},", count, name);
  std::cout << fmt::format(" command list {}, relation list {}\n", k.command_list()->refs().size(),
                           k.relation_list()->refs().size());
  return 0;
}

int RunRegister(const std::string& library) {
  kernel::ComponentRegistry registry(kernel::ComponentRegistry::DefaultDirectory());
  const kernel::Registration r = registry.Register(library);
  const kernel::Manifest& m = r.manifest;
  std::cout << fmt::format(
      "registered {} (manufacturer {}, device type {}, device revision {}, DD revision {}, "
      "version {})\n  library  {}\n  manifest {}\n",
      m.device_name, m.manufacturer_id, m.device_type, m.device_revision, m.dd_revision, m.version,
      m.library, m.file.string());
  for (const kernel::Manifest& old : r.replaced) {
    std::cout << fmt::format("  replaces {} (library {}, manifest {})\n", old.device_name,
                             old.library, old.file.string());
  }
  return 0;
}

int RunUnregister(const std::string& library) {
  kernel::ComponentRegistry registry(kernel::ComponentRegistry::DefaultDirectory());
  const auto removed = registry.UnregisterLibrary(library);
  if (removed.empty()) {
    std::cerr << fmt::format("ddhost: error: no registered component uses library '{}'\n", library);
    return 1;
  }
  std::cout << fmt::format("unregistered {} component{} using {}\n", removed.size(),
                           removed.size() == 1 ? "" : "s", library);
  for (const auto& file : removed) std::cout << "  removed " << file.string() << '\n';
  return 0;
}

int RunRegistryList(const Options& options) {
  kernel::ComponentRegistry registry(kernel::ComponentRegistry::DefaultDirectory());
  std::vector<std::string> problems;
  const auto manifests = registry.List(&problems);
  if (options.json) {
    json list = json::array();
    for (const auto& m : manifests) {
      list.push_back({{"manufacturer_id", m.manufacturer_id},
                      {"device_type", m.device_type},
                      {"device_revision", m.device_revision},
                      {"dd_revision", m.dd_revision},
                      {"library", m.library},
                      {"version", m.version},
                      {"device_name", m.device_name},
                      {"manifest", m.file.string()}});
    }
    PrintJson({{"directory", registry.directory().string()},
               {"components", list},
               {"problems", problems}},
              "registry");
    return 0;
  }
  std::cout << "registry " << registry.directory().string() << '\n';
  if (manifests.empty()) std::cout << "  (no components registered)\n";
  for (const auto& m : manifests) {
    std::cout << fmt::format("  {}/{} rev {} DD rev {}  {}  {}  {}\n", m.manufacturer_id,
                             m.device_type, m.device_revision, m.dd_revision, m.device_name,
                             m.version, m.library);
  }
  for (const auto& p : problems) std::cerr << "ddhost: warning: " << p << '\n';
  return 0;
}

}  // namespace ddhost
