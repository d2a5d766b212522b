// Reference arrays and collections as data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "eval/site.h"
#include "host/kinds.h"
#include "host/object.h"

namespace tvx::commands {

// An array element: its index, the item it stands for, its texts. With
// `resolve_from`, the reference is that array's element `resolve_index`,
// looked up when the builder runs (a missing one leaves the reference unset
// and adds the site's line).
struct ElementSpec {
  host::Long index = 0;
  std::string_view target;  // a variable or a collection
  host::ItemKind target_kind = host::ItemKind::Variable;
  std::string_view description;
  std::string_view help;
  std::string_view resolve_from;
  host::Integer resolve_index = 0;
  const eval::Site* site = nullptr;
};

// An element referring to a variable, with empty texts.
constexpr ElementSpec Element(host::Long index, std::string_view variable) {
  ElementSpec e;
  e.index = index;
  e.target = variable;
  return e;
}

struct ArrayRecord {
  std::string_view name;
  std::optional<std::string_view> help;  // nullopt: the help is not set
  std::span<const ElementSpec> elements;
};

struct MemberSpec {
  std::string_view name;
  std::string_view variable;
  std::string_view description;
  std::string_view help;
};

struct CollectionRecord {
  std::string_view name;
  std::optional<std::string_view> label;  // nullopt: the label is not set
  std::optional<std::string_view> help;   // nullopt: the help is not set
  std::span<const MemberSpec> members;
};

}  // namespace tvx::commands
