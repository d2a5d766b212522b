#include "kernel/language.h"

#include <vector>

namespace kernel {
namespace {

struct Part {
  std::string language;  // "" for the default text
  std::string_view text;
};

bool IsLetter(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The language marker at text[i] ("|xx|" or "|nnn"): its length and the
// language it starts, or 0 when there is none.
std::size_t MarkerAt(std::string_view text, std::size_t i, std::string* language) {
  if (text[i] != '|' || i + 3 >= text.size()) return 0;
  if (IsLetter(text[i + 1]) && IsLetter(text[i + 2]) && text[i + 3] == '|') {
    if (language != nullptr) *language = std::string(text.substr(i + 1, 2));
    return 4;
  }
  if (IsDigit(text[i + 1]) && IsDigit(text[i + 2]) && IsDigit(text[i + 3])) {
    if (language != nullptr) {
      *language = text.substr(i + 1, 3) == "049" ? "de" : std::string(text.substr(i + 1, 3));
    }
    return 4;
  }
  return 0;
}

std::vector<Part> Split(std::string_view text) {
  std::vector<Part> parts;
  std::string language;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::string next;
    if (const std::size_t marker = MarkerAt(text, i, &next); marker != 0) {
      parts.push_back({language, text.substr(start, i - start)});
      language = next;
      i += marker;
      start = i;
      continue;
    }
    ++i;
  }
  parts.push_back({language, text.substr(start)});
  return parts;
}

// The part of `text` in `language`, markers and all.
std::string Chosen(std::string_view text, std::string_view language) {
  if (language.empty() || language == "en") {
    // The default text, when there is one, is the answer: it ends at the
    // first marker.
    std::size_t end = 0;
    while (end < text.size() && MarkerAt(text, end, nullptr) == 0) ++end;
    if (end > 0) return std::string(text.substr(0, end));
  }
  const std::vector<Part> parts = Split(text);
  for (const Part& p : parts) {
    if (!language.empty() && language != "en" && p.language == language) return std::string(p.text);
  }
  if (!parts.front().text.empty()) return std::string(parts.front().text);
  for (const Part& p : parts) {
    if (p.language == "en") return std::string(p.text);
  }
  return std::string(parts.front().text);
}

}  // namespace

std::string WithoutLatinMarkers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.' && i + 2 < text.size() && (text[i + 1] == 'b' || text[i + 1] == 'e') &&
        text[i + 2] == '.') {
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string LanguageText(std::string_view text, std::string_view language) {
  std::string chosen = Chosen(text, language);
  return language == "kt" ? WithoutLatinMarkers(chosen) : chosen;
}

}  // namespace kernel
