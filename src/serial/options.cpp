/*
 * Parses and prints the serial: URLs that set up a HART serial link. ParseSerialUrl splits off the
 * path, then walks the &-separated query. It matches each name against a fixed rule table; each
 * rule says whether the option takes a value and how it writes into SerialOptions. An unknown
 * name, a missing or surplus value, or an out-of-range number throws std::invalid_argument through
 * Bad. ToString goes the other way, emitting only what differs from a default-constructed
 * SerialOptions, and CharTime and Chars turn character counts into durations from the baud rate.
 */
#include "serial/options.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <stdexcept>

#include "protocol/echo.h"

namespace serial {
namespace {

constexpr std::string_view kScheme = "serial:";
// The only rates accepted: the baud rule checks this list after Number's range check, and Speed in
// port.cpp maps exactly these six.
constexpr std::array kBauds = {1200, 2400, 4800, 9600, 19200, 38400};

[[noreturn]] void Bad(std::string_view url, const std::string& why) {
  // Both echo the URL: escaped.
  throw std::invalid_argument(fmt::format("'{}': {}", hart::Clipped(url), hart::Escaped(why)));
}

int Number(std::string_view url, std::string_view name, std::string_view value, int low,
           int high) {
  int n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // from_chars stops at the first non-digit, so end must reach the end of the text: "12ms" parses
  // as 12 but is refused here. An empty value and a number too large for int (result_out_of_range)
  // are refused too, as is preambles=4 against its low bound of 5.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || n < low ||
      n > high) {
    Bad(url, fmt::format("{}='{}' is not a number from {} to {}", name, value, low, high));
  }
  return n;
}

// One option: its name, whether it takes a value, and how it is applied.
struct OptionRule {
  std::string_view name;
  bool takes_value;
  std::function<void(std::string_view url, std::string_view value, SerialOptions&)> apply;
};

// Function-local static: the table is built on first use and shared by ParseSerialUrl and
// KnownOptions, which lists the rules in this order.
const std::array<OptionRule, 14>& Rules() {
  static const std::array<OptionRule, 14> rules = {{
      {"baud", true,
       [](auto url, auto v, SerialOptions& o) {
         // Two checks: baud=1000 passes the 1 to 38400 range, then fails the list check, and the
         // message joins the accepted rates.
         o.baud = Number(url, "baud", v, 1, 38400);
         if (std::find(kBauds.begin(), kBauds.end(), o.baud) == kBauds.end())
           Bad(url, fmt::format("baud={} is not one of {}", v, fmt::join(kBauds, ", ")));
       }},
      {"rts", true,
       [](auto url, auto v, SerialOptions& o) {
         if (v == "off") o.rts = Rts::kOff;
         else if (v == "on-to-send") o.rts = Rts::kOnToSend;
         else if (v == "off-to-send") o.rts = Rts::kOffToSend;
         else Bad(url, fmt::format("rts='{}' is not off, on-to-send or off-to-send", v));
       }},
      {"rts-hold-ms", true,
       [](auto url, auto v, SerialOptions& o) { o.rts_hold_ms = Number(url, "rts-hold-ms", v, 0, 100); }},
      {"echo", false, [](auto, auto, SerialOptions& o) { o.echo = true; }},
      {"preambles", true,
       [](auto url, auto v, SerialOptions& o) { o.preambles = Number(url, "preambles", v, 5, 20); }},
      {"master", true,
       [](auto url, auto v, SerialOptions& o) {
         if (v == "primary") o.master = Master::kPrimary;
         else if (v == "secondary") o.master = Master::kSecondary;
         else Bad(url, fmt::format("master='{}' is not primary or secondary", v));
       }},
      {"timeout-ms", true,
       [](auto url, auto v, SerialOptions& o) { o.timeout_ms = Number(url, "timeout-ms", v, 10, 60000); }},
      {"retries", true,
       [](auto url, auto v, SerialOptions& o) { o.retries = Number(url, "retries", v, 0, 10); }},
      {"sto-chars", true,
       [](auto url, auto v, SerialOptions& o) { o.sto_chars = Number(url, "sto-chars", v, 1, 1000); }},
      {"rt1-chars", true,
       [](auto url, auto v, SerialOptions& o) { o.rt1_chars = Number(url, "rt1-chars", v, 1, 1000); }},
      {"rt2-chars", true,
       [](auto url, auto v, SerialOptions& o) { o.rt2_chars = Number(url, "rt2-chars", v, 1, 1000); }},
      {"gap-chars", true,
       [](auto url, auto v, SerialOptions& o) { o.gap_chars = Number(url, "gap-chars", v, 1, 100); }},
      {"listen-first", true,
       [](auto url, auto v, SerialOptions& o) {
         // Only the exact texts on and off pass; listen-first=ON is refused.
         if (v != "on" && v != "off") Bad(url, fmt::format("listen-first='{}' is not on or off", v));
         o.listen_first = v == "on";
       }},
      {"exclusive", false, [](auto, auto, SerialOptions&) {}},  // always; accepted for clarity
  }};
  return rules;
}

// The hint for an unknown option, such as "baud=.., rts=.., rts-hold-ms=.., echo, ...": options
// without a value get no "=.." suffix.
std::string KnownOptions() {
  std::string list;
  for (const OptionRule& rule : Rules()) {
    if (!list.empty()) list += ", ";
    list += rule.name;
    if (rule.takes_value) list += "=..";
  }
  return list;
}

}  // namespace

