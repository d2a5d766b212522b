// The menu tree of a session's description, as `ddhost menu --json` prints it
// and the page shows it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ddhost {

class Session;

struct MenuOptions {
  std::string name;  // default root_menu
  std::vector<std::string> settings;
  std::string language;
  int depth = -1;  // -1: the whole tree
};

// The tree from `menu.name` (root_menu unless given) for the session's
// current values: `name`, `kind`, `label`, `entries` (variables with
// `value`, `text`, `unit`, marks). Throws std::invalid_argument for a name
// that is not a menu.
nlohmann::json MenuTree(Session& session, const MenuOptions& menu);

}  // namespace ddhost
