// Multilingual texts: the default (English) text first, then translations
// each after a marker: "|fr|", "|de|", "|kt|", "|en|", "|it|" (two letters
// between bars) or "|049" (German, no closing bar).
#pragma once

#include <string>
#include <string_view>

namespace kernel {

// The part of `text` in `language` ("en", "fr", "de", "kt", "it"), else the
// default text; a text whose default is empty falls back to its "|en|" part.
std::string LanguageText(std::string_view text, std::string_view language);

}  // namespace kernel
