// The kind codes the component and the kernel exchange: the kind of an item
// (ItemRef), the type kind of a variable (VariableType) and the kind of a
// command's data item (DataItem). The interfaces carry them as Long codes; on
// either side of them, code uses these enums.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "host/object.h"

namespace host {

// Kind codes of an ItemRef.
enum class ItemKind : Long {
  Variable = 0,
  Command = 1,
  Menu = 2,
  Method = 4,
  RefreshRelation = 5,
  UnitRelation = 6,
  ReferenceArray = 8,
  Collection = 9,
};

// Every item kind once, in code order, with the name tools show it by.
struct ItemKindName {
  ItemKind kind;
  std::string_view name;
};
inline constexpr std::array<ItemKindName, 8> kItemKinds = {{
    {ItemKind::Variable, "variable"},
    {ItemKind::Command, "command"},
    {ItemKind::Menu, "menu"},
    {ItemKind::Method, "method"},
    {ItemKind::RefreshRelation, "refresh-relation"},
    {ItemKind::UnitRelation, "unit-relation"},
    {ItemKind::ReferenceArray, "array"},
    {ItemKind::Collection, "collection"},
}};

// The item kind with that code, or nullopt for a code no kind has.
constexpr std::optional<ItemKind> ItemKindOf(Long code) {
  for (const ItemKindName& k : kItemKinds) {
    if (static_cast<Long>(k.kind) == code) return k.kind;
  }
  return std::nullopt;
}

// The item kind with that name, or nullopt.
constexpr std::optional<ItemKind> ItemKindNamed(std::string_view name) {
  for (const ItemKindName& k : kItemKinds) {
    if (k.name == name) return k.kind;
  }
  return std::nullopt;
}

constexpr std::string_view NameOf(ItemKind kind) {
  for (const ItemKindName& k : kItemKinds) {
    if (k.kind == kind) return k.name;
  }
  return "unknown";
}

// Type kind codes of a variable (VariableType::SetKind). Codes 1, 7, 9 and 10
// are not used.
enum class TypeKind : Long {
  Float = 0,  // HART 4-byte IEEE 754 single precision; no size
  SignedInteger = 2,
  UnsignedInteger = 3,
  Enumerated = 4,
  BitEnumerated = 5,
  Index = 6,
  PackedAscii = 8,  // size in characters, 4 in 3 bytes
  Date = 11,        // day, month, year minus 1900
};

// The type kind with that code, or nullopt for a code no kind has.
constexpr std::optional<TypeKind> TypeKindOf(Long code) {
  switch (static_cast<TypeKind>(code)) {
    case TypeKind::Float:
    case TypeKind::SignedInteger:
    case TypeKind::UnsignedInteger:
    case TypeKind::Enumerated:
    case TypeKind::BitEnumerated:
    case TypeKind::Index:
    case TypeKind::PackedAscii:
    case TypeKind::Date:
      return static_cast<TypeKind>(code);
  }
  return std::nullopt;
}

// Kind codes of a command's data item (DataItem::SetKind).
enum class DataItemKind : Long {
  Constant = 0,
  VariableReference = 1,
};

// The Long code an interface carries for a kind.
template <class Kind>
constexpr Long Code(Kind kind) {
  return static_cast<Long>(kind);
}

}  // namespace host
