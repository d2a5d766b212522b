/*
 * Terminal-only output helpers: shell quoting of a word, a colour test on stdout, and a progress
 * bar that redraws a single stderr line with a carriage return and blanks it in Clear or on
 * destruction.
 */
#include "ddhost/terminal.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace ddhost {
namespace {

constexpr int kBarWidth = 30;
constexpr std::size_t kStepWidth = 40;
constexpr std::size_t kLineWidth = kBarWidth + kStepWidth + 14;

}  // namespace

std::string ShellWord(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_./:@=,+-%") == std::string::npos;
  if (plain) return text;
  std::string out = "'";
  // Each single quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'; an
  // empty text also takes this path and yields ''.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool UseColour() {
  const char* no_colour = std::getenv("NO_COLOR");
  // A NO_COLOR that is set but empty still allows colour.
  return isatty(STDOUT_FILENO) != 0 && (no_colour == nullptr || *no_colour == '\0');
}

Progress::Progress(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO) != 0) {}

Progress::~Progress() { Clear(); }

void Progress::Update(int done, int total, const std::string& step) {
  if (!enabled_) return;
  // Example: 5 of 10 fills 15 of 30 cells; a done beyond total is capped at total, and a zero or
  // negative total shows a full bar instead of dividing by zero.
  const int filled = total <= 0 ? kBarWidth : std::min(done, total) * kBarWidth / total;
  std::cerr << fmt::format("\r[{}{}] {:>3}/{} {:<{}.{}}",
                           std::string(static_cast<std::size_t>(filled), '#'),
                           std::string(static_cast<std::size_t>(kBarWidth - filled), '.'), done,
                           total, step, kStepWidth, kStepWidth)
            << std::flush;
  shown_ = true;
}

void Progress::Clear() {
  if (!shown_) return;
  std::cerr << '\r' << std::string(kLineWidth, ' ') << '\r' << std::flush;
  shown_ = false;
}

}  // namespace ddhost
