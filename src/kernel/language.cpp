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

std::vector<Part> Split(std::string_view text) {
  std::vector<Part> parts;
  std::string language;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '|') {
      std::string next;
      std::size_t marker = 0;
      if (i + 3 < text.size() && IsLetter(text[i + 1]) && IsLetter(text[i + 2]) &&
          text[i + 3] == '|') {
        next = std::string(text.substr(i + 1, 2));
        marker = 4;
      } else if (i + 3 < text.size() && IsDigit(text[i + 1]) && IsDigit(text[i + 2]) &&
                 IsDigit(text[i + 3])) {
        next = text.substr(i + 1, 3) == "049" ? "de" : std::string(text.substr(i + 1, 3));
        marker = 4;
      }
      if (marker != 0) {
        parts.push_back({language, text.substr(start, i - start)});
        language = next;
        i += marker;
        start = i;
        continue;
      }
    }
    ++i;
  }
  parts.push_back({language, text.substr(start)});
  return parts;
}

}  // namespace

std::string LanguageText(std::string_view text, std::string_view language) {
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

}  // namespace kernel
