// Compile-time hash index over a fixed list of names: a lookup hashes the name
// once and compares it with at most a few candidates, so the first and the
// last name of a list cost the same.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tvx::component {

constexpr std::uint32_t HashName(std::string_view name) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : name) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

template <std::size_t N>
class NameIndex {
 public:
  static constexpr std::size_t kSlots = std::bit_ceil(N * 4);
  static_assert(N < 0xFFFF, "slot entries are 16-bit");

  constexpr explicit NameIndex(const std::array<std::string_view, N>& names) : names_(names) {
    for (std::size_t i = 0; i < N; ++i) {
      std::size_t slot = HashName(names[i]) & (kSlots - 1);
      while (slots_[slot] != 0) slot = (slot + 1) & (kSlots - 1);
      slots_[slot] = static_cast<std::uint16_t>(i + 1);
    }
  }

  // Position of `name` in the list, compared exactly; nullopt when absent.
  constexpr std::optional<std::size_t> Find(std::string_view name) const {
    std::size_t slot = HashName(name) & (kSlots - 1);
    while (slots_[slot] != 0) {
      const std::size_t index = slots_[slot] - 1u;
      if (names_[index] == name) return index;
      slot = (slot + 1) & (kSlots - 1);
    }
    return std::nullopt;
  }

  // The longest probe sequence any listed name needs (for tests).
  constexpr std::size_t MaxProbes() const {
    std::size_t worst = 0;
    for (std::size_t i = 0; i < N; ++i) {
      std::size_t slot = HashName(names_[i]) & (kSlots - 1);
      std::size_t probes = 1;
      while (slots_[slot] - 1u != i) {
        slot = (slot + 1) & (kSlots - 1);
        ++probes;
      }
      worst = probes > worst ? probes : worst;
    }
    return worst;
  }

 private:
  std::array<std::string_view, N> names_;
  std::array<std::uint16_t, kSlots> slots_{};
};

}  // namespace tvx::component
