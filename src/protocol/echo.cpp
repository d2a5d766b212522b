#include "protocol/echo.h"

#include <cstdio>

namespace hart {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`; 0
// when it does not start with one (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
std::size_t SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;   // the range of the second byte, narrowed where
  unsigned char high = 0xBF;  // the lead byte alone allows bad forms
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

std::string UnicodeEscape(unsigned code) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", code);
  return text;
}

// The escape of the C1 control at the start of valid UTF-8 `text` (U+0080 to
// U+009F, which a terminal may take for the start of a sequence); nothing for
// anything else.
std::string C1Escape(std::string_view text) {
  if (text.size() < 2 || static_cast<unsigned char>(text[0]) != 0xC2) return {};
  const auto next = static_cast<unsigned char>(text[1]);
  if (next < 0x80 || next > 0x9F) return {};
  return UnicodeEscape(next);
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = SequenceLength(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

std::string_view ControlEscape(char c, std::string& scratch) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    default:
      break;
  }
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u != 0x7F) return {};
  scratch = UnicodeEscape(u);
  return scratch;
}

std::string Escaped(std::string_view raw) {
  // Bytes that are no UTF-8 become U+FFFD first, so what reaches a terminal
  // is text, and a C1 control is escaped like the others.
  const std::string text = ValidUtf8(raw);
  std::string out;
  std::string scratch;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const std::string c1 = C1Escape(std::string_view(text).substr(i)); !c1.empty()) {
      out += c1;
      ++i;
      continue;
    }
    const std::string_view escape = ControlEscape(text[i], scratch);
    if (escape.empty()) {
      out += text[i];
    } else {
      out += escape;
    }
  }
  return out;
}

std::string Clipped(std::string_view raw, std::size_t limit) {
  const std::string valid = ValidUtf8(raw);
  const std::string_view text = valid;
  std::string out;
  std::string scratch;
  for (std::size_t i = 0; i < text.size();) {
    // One unit: an escape, or a whole UTF-8 sequence.
    std::string_view unit = ControlEscape(text[i], scratch);
    std::size_t taken = 1;
    if (std::string c1 = C1Escape(text.substr(i)); !c1.empty()) {
      scratch = std::move(c1);
      unit = scratch;
      taken = 2;
    } else if (unit.empty()) {
      while (i + taken < text.size() &&
             (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80) {
        ++taken;
      }
      unit = text.substr(i, taken);
    }
    if (out.size() + unit.size() > limit) return out + "...";
    out += unit;
    i += taken;
  }
  return out;
}

bool Printable(std::string_view text) {
  if (ValidUtf8(text) != text) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return false;  // U+0080 to U+009F
    }
  }
  return true;
}

}  // namespace hart
