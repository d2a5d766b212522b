/*
 * Turns the strings a person typed for the history into a store::Filter, and turns store entries
 * back into the JSON `ddhost history --json` and the page show. HistoryFilter checks each field
 * with the parsers above it (Number for device codes, UtcTime with Digits for dates) and throws
 * std::invalid_argument with `prefix` before the field's name on the first one that fails.
 * EntryJson uses OutcomeText, so both faces word an unfinished entry the same way.
 */
#include "session/history_query.h"

#include <fmt/format.h>

#include <charconv>

#include "kernel/trace.h"
#include "protocol/hart.h"

namespace ddhost {
using nlohmann::json;

namespace {

// A number, decimal or 0x hex, up to `max`; nothing when it is none.
std::optional<std::uint32_t> Number(std::string_view text, std::uint32_t max) {
  // A bare "0x" (size 2) is not taken as hex: it is parsed in decimal, stops at the 'x' and is
  // refused. "0x1A" gives 26.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex) text.remove_prefix(2);
  std::uint32_t n = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n, hex ? 16 : 10);
  // Refuses empty text, a sign or other leading junk (from_chars of an unsigned number), trailing
  // characters, values beyond uint32 (out of range), and anything above `max`.
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || n > max) {
    return std::nullopt;
  }
  return n;
}

