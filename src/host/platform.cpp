/*
 * Implements Collection as one vector of key and value pairs in insertion order, with a linear
 * search by key and 1-based access by position.
 */
#include "host/platform.h"

namespace host {

void Collection::Add(Variant item, std::string key) {
  // Unkeyed items are stored under the empty key and skip the duplicate check, so any number of
  // them may be added.
  if (!key.empty()) {
    for (const auto& entry : entries_) {
      if (entry.first == key) {
        throw KernelError(kErrKeyExists, "Collection.Add",
                          "This key is already associated with an element of this collection");
      }
    }
  }
  entries_.emplace_back(std::move(key), std::move(item));
}

const Variant& Collection::Item(Long index) const {
  // Valid positions run from 1 to Count; with three items, both 0 and 4 raise.
  if (index < 1 || index > Count()) {
    throw KernelError(kErrInvalidCall, "Collection.Item", "Invalid procedure call or argument");
  }
  return entries_[static_cast<std::size_t>(index - 1)].second;
}

const Variant& Collection::Item(const std::string& key) const {
  for (const auto& entry : entries_) {
    // An empty key never matches, even though every unkeyed entry is stored under one.
    if (!key.empty() && entry.first == key) return entry.second;
  }
  throw KernelError(kErrInvalidCall, "Collection.Item", "Invalid procedure call or argument");
}

const std::string& Collection::Key(Long index) const {
  if (index < 1 || index > Count()) {
    throw KernelError(kErrInvalidCall, "Collection.Key", "Invalid procedure call or argument");
  }
  return entries_[static_cast<std::size_t>(index - 1)].first;
}

}  // namespace host
