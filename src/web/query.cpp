/*
 * Finds one field of a query string by splitting it at '&', decoding key and value with Decoded,
 * and returning the first part whose decoded key matches.
 */
#include "web/query.h"

namespace web {
namespace {

// -1 marks a character that is no hex digit, which leaves its escape undecoded.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // '+' becomes a space and "%XX" its byte: "a%20b+c" gives "a b c", while "%zz" or a '%' too
    // near the end stays as it is.
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 &&
               Hex(text[i + 2]) >= 0) {
      out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string QueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view part = query.substr(0, end);
    const std::size_t eq = part.find('=');
    // A key without '=' matches with the value "", the same as an absent key: "k&k=v" gives "" for
    // k.
    if (Decoded(part.substr(0, eq)) == key) {
      return eq == std::string_view::npos ? "" : Decoded(part.substr(eq + 1));
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace web