// Digits at [at, at + count) of `text` as a number, or nothing.
std::optional<int> Digits(const std::string& text, std::size_t at, std::size_t count) {
  // A field running past the end is no number, so the callers need no length checks of their own
  // before reading digits.
  if (at + count > text.size()) return std::nullopt;
  int n = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

// `text` as the store compares times (without a final Z), or nothing when it
// is not YYYY-MM-DD[THH:MM[:SS[.m..]]][Z] of a day that exists.
std::optional<std::string> UtcTime(std::string text) {
  // The Z is dropped before the length checks, so "2024-05-01Z" is handled like "2024-05-01".
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  // Bytes 4 and 7 must be dashes; DateProblem is handed the first ten characters and any problem
  // it reports refuses the text.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-' ||
      hart::DateProblem(text.substr(0, 10))) {
    return std::nullopt;
  }
  if (text.size() == 10) return text;
  const auto hours = Digits(text, 11, 2);
  const auto minutes = Digits(text, 14, 2);
  // The terms run in order, so text[13] is read only once the size is known to be at least 16.
  if (text[10] != 'T' || text.size() < 16 || text[13] != ':' || !hours || *hours > 23 ||
      !minutes || *minutes > 59) {
    return std::nullopt;
  }
  if (text.size() == 16) return text;
  const auto seconds = Digits(text, 17, 2);
  if (text[16] != ':' || !seconds || *seconds > 59) return std::nullopt;
  if (text.size() == 19) return text;
  // A fraction has one to three digits after its point.
  if (text[19] != '.' || text.size() == 20 || text.size() > 23 ||
      !Digits(text, 20, text.size() - 20)) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

store::Filter HistoryFilter(const HistoryQuery& q, const std::string& prefix) {
  store::Filter filter;
  if (!q.device.empty()) {
    std::vector<std::string_view> parts;
    std::string_view rest = q.device;
    // Splits at every colon, so "30:11" gives two parts, which the check below refuses.
    for (std::size_t colon; (colon = rest.find(':')) != std::string_view::npos;) {
      parts.push_back(rest.substr(0, colon));
      rest.remove_prefix(colon + 1);
    }
    parts.push_back(rest);
    // The last part is always the device id; manufacturer and type are parsed only when there are
    // exactly three parts. For example "0x1E:0x0B:1234" gives manufacturer 30, type 11, id 1234.
    const auto id = Number(parts.back(), 0xFFFFFF);
    const auto manufacturer = parts.size() == 3 ? Number(parts[0], 0xFFFF) : std::nullopt;
    const auto type = parts.size() == 3 ? Number(parts[1], 0xFFFF) : std::nullopt;
    if (!id || (parts.size() != 1 && (parts.size() != 3 || !manufacturer || !type))) {
      throw std::invalid_argument(fmt::format(
          "{}device '{}' is not a device id (a number up to 0xFFFFFF) nor "
          "MANUFACTURER:DEVICE_TYPE:DEVICE_ID",
          prefix, kernel::Clipped(q.device)));
    }
    filter.device_id = *id;
    if (manufacturer) filter.manufacturer = static_cast<int>(*manufacturer);
    if (type) filter.device_type = static_cast<int>(*type);
  }
  filter.tag = q.tag;
  // An empty bound stays empty (no bound); any other text must pass UtcTime, and the filter gets
  // the form UtcTime returns.
  const auto time = [&](const std::string& text, const char* name) {
    if (text.empty()) return std::string();
    const auto t = UtcTime(text);
    if (!t) {
      throw std::invalid_argument(fmt::format(
          "{}{} '{}' is not a date (YYYY-MM-DD) or UTC time (YYYY-MM-DDTHH:MM[:SS[.mmm]])",
          prefix, name, kernel::Clipped(text)));
    }
    return *t;
  };
  filter.since = time(q.since, "since");
  filter.until = time(q.until, "until");
  if (!q.kind.empty()) {
    // An unknown name yields an empty kind, which is refused rather than silently matching
    // everything.
    filter.kind = store::EntryKindNamed(q.kind);
    if (!filter.kind) {
      throw std::invalid_argument(
          fmt::format("{}kind '{}' is not a kind of entry: use upload, write, method or download",
                      prefix, kernel::Clipped(q.kind)));
    }
  }
  return filter;
}

std::string OutcomeText(const store::Entry& e) {
  // A completion's outcome takes precedence over the entry's own; only entries never completed get
  // the wording below.
  if (e.completion) return e.completion->outcome;
  if (e.outcome == "sent") return "sent, outcome unknown";
  if (e.outcome == "started") return "started, never ended";
  return e.outcome;
}

json EntryJson(const store::Entry& e, bool with_detail) {
  json j = {{"id", e.id},
            {"time", e.time},
            {"user", e.user},
            {"kind", e.kind_name.empty() ? std::string(store::EntryKindName(e.kind)) : e.kind_name},
            {"device",
             {{"manufacturer_id", e.device.manufacturer},
              {"device_type", e.device.device_type},
              {"device_revision", e.device.device_revision},
              {"device_id", e.device.device_id},
              {"tag", e.device.tag}}},
            {"name", e.name},
            {"summary", e.summary},
            {"outcome", OutcomeText(e)}};
  if (!e.face.empty()) j["face"] = e.face;
  if (!e.client.empty()) j["client"] = e.client;
  if (!e.reason.empty()) j["reason"] = e.reason;
  if (e.parent) j["parent"] = *e.parent;
  if (e.command) j["command"] = *e.command;
  // The completion's response code takes precedence over one kept on the entry itself.
  const std::optional<int> code = e.completion ? e.completion->response_code : e.response_code;
  if (code) j["response_code"] = *code;
  // What a write changed, from its detail (entries of every version keep them there).
  if (e.detail.is_object()) {
    // Each of these keys is lifted to the top level only when the detail actually has it.
    for (const char* key : {"old_value", "new_value", "unit"}) {
      if (e.detail.contains(key)) j[key] = e.detail[key];
    }
  }
  if (!e.hash.empty()) j["hash"] = e.hash;
  if (e.completion) {
    const store::Completion& c = *e.completion;
    j["completion"] = {{"id", c.id},         {"time", c.time},       {"outcome", c.outcome},
                       {"summary", c.summary}, {"hash", c.hash}};
    if (c.response_code) j["completion"]["response_code"] = *c.response_code;
    // Full detail, the completion's and the entry's, is added only when asked; otherwise the JSON
    // stays compact.
    if (with_detail) j["completion"]["detail"] = c.detail;
  }
  if (with_detail) j["detail"] = e.detail;
  return j;
}

}  // namespace ddhost
