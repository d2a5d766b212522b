#include "kernel/frame_layout.h"

namespace kernel {

const KTransaction* TransactionOf(const KCommand& command) {
  const auto* list = dynamic_cast<const KTransactionList*>(command.transactions().get());
  if (list == nullptr || list->transactions().empty()) return nullptr;
  return dynamic_cast<const KTransaction*>(list->transactions().front().get());
}

std::vector<const KDataItem*> ItemsOf(const host::Ptr<host::DataItemList>& list) {
  std::vector<const KDataItem*> out;
  if (const auto* items = dynamic_cast<const KDataItemList*>(list.get())) {
    for (const auto& i : items->items()) out.push_back(dynamic_cast<const KDataItem*>(i.get()));
  }
  return out;
}

std::optional<int> WidthOf(host::Long kind, int size) {
  switch (kind) {
    case 0:
      return 4;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      return size;
    case 8:
      return (size * 3 + 3) / 4;  // packed ASCII: 4 characters in 3 bytes
    case 11:
      return 3;
    default:
      return std::nullopt;
  }
}

Layout LayoutOf(KKernel& kernel, const host::Ptr<host::DataItemList>& list) {
  Layout layout;
  const auto* items = dynamic_cast<const KDataItemList*>(list.get());
  if (items == nullptr) return layout;
  host::Long previous_mask = 0;
  for (const auto& i : items->items()) {
    const auto* item = dynamic_cast<const KDataItem*>(i.get());
    ItemLayout entry;
    entry.offset = layout.width;
    entry.info = item->is_info().value_or(false);
    entry.index = item->is_index().value_or(false);
    if (item->kind() == 0) {
      entry.constant = true;
      entry.width = 1;
      previous_mask = 0;
    } else {
      entry.name = RefName(item->ref());
      entry.mask = item->mask().value_or(0);
      auto variable = std::dynamic_pointer_cast<KVariable>(kernel.FindItem(entry.name));
      kernel.EnsureDescribed(variable);
      auto type = variable ? std::dynamic_pointer_cast<KVariableType>(variable->type()) : nullptr;
      std::optional<int> width;
      if (type && type->kind()) width = WidthOf(*type->kind(), type->size().value_or(0));
      if (!width) {
        entry.resolved = false;
        layout.complete = false;
        width = 0;
      }
      if (entry.mask != 0 && previous_mask != 0 && (entry.mask & previous_mask) == 0) {
        // Shares the byte of the masked item before it.
        entry.offset = layout.width - 1;
        entry.width = 0;
        previous_mask |= entry.mask;
      } else {
        entry.width = *width;
        previous_mask = entry.mask;
      }
    }
    layout.width += entry.width;
    layout.items.push_back(entry);
  }
  return layout;
}

std::pair<Layout, Layout> CommandLayout(KKernel& kernel, const KCommand& command) {
  const KTransaction* t = TransactionOf(command);
  if (t == nullptr) return {};
  return {LayoutOf(kernel, t->request()), LayoutOf(kernel, t->reply())};
}

}  // namespace kernel
