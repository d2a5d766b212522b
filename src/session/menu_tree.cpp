// The menu tree as the kernel sees it: labels in a language, current values
// with their units, marks for read-only, invalid and unavailable entries.
#include "session/menu_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>

#include "session/session.h"
#include "kernel/language.h"
#include "kernel/presentation.h"
#include "kernel/trace.h"

namespace ddhost {
using nlohmann::json;

namespace {

// Renders one menu tree: shown_ lives as long as the renderer and is shared by every Menu call, so
// a menu met a second time anywhere in the tree is marked rather than expanded again. MenuTree
// makes a new renderer for each tree.
class MenuRenderer {
 public:
  MenuRenderer(Session& session, const MenuOptions& m)
      : session_(session),
        k_(session.kernel()),
        language_(m.language),
        depth_(m.depth),
        readable_(m.readable) {}

  // `level` is 0 for the menu asked for and grows by one per submenu; a negative depth_ expands
  // without limit. With depth 1, the top menu lists its entries and each submenu in it comes back
  // collapsed.
  json Menu(const std::string& name, int level) {
    auto menu = std::dynamic_pointer_cast<kernel::KMenu>(session_.Item(name));
    if (!menu) throw std::invalid_argument(fmt::format("'{}' is not a menu", name));
    k_.kernel()->Describe(menu);
    json doc = {{"name", name}, {"kind", "menu"}};
    Label(doc, menu->label(), name);
    // The name is recorded before the depth check and before any recursion, so cycles end. A menu
    // first met collapsed is also shown as shown_above when it appears again later.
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
    // A menu whose items are not a KMenuItemList gets an empty entries array.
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
  void Label(json& doc, const std::optional<std::string>& label, const std::string& name) const {
    const ShownLabel shown = LabelOf(label, name, language_);
    doc["label"] = shown.text;
    if (shown.from_name) doc["label_from_name"] = true;
  }

  json Entry(const kernel::KMenuItem& item, int level) {
    // Qualifier 0 decides whether a value is shown, qualifier 1 marks the entry read-only.
    const bool display = item.qualifiers()[0];
    const bool read_only = item.qualifiers()[1];
    // An item whose reference did not resolve is still listed, so the entries keep their
    // positions.
    if (!item.ref()) return {{"kind", "unresolved"}, {"read_only", read_only}};
    const std::string name = kernel::RefName(item.ref());
    const host::ItemKind kind = kernel::KindOf(item.ref());
    if (kind == host::ItemKind::Menu) {
      json sub = Menu(name, level + 1);
      // Set after Menu returns, so it is present on collapsed and shown_above submenus as well.
      sub["read_only"] = read_only;
      return sub;
    }
    if (kind == host::ItemKind::Method) {
      auto method = std::dynamic_pointer_cast<kernel::KMethod>(session_.Item(name));
      k_.kernel()->Describe(method);
      json doc = {{"kind", "method"}, {"name", name}};
      Label(doc, method->label(), name);
      doc["valid"] = session_.ComputeValidity(name);
      return doc;
    }
    auto variable = std::dynamic_pointer_cast<kernel::KVariable>(session_.Item(name));
    k_.kernel()->Describe(variable);  // attributes as they are at this moment
    json doc = {{"kind", "variable"}, {"name", name}};
    Label(doc, variable->label(), name);
    doc["display_value"] = display;
    doc["read_only"] = read_only;
    doc["valid"] = session_.ComputeValidity(name);
    // Added only when a readable check was given and refuses this variable; otherwise the key is
    // absent.
    if (readable_ && !readable_(name)) doc["readable"] = false;
    // Value and unit are fetched only for entries that display their value.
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
  std::function<bool(const std::string&)> readable_;
  std::set<std::string> shown_;
};

}  // namespace

ShownLabel LabelOf(const std::optional<std::string>& label, std::string_view name,
                   const std::string& language) {
  std::string text = kernel::LanguageText(label.value_or(""), language);
  // A label that is empty or only blanks and tabs in this language falls back to a label made from
  // the name.
  if (text.find_first_not_of(" \t") != std::string::npos) return {std::move(text), false};
  return {LabelFromName(name), true};
}

std::string LabelFromName(std::string_view name) {
  // Words end at underscores, before a capital that follows a small letter
  // or a digit, and before the last capital of a run followed by a small
  // letter ("CCFMethod": "CCF", "Method").
  std::vector<std::string> words(1);
  const auto upper = [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; };
  const auto lower = [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_' || c == ' ') {
      if (!words.back().empty()) words.emplace_back();
      continue;
    }
    const std::string& word = words.back();
    // For "CCFMethod": 'M' follows the capital 'F' but the next character 'e' is small, so "CCF"
    // ends there. In "Tag2Value" the 'V' follows the digit '2', so a new word starts.
    const bool starts = !word.empty() && upper(c) &&
                        (!upper(word.back()) || (i + 1 < name.size() && lower(name[i + 1])));
    if (starts) words.emplace_back();
    words.back() += c;
  }
  // A trailing separator leaves an empty last word; leading and repeated separators never make
  // one.
  if (words.back().empty()) words.pop_back();
  std::string text;
  for (std::string word : words) {
    // An abbreviation (two or more capitals) keeps its case, any other word is small.
    const bool abbreviation = word.size() > 1 && std::none_of(word.begin(), word.end(), lower);
    if (!abbreviation) {
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (text.empty()) {
      // Only the first word is capitalised, so "pv_unit_code" becomes "Pv unit code" and
      // "CCFMethod" becomes "CCF method".
      word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    } else {
      text += ' ';
    }
    text += word;
  }
  // A name made only of separators gives no words and comes back unchanged.
  return text.empty() ? std::string(name) : text;
}

json MenuTree(Session& session, const MenuOptions& m) {
  MenuRenderer renderer(session, m);
  // With no name given, the tree starts at root_menu, at level 0.
  return renderer.Menu(m.name.empty() ? "root_menu" : m.name, 0);
}

}  // namespace ddhost