std::chrono::nanoseconds SerialOptions::CharTime() const {
  // Eleven bits per character in nanoseconds: 11,000,000,000 / 1200 = 9,166,666 ns, about 9.167
  // ms, with integer division dropping the remainder.
  return std::chrono::nanoseconds(11'000'000'000LL / baud);
}

std::chrono::nanoseconds SerialOptions::Chars(double n) const {
  // Fractional counts are allowed: 33 characters at 1200 baud gives 33 × 9,166,666 ≈ 302.5 ms,
  // truncated to whole nanoseconds.
  return std::chrono::nanoseconds(static_cast<long long>(n * static_cast<double>(CharTime().count())));
}

std::chrono::nanoseconds SerialOptions::ReplyTimeout() const {
  // An explicit timeout-ms wins; otherwise RT1 is used, for example 41 characters for a secondary
  // master, about 375.8 ms at 1200 baud.
  if (timeout_ms) return std::chrono::milliseconds(*timeout_ms);
  return Chars(Rt1Chars());
}

std::string_view RtsName(Rts rts) {
  switch (rts) {
    case Rts::kOff: return "off";
    case Rts::kOnToSend: return "on-to-send";
    case Rts::kOffToSend: return "off-to-send";
  }
  return "?";
}

std::string_view MasterName(Master master) {
  return master == Master::kPrimary ? "primary" : "secondary";
}

std::string SerialOptions::ToString() const {
  std::string text = fmt::format("serial:{}", path);
  // A default-constructed SerialOptions is the baseline, so default settings are left out of the
  // text.
  const SerialOptions plain;
  std::string query;
  const auto add = [&](const std::string& option) { query += (query.empty() ? "?" : "&") + option; };
  if (baud != plain.baud) add(fmt::format("baud={}", baud));
  if (rts != plain.rts) add(fmt::format("rts={}", RtsName(rts)));
  if (rts_hold_ms != plain.rts_hold_ms) add(fmt::format("rts-hold-ms={}", rts_hold_ms));
  // echo has no value form and defaults to false, so it appears only when set.
  if (echo) add("echo");
  if (preambles != plain.preambles) add(fmt::format("preambles={}", preambles));
  if (master != plain.master) add(fmt::format("master={}", MasterName(master)));
  // Optional fields print whenever they are set, even when the value equals what the default would
  // give.
  if (timeout_ms) add(fmt::format("timeout-ms={}", *timeout_ms));
  if (retries != plain.retries) add(fmt::format("retries={}", retries));
  if (sto_chars != plain.sto_chars) add(fmt::format("sto-chars={}", sto_chars));
  if (rt1_chars) add(fmt::format("rt1-chars={}", *rt1_chars));
  if (rt2_chars != plain.rt2_chars) add(fmt::format("rt2-chars={}", rt2_chars));
  if (gap_chars != plain.gap_chars) add(fmt::format("gap-chars={}", gap_chars));
  // listen_first defaults to true, so a difference can only mean off.
  if (listen_first != plain.listen_first) add("listen-first=off");
  return text + query;
}

bool IsSerialUrl(std::string_view text) { return text.starts_with(kScheme); }

SerialOptions ParseSerialUrl(std::string_view text) {
  if (!IsSerialUrl(text)) Bad(text, "a serial link starts with serial:");
  std::string_view rest = text.substr(kScheme.size());
  SerialOptions options;
  // With no '?', find gives npos and substr(0, npos) takes all of the rest as the path.
  const auto q = rest.find('?');
  options.path = std::string(rest.substr(0, q));
  if (options.path.empty()) Bad(text, "no port after serial: (for example serial:/dev/ttyUSB0)");
  if (q == std::string_view::npos) return options;
  std::string_view query = rest.substr(q + 1);
  while (true) {
    // Each pass takes the text up to the next '&'. An empty segment, as from a trailing '&', has
    // an empty name, which matches no rule and is refused.
    const auto amp = query.find('&');
    const std::string_view option = query.substr(0, amp);
    const auto equals = option.find('=');
    const std::string_view name = option.substr(0, equals);
    const auto rule = std::find_if(Rules().begin(), Rules().end(),
                                   [&](const OptionRule& r) { return r.name == name; });
    if (rule == Rules().end()) {
      Bad(text, fmt::format("unknown option '{}' (known: {})", option, KnownOptions()));
    }
    // A valued option must carry '=' and a flag must not: "echo=1" and a bare "baud" are both
    // refused. "baud=" passes this check and is refused by Number as empty.
    if (rule->takes_value != (equals != std::string_view::npos)) {
      Bad(text, rule->takes_value ? fmt::format("option {} needs a value ({}=..)", name, name)
                                  : fmt::format("option {} takes no value", name));
    }
    // Rules apply in URL order, so an option given twice keeps its last value.
    rule->apply(text, equals == std::string_view::npos ? "" : option.substr(equals + 1), options);
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return options;
}

}  // namespace serial
