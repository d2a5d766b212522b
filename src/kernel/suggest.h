// "Did you mean" for a name a person typed: the known names nearest to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kernel {

// Up to three of `known` within a few edits of `typed` (letters changed,
// added, dropped or swapped; case ignored), nearest first, ties in the order
// given; a known name that begins with what was typed counts as near.
std::vector<std::string> Nearest(std::string_view typed, const std::vector<std::string>& known);

// " (did you mean 'a' or 'b'?)" for the nearest names, or "" when none is
// near.
std::string DidYouMean(std::string_view typed, const std::vector<std::string>& known);

}  // namespace kernel
