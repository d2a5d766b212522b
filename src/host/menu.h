// Menus and their entries.
#pragma once

#include <string>

#include "host/kernel.h"

namespace host {

// One menu entry: the item it shows, set by reference, and its qualifier flags.
class MenuItem : public virtual Object {
 public:
  virtual void SetRef(const Ptr<ItemRef>& ref) = 0;
  // 0 DISPLAY_VALUE, 1 READ_ONLY.
  virtual void SetQualifier(Long index, bool flag) = 0;
};

// Ordered entries. Add(entry, 0, 0) appends.
class MenuItemList : public virtual Object {
 public:
  virtual void Add(const Ptr<MenuItem>& item, Long before, Long after) = 0;
};

class Menu : public virtual Object {
 public:
  // Items and SetItems read and replace the whole entry list, a MenuItemList created through the
  // factory.
  virtual Ptr<MenuItemList> Items() = 0;
  virtual void SetItems(const Ptr<MenuItemList>& list) = 0;
  virtual void SetLabel(const std::string& text) = 0;
  virtual void Init(const Ptr<ItemRef>& ref) = 0;
  // The generic view, the form that ItemStore::Add accepts.
  virtual Ptr<DDItem> AsItem() = 0;
};

}  // namespace host
