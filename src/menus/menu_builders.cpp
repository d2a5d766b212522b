// The menu builder and its dispatch.
#include "component/builders.h"
#include "component/catalogue.h"
#include "component/record_index.h"
#include "host/factory.h"
#include "menus/menus_data.h"

namespace tvx::menus {
namespace {

using host::Use;

constexpr auto kMenus = component::IndexRecords<MenuRecord>(component::kMenuNames, {kMenuRecords});

// The reference of a collection member, through the kernel on every call.
// When the kernel cannot resolve the collection or the member, the entry keeps
// a Nothing reference rather than pointing at some other item.
Ptr<host::ItemRef> MemberRef(const Ptr<Kernel>& kernel, const Ptr<host::ItemRef>& collection_ref,
                             const MenuEntry& entry) {
  Use(collection_ref, "ItemRef").Init(std::string(entry.collection), host::ItemKind::Collection);
  Ptr<host::ItemCollection> collection = Use(kernel, "Kernel").GetCollection(collection_ref);
  if (!collection) return nullptr;
  Ptr<host::DDItem> item = collection->AsItem();
  Ptr<host::ItemCollection> view = item ? item->AsCollection() : nullptr;
  if (!view) return nullptr;
  Ptr<host::DDItem> member =
      kernel->GetCollectionMember(view, host::Variant::FromString(std::string(entry.target)));
  return member ? member->Ref() : nullptr;
}

}  // namespace

Ptr<host::Menu> BuildMenu(std::size_t index, const Ptr<Kernel>& kernel,
                          const Ptr<ComponentModel>& model, Ptr<host::Menu> obj) {
  if (index >= kMenus.size() || kMenus[index] == nullptr) return obj;
  const MenuRecord& record = *kMenus[index];
  host::ObjectFactory& factory = Use(model, "MenuBuilder").Factory();
  host::Menu& menu = Use(obj, "ComputeMenuAttrs");
  if (record.label) menu.SetLabel(std::string(*record.label));
  menu.SetItems(factory.NewMenuItemList());
  for (const MenuEntry& entry : record.entries) {
    Ptr<host::MenuItem> item = factory.NewMenuItem();
    Ptr<host::ItemRef> ref = factory.NewItemRef();
    if (!entry.collection.empty()) {
      Use(item, "MenuItem").SetRef(MemberRef(kernel, ref, entry));
    } else {
      Use(ref, "ItemRef").Init(std::string(entry.target), entry.kind);
      Use(item, "MenuItem").SetRef(ref);
    }
    if (entry.qualifiers.display_value) item->SetQualifier(0, true);
    if (entry.qualifiers.read_only) item->SetQualifier(1, true);
    Use(menu.Items(), "Menu.Items").Add(item, 0, 0);
  }
  return obj;
}

}  // namespace tvx::menus
