// Texts on their way out as JSON or into a message: kernel::ValidUtf8,
// kernel::JsonText, kernel::Escaped and kernel::Clipped on any bytes.
//
// What must hold: ValidUtf8 gives valid UTF-8, the input itself when that was
// valid; JsonText of a document holding the input's pieces as keys and texts
// never throws, and nlohmann reads it back with each valid piece as it was;
// Escaped and Clipped give valid UTF-8 without a control character (C0, DEL
// or C1), Clipped at most its limit and "..." long and the front of Escaped.
// UTF-8 is checked here by decoding each sequence to its code point, apart
// from the code under test.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/json_text.h"
#include "kernel/trace.h"

namespace {

using nlohmann::json;

// The code points of `text`, or nothing when it is not UTF-8 (RFC 3629).
std::optional<std::vector<char32_t>> CodePoints(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    char32_t cp = lead;
    char32_t least = 0;
    if (lead >= 0x80) {
      if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, least = 0x80;
      } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, least = 0x800;
      } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, least = 0x10000;
      } else {
        return std::nullopt;
      }
      if (i + length > text.size()) return std::nullopt;
      for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (c & 0x3F);
      }
      if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Valid UTF-8 without a control character.
void MustBePrintable(std::string_view text) {
  const auto points = CodePoints(text);
  if (!points) std::abort();
  for (char32_t cp : *points) {
    if (IsControl(cp)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string valid = kernel::ValidUtf8(text);
  if (!CodePoints(valid)) std::abort();
  if (CodePoints(text) && valid != text) std::abort();

  const std::string escaped = kernel::Escaped(text);
  MustBePrintable(escaped);
  const std::size_t limit = size == 0 ? 0 : data[0] % 100;
  const std::string clipped = kernel::Clipped(text, limit);
  MustBePrintable(clipped);
  const bool cut = clipped.size() >= 3 && clipped.ends_with("...") && clipped != escaped;
  const std::string_view front =
      cut ? std::string_view(clipped).substr(0, clipped.size() - 3) : std::string_view(clipped);
  if (front.size() > limit && cut) std::abort();
  if (!escaped.starts_with(front)) std::abort();
  if (!cut && clipped != escaped) std::abort();

  // The input's pieces (cut at each NUL) as keys and texts.
  std::vector<std::string> pieces;
  for (std::string_view rest = text;;) {
    const std::size_t at = rest.find('\0');
    pieces.emplace_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  json doc = json::object();
  json list = json::array();
  for (const std::string& piece : pieces) {
    doc[piece] = piece;
    list.push_back(piece);
  }
  doc["\x01list"] = list;
  for (const int indent : {-1, 2}) {
    const std::string printed = kernel::JsonText(doc, indent);
    if (!CodePoints(printed)) std::abort();
    const json back = json::parse(printed, nullptr, false);
    if (back.is_discarded() || !back.is_object()) std::abort();
    const json& texts = back["\x01list"];
    if (!texts.is_array() || texts.size() != pieces.size()) std::abort();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (!texts[i].is_string()) std::abort();
      const std::string got = texts[i].get<std::string>();
      if (!CodePoints(got)) std::abort();
      if (CodePoints(pieces[i]) && got != pieces[i]) std::abort();
    }
  }
  return 0;
}
