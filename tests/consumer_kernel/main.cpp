// Loads the installed component through the installed reference kernel,
// registers its catalogue and walks it: the count of each kind of item, the
// commands announced, and the menu tree from root_menu (the top menu's label
// and entries, every menu reached from it). Usage: consumer_kernel [LIBRARY].
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/kinds.h"
#include "kernel/component_library.h"
#include "kernel/language.h"
#include "kernel/objects.h"
#include "kernel/reference_kernel.h"

#ifndef COMPONENT
#define COMPONENT ""
#endif

namespace {

// A menu's English label, else its name.
std::string LabelOf(const kernel::KMenu& menu, const std::string& name) {
  const std::string text = kernel::LanguageText(menu.label().value_or(""), "en");
  return text.find_first_not_of(" \t") == std::string::npos ? name : text;
}

// The entries of a described menu.
const std::vector<kernel::Ptr<host::MenuItem>>& EntriesOf(const kernel::KMenu& menu) {
  static const std::vector<kernel::Ptr<host::MenuItem>> none;
  const auto* list = dynamic_cast<const kernel::KMenuItemList*>(menu.items().get());
  return list != nullptr ? list->items() : none;
}

// Every menu reached from `name` through menu entries, `name` included.
void Reach(kernel::ReferenceKernel& k, const std::string& name, std::set<std::string>& reached) {
  if (!reached.insert(name).second) return;
  auto menu = std::dynamic_pointer_cast<kernel::KMenu>(k.Find(name));
  if (!menu) return;
  for (const auto& entry : EntriesOf(*menu)) {
    const auto* item = dynamic_cast<const kernel::KMenuItem*>(entry.get());
    if (item != nullptr && item->ref() && kernel::KindOf(item->ref()) == host::ItemKind::Menu) {
      Reach(k, kernel::RefName(item->ref()), reached);
    }
  }
}

int Walk(const std::string& path) {
  auto library = kernel::ComponentLibrary::Load(path);
  const auto& info = library->info();
  std::printf("identity %u-%u-%u-%u %s\n", info.manufacturer_id, info.device_type,
              info.device_revision, info.dd_revision, info.product_name);

  kernel::ReferenceKernel k;
  k.Register(library->CreateDataModel());
  k.DescribeAll();

  const auto items = k.Items();
  std::map<host::ItemKind, int> kinds;
  for (const auto& item : items) kinds[item.kind]++;
  std::printf("items %zu\n", items.size());
  std::printf("commands %d announced %zu\n", kinds[host::ItemKind::Command],
              k.command_list()->refs().size());
  std::printf("menus %d\n", kinds[host::ItemKind::Menu]);

  auto top = std::dynamic_pointer_cast<kernel::KMenu>(k.Find("root_menu"));
  if (!top) {
    std::fprintf(stderr, "consumer_kernel: %s has no menu root_menu\n", path.c_str());
    return 1;
  }
  std::printf("top menu root_menu label %s entries %zu\n", LabelOf(*top, "root_menu").c_str(),
              EntriesOf(*top).size());
  std::set<std::string> reached;
  Reach(k, "root_menu", reached);
  std::printf("menus reached from root_menu %zu\n", reached.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : COMPONENT;
  try {
    return Walk(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "consumer_kernel: %s: %s\n", path.c_str(), e.what());
    return 1;
  }
}
