// The menu tree of a session's description, as `ddhost menu --json` prints it
// and the page shows it.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ddhost {

class Session;

struct MenuOptions {
  std::string name;  // default root_menu
  std::vector<std::string> settings;
  std::string language;
  int depth = -1;  // -1: the whole tree
  // When given: whether the device can be asked for a variable's value (a
  // command of the description reads it); a variable it says no to is
  // marked `"readable": false`.
  std::function<bool(const std::string& variable)> readable;
};

// The label a person sees for an item: its label in `language`, else (the
// description gives none, or an empty text) one made from its name, and
// `from_name` says so.
struct ShownLabel {
  std::string text;
  bool from_name = false;
};
ShownLabel LabelOf(const std::optional<std::string>& label, std::string_view name,
                   const std::string& language);

// A name as words: "enter_exit_current_simulation" reads "Enter exit current
// simulation", "__TVX__ResetCCFMethod" "TVX reset CCF method".
std::string LabelFromName(std::string_view name);

// The tree from `menu.name` (root_menu unless given) for the session's
// current values: `name`, `kind`, `label`, `entries` (variables with
// `value`, `text`, `unit`, marks); an item without a label is named after its
// name, with `"label_from_name": true`. Throws std::invalid_argument for a name
// that is not a menu.
nlohmann::json MenuTree(Session& session, const MenuOptions& menu);

}  // namespace ddhost
