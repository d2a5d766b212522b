/*
 * Computes the byte layout of a command's request and reply data items. CommandLayout takes the
 * command's first transaction and hands each data item list to LayoutOf. LayoutOf walks the items
 * in order, keeping a running byte offset, and finds each variable's width through DescribedTypeOf
 * and WidthOf. A mask carried over from the previous item lets consecutive items with disjoint
 * masks share one byte. An item whose width cannot be found adds zero bytes and marks the layout
 * incomplete.
 */
#include "kernel/frame_layout.h"

namespace kernel {

using host::TypeKind;

const KTransaction* TransactionOf(const KCommand& command) {
  // A missing list or an empty list gives null; only the front transaction is ever used.
  const auto* list = Mine<const KTransactionList>(command.transactions().get());
  if (list == nullptr || list->transactions().empty()) return nullptr;
  return Mine<const KTransaction>(list->transactions().front().get());
}

std::vector<const KDataItem*> ItemsOf(const host::Ptr<host::DataItemList>& list) {
  std::vector<const KDataItem*> out;
  if (const auto* items = Mine<const KDataItemList>(list.get())) {
    for (const auto& i : items->items()) out.push_back(Mine<const KDataItem>(i.get()));
  }
  return out;
}

const KVariableType* DescribedTypeOf(KKernel& kernel, std::string_view name) {
  const Ptr<KItem>& found = kernel.FindItem(name);
  KVariable* variable = found ? Mine<KVariable>(found.get()) : nullptr;
  if (variable == nullptr) return nullptr;
  // Describing first makes the type's kind and size match the kernel's current values rather than
  // a stale computation.
  kernel.EnsureDescribed(*variable);
  return Mine<const KVariableType>(variable->type());
}

std::optional<int> WidthOf(host::Long kind, int size) {
  const std::optional<TypeKind> known = host::TypeKindOf(kind);
  if (!known) return std::nullopt;
  switch (*known) {
    case TypeKind::Float:
      return 4;
    case TypeKind::SignedInteger:
    case TypeKind::UnsignedInteger:
    case TypeKind::Enumerated:
    case TypeKind::BitEnumerated:
    case TypeKind::Index:
      return size;
    case TypeKind::PackedAscii:
      // Rounds up: size 8 gives (24+3)/4 = 6 bytes, and size 5 gives 18/4 = 4 bytes.
      return (size * 3 + 3) / 4;  // 4 characters in 3 bytes
    case TypeKind::Date:
      return 3;
  }
  // Reached when the kind maps to a TypeKind that the switch does not list.
  return std::nullopt;
}

Layout LayoutOf(KKernel& kernel, const host::Ptr<host::DataItemList>& list) {
  Layout layout;
  const auto* items = Mine<const KDataItemList>(list.get());
  if (items == nullptr) return layout;
  layout.items.reserve(items->items().size());
  // The OR of the masks of the items sharing the current byte; 0 after an unmasked item or a
  // constant, so the next masked item starts a new byte.
  host::Long previous_mask = 0;
  for (const auto& i : items->items()) {
    const auto* item = Mine<const KDataItem>(i.get());
    ItemLayout entry;
    entry.offset = layout.width;
    entry.info = item->is_info().value_or(false);
    entry.index = item->is_index().value_or(false);
    if (item->kind() == host::Code(host::DataItemKind::Constant)) {
      entry.constant = true;
      entry.width = 1;
      // Resetting here stops a masked item after a constant from folding into the constant's byte.
      previous_mask = 0;
    } else {
      entry.name = RefName(item->ref());
      entry.mask = item->mask().value_or(0);
      const KVariableType* type = DescribedTypeOf(kernel, entry.name);
      std::optional<int> width;
      if (type && type->kind()) width = WidthOf(*type->kind(), type->size().value_or(0));
      if (!width) {
        entry.resolved = false;
        layout.complete = false;
        // An unresolved item counts as zero bytes, so the offsets of the items after it are
        // understated.
        width = 0;
      }
      // Masks 0xF0 then 0x0F are disjoint, so the second takes offset width-1 and width 0, and
      // previous_mask becomes 0xFF; a third item with mask 0x01 overlaps 0xFF and starts a new
      // byte.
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
  // With no transaction, both layouts are default: no items, width 0, complete true.
  if (t == nullptr) return {};
  return {LayoutOf(kernel, t->request()), LayoutOf(kernel, t->reply())};
}

}  // namespace kernel
