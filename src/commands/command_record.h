// A command of the description as data: number, operation, the request and
// reply items in frame order, and the response codes in ascending order. One
// generic builder (command_builder.h) executes it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "eval/site.h"
#include "host/object.h"

namespace tvx::commands {

using host::Long;

enum class Operation : Long { Read = 0, Write = 1, Command = 2 };

enum class ItemForm : std::uint8_t {
  Variable,        // a plain variable reference
  Constant,        // a constant byte
  DynamicMember,   // dynamic_variables[1].MEMBER
  IndexedElement,  // array[variable_array_index]
};

struct DataItemSpec {
  ItemForm form = ItemForm::Variable;
  std::string_view name;    // variable; or array name for IndexedElement
  std::string_view member;  // DynamicMember
  host::Integer constant = 0;
  Long mask = 0;
  bool info = false;
  bool index = false;
  const eval::Site* site = nullptr;

  constexpr DataItemSpec Mask(Long m) const {
    DataItemSpec d = *this;
    d.mask = m;
    return d;
  }
  constexpr DataItemSpec Info() const {
    DataItemSpec d = *this;
    d.info = true;
    return d;
  }
  constexpr DataItemSpec InfoIndex() const {
    DataItemSpec d = *this;
    d.info = true;
    d.index = true;
    return d;
  }
};

// A plain reference to a variable.
constexpr DataItemSpec Var(std::string_view name) {
  DataItemSpec d;
  d.name = name;
  return d;
}
// A constant byte.
constexpr DataItemSpec Const(host::Integer value) {
  DataItemSpec d;
  d.form = ItemForm::Constant;
  d.constant = value;
  return d;
}
// dynamic_variables[1].MEMBER, resolved when the builder runs.
constexpr DataItemSpec PrimaryMember(std::string_view member, const eval::Site& site) {
  DataItemSpec d;
  d.form = ItemForm::DynamicMember;
  d.member = member;
  d.site = &site;
  return d;
}
// array[variable_array_index], resolved with the index's current value.
constexpr DataItemSpec AtCurrentIndex(std::string_view array, const eval::Site& site) {
  DataItemSpec d;
  d.form = ItemForm::IndexedElement;
  d.name = array;
  d.site = &site;
  return d;
}

struct ResponseCodeSpec {
  Long value;
  Long type;
  std::string_view description;
};

struct CommandRecord {
  std::string_view name;
  Long number;
  Operation operation;
  std::span<const DataItemSpec> request;
  std::span<const DataItemSpec> reply;
  std::span<const ResponseCodeSpec> codes;
};

}  // namespace tvx::commands
