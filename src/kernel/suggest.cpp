/*
 * Suggests known names close to a mistyped one. Nearest keeps each candidate that starts with what
 * was typed, or that passes a length window and then a case-blind edit-distance test, and sorts
 * them nearest first. DidYouMean turns the first three into a parenthesised hint, with each name
 * escaped by Escaped before it reaches a terminal.
 */
#include "kernel/suggest.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "kernel/trace.h"

namespace kernel {
namespace {

// The char goes through unsigned char because std::tolower is undefined for negative arguments
// other than EOF, and plain char bytes above 127 can be negative.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Optimal string alignment distance (a swap of two neighbours is one edit).
std::size_t Distance(std::string_view a, std::string_view b) {
  // d[i][j] holds the distance between the first i letters of a and the first j letters of b. For
  // "ab" against "ba" the plain steps give d[2][2] = 2, and the swap step lowers it to d[0][0] + 1
  // = 1.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> Nearest(std::string_view typed, const std::vector<std::string>& known) {
  // Longer words may be further off; what a person typed of 64 characters or
  // more is no typo worth the quadratic work.
  if (typed.empty() || typed.size() > 64) return {};
  // The allowed edits grow with length: 1 for up to 3 letters, 2 for up to 8, and 3 above that. So
  // "flwo" (4 letters) accepts "flow" at distance 1.
  const std::size_t allowed = typed.size() <= 3 ? 1 : typed.size() <= 8 ? 2 : 3;
  std::vector<std::pair<std::size_t, std::size_t>> near;  // (distance, index in known)
  for (std::size_t i = 0; i < known.size(); ++i) {
    // This comparison is case-sensitive, so only an identical name is dropped. "Flow" typed
    // against "flow" still gets through and counts as near at distance 0.
    if (known[i] == typed) continue;
    if (typed.size() >= 3 && StartsWith(known[i], typed)) {
      near.emplace_back(0, i);
      continue;
    }
    // When the lengths differ by more than the allowance, no result within it is possible, so the
    // quadratic table is skipped.
    if (known[i].size() > typed.size() + allowed || typed.size() > known[i].size() + allowed) continue;
    const std::size_t d = Distance(typed, known[i]);
    if (d <= allowed) near.emplace_back(d, i);
  }
  // A stable sort keeps the order of `known` among equal distances, so prefix matches and
  // case-only matches, all at 0, stay in their given order.
  std::stable_sort(near.begin(), near.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < near.size() && out.size() < 3; ++i) out.push_back(known[near[i].second]);
  return out;
}

std::string DidYouMean(std::string_view typed, const std::vector<std::string>& known) {
  const std::vector<std::string> near = Nearest(typed, known);
  if (near.empty()) return "";
  std::string text = " (did you mean ";
  for (std::size_t i = 0; i < near.size(); ++i) {
    if (i > 0) text += i + 1 == near.size() ? " or " : ", ";
    text += fmt::format("'{}'", Escaped(near[i]));
  }
  return text + "?)";
}

}  // namespace kernel
