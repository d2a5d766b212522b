// The byte layout of a command's request and reply data as the component
// describes it: each data item's width from the referenced variable's declared
// type (kind and size, as ComputeVarAttrs gives them), constants one byte, and
// consecutive masked items sharing one byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/objects.h"

namespace kernel {

struct ItemLayout {
  std::string name;  // variable name, "" for a constant or a Nothing reference
  bool constant = false;
  host::Long mask = 0;
  int offset = 0;        // first byte within the data
  int width = 0;         // bytes it adds (0 when it shares the previous byte)
  bool resolved = true;  // false: Nothing reference or no declared type
  bool info = false;
  bool index = false;
};

struct Layout {
  std::vector<ItemLayout> items;
  int width = 0;         // total bytes
  bool complete = true;  // every item resolved
};

// The first (in this device the only) transaction of a described command, or null.
const KTransaction* TransactionOf(const KCommand& command);
// The data items of a list, in order.
std::vector<const KDataItem*> ItemsOf(const host::Ptr<host::DataItemList>& list);
// The type of the variable `name`, described first when it is stale or was
// never described; null when no variable has that name or it has no type.
const KVariableType* DescribedTypeOf(KKernel& kernel, std::string_view name);

// Width in bytes of a variable of type kind `kind` and size `size`, or
// nullopt for an unknown kind.
std::optional<int> WidthOf(host::Long kind, int size);

// The layout of one data item list. Variables are looked up among the
// kernel's registered items and described on first use.
Layout LayoutOf(KKernel& kernel, const host::Ptr<host::DataItemList>& list);

// The request and reply layouts of a described command's transaction 0.
std::pair<Layout, Layout> CommandLayout(KKernel& kernel, const KCommand& command);

}  // namespace kernel
