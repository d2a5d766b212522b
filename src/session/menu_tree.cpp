// The menu tree as the kernel sees it: labels in a language, current values
// with their units, marks for read-only, invalid and unavailable entries.
#include "session/menu_tree.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>

#include "session/session.h"
#include "kernel/language.h"
#include "kernel/presentation.h"
#include "kernel/trace.h"

namespace ddhost {
using nlohmann::json;

namespace {

class MenuRenderer {
 public:
  MenuRenderer(Session& session, std::string language, int depth)
      : session_(session), k_(session.kernel()), language_(std::move(language)), depth_(depth) {}

  json Menu(const std::string& name, int level) {
    auto menu = std::dynamic_pointer_cast<kernel::KMenu>(session_.Item(name));
    if (!menu) throw std::invalid_argument(fmt::format("'{}' is not a menu", name));
    k_.kernel()->Describe(menu);
    json doc = {{"name", name}, {"kind", "menu"}, {"label", Text(menu->label().value_or(""))}};
    if (shown_.count(name) != 0) {
      doc["shown_above"] = true;  // reached again: not expanded twice
      return doc;
    }
    shown_.insert(name);
    if (depth_ >= 0 && level >= depth_) {
      doc["collapsed"] = true;
      return doc;
    }
    json entries = json::array();
    const auto* list = dynamic_cast<const kernel::KMenuItemList*>(menu->items().get());
    for (const auto& i :
         list != nullptr ? list->items() : std::vector<host::Ptr<host::MenuItem>>{}) {
      const auto* item = dynamic_cast<const kernel::KMenuItem*>(i.get());
      entries.push_back(Entry(*item, level));
    }
    doc["entries"] = entries;
    return doc;
  }

 private:
  std::string Text(const std::string& multilingual) const {
    return kernel::LanguageText(multilingual, language_);
  }

  json Entry(const kernel::KMenuItem& item, int level) {
    const bool display = item.qualifiers()[0];
    const bool read_only = item.qualifiers()[1];
    if (!item.ref()) return {{"kind", "unresolved"}, {"read_only", read_only}};
    const std::string name = kernel::RefName(item.ref());
    const host::ItemKind kind = kernel::KindOf(item.ref());
    if (kind == host::ItemKind::Menu) {
      json sub = Menu(name, level + 1);
      sub["read_only"] = read_only;
      return sub;
    }
    if (kind == host::ItemKind::Method) {
      auto method = std::dynamic_pointer_cast<kernel::KMethod>(session_.Item(name));
      k_.kernel()->Describe(method);
      return {{"kind", "method"},
              {"name", name},
              {"label", Text(method->label().value_or(""))},
              {"valid", session_.ComputeValidity(name)}};
    }
    auto variable = std::dynamic_pointer_cast<kernel::KVariable>(session_.Item(name));
    k_.kernel()->Describe(variable);  // attributes as they are at this moment
    json doc = {{"kind", "variable"},
                {"name", name},
                {"label", Text(variable->label().value_or(""))},
                {"display_value", display},
                {"read_only", read_only},
                {"valid", session_.ComputeValidity(name)}};
    if (display) {
      doc["value"] = kernel::ValueText(k_, name, language_);
      doc["unit"] = kernel::DisplayedUnit(k_, k_.relations(), name, language_);
    }
    return doc;
  }

  Session& session_;
  kernel::ReferenceKernel& k_;
  std::string language_;
  int depth_;
  std::set<std::string> shown_;
};

}  // namespace

json MenuTree(Session& session, const MenuOptions& m) {
  MenuRenderer renderer(session, m.language, m.depth);
  return renderer.Menu(m.name.empty() ? "root_menu" : m.name, 0);
}

}  // namespace ddhost
