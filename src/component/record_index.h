// Maps a kind's catalogue list to its records by name, when the component is
// compiled: position i of the result is the record of names[i], or null. Two
// records for one name, or a record for a name outside the list, stop the
// build (at run time, as in a test, they throw the message).
#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <string_view>

namespace tvx::component {

template <class Record, std::size_t N>
constexpr std::array<const Record*, N> IndexRecords(
    const std::array<std::string_view, N>& names,
    std::initializer_list<std::span<const Record>> groups) {
  std::array<const Record*, N> table{};
  for (std::span<const Record> group : groups) {
    for (const Record& record : group) {
      bool known = false;
      for (std::size_t i = 0; i < N; ++i) {
        if (names[i] != record.name) continue;
        if (table[i] != nullptr) throw "two records for one item";
        table[i] = &record;
        known = true;
      }
      if (!known) throw "a record names no catalogued item";
    }
  }
  return table;
}

// As IndexRecords, for a kind where every catalogued item has its record: an
// item without one stops the build too.
template <class Record, std::size_t N>
constexpr std::array<const Record*, N> IndexEveryRecord(
    const std::array<std::string_view, N>& names,
    std::initializer_list<std::span<const Record>> groups) {
  const std::array<const Record*, N> table = IndexRecords<Record>(names, groups);
  for (const Record* record : table) {
    if (record == nullptr) throw "a catalogued item has no record";
  }
  return table;
}

}  // namespace tvx::component
