// Multilingual texts: the default (English) text first, then translations
// each after a marker: "|fr|", "|de|", "|kt|", "|en|", "|it|" (two letters
// between bars) or "|049" (German, no closing bar).
#pragma once

#include <string>
#include <string_view>

namespace kernel {

// The part of `text` in `language` ("en", "fr", "de", "kt", "it"), else the
// default text; a text whose default is empty falls back to its "|en|" part.
// A `kt` text marks the passages it keeps in Latin letters with ".b." and
// ".e."; what a person reads has them without the markers (".b.PV.e.
// dannpinngu" reads "PV dannpinngu"), on every face alike.
std::string LanguageText(std::string_view text, std::string_view language);

// `text` without the ".b." and ".e." markers of a kt text.
std::string WithoutLatinMarkers(std::string_view text);

}  // namespace kernel
