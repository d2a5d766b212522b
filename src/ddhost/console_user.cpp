/*
 * Lets methods ask a person at the console: prompts go to an output stream and trimmed lines are
 * read from an input stream, with bad numbers or choices asked again. A file-wide flag makes every
 * pending read and delay report abort. It is set by the SIGINT handler installed while a
 * ConsoleUser exists, by the SIGALRM handler that AbortAfter arms, and by end of input. The
 * destructor cancels any alarm and restores the handlers that were in place before.
 */
#include "ddhost/console_user.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iostream>

#include "kernel/trace.h"

namespace ddhost {
namespace {

// Shared by every ConsoleUser; once set, each later read and delay aborts until a new ConsoleUser
// clears it.
std::atomic<bool> interrupted{false};
struct sigaction previous_action {};
struct sigaction previous_alarm {};

// The handler only stores to the atomic flag; the prompts check it.
void OnInterrupt(int) { interrupted = true; }

// Drops trailing spaces and carriage returns (as from CRLF input) and leading spaces, so "  2 \r"
// becomes "2"; tabs stay.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && s[start] == ' ') ++start;
  return s.substr(start);
}

}  // namespace

ConsoleUser::ConsoleUser(std::istream& in, std::ostream& out,
                         std::function<void()> sleep_one_second)
    : in_(in), out_(out), sleep_(std::move(sleep_one_second)) {
  // Ctrl-C aborts the method (its abort methods still run) instead of ending ddhost.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a waiting read returns
  sigaction(SIGINT, &action, &previous_action);
  // Cleared after the handler is installed, so a flag left by an earlier ConsoleUser does not
  // abort this one.
  interrupted = false;
}

ConsoleUser::~ConsoleUser() {
  // The alarm is cancelled before SIGALRM is restored, since an alarm firing under the default
  // action would end the process.
  alarm(0);
  sigaction(SIGALRM, &previous_alarm, nullptr);
  sigaction(SIGINT, &previous_action, nullptr);
}

void ConsoleUser::AbortAfter(unsigned seconds) {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a waiting read returns
  sigaction(SIGALRM, &action, &previous_alarm);
  // A timeout sets the same flag as Ctrl-C and aborts the same way; alarm replaces any alarm still
  // pending.
  alarm(seconds);
}

std::optional<std::string> ConsoleUser::ReadLine() {
  if (interrupted) return std::nullopt;
  std::string line;
  // End of input counts as an interruption: the stream state is cleared and the flag set, so later
  // prompts abort without reading.
  if (!std::getline(in_, line) || interrupted) {
    in_.clear();
    interrupted = true;
    return std::nullopt;
  }
  return Trim(line);
}

bool ConsoleUser::Acknowledge(const std::string& prompt) {
  out_ << "\n" << kernel::Escaped(prompt) << "\n  [Enter] continue, [a] abort > " << std::flush;
  auto line = ReadLine();
  // Any line other than a, including an empty one, continues.
  if (!line || *line == "a") {
    out_ << "  aborted\n";
    return false;
  }
  return true;
}

bool ConsoleUser::Delay(host::Long seconds, const std::string& prompt) {
  out_ << "\n" << kernel::Escaped(prompt) << "\n";
  // Counts down one second per sleep_ call, rewriting the same line: 3 s, 2 s, 1 s, then done.
  // Zero or negative seconds go straight to done.
  for (host::Long left = seconds; left > 0; --left) {
    if (interrupted) {
      out_ << "  aborted\n";
      return false;
    }
    out_ << "\r  " << left << " s " << std::flush;
    sleep_();
  }
  out_ << "\r  done\n" << std::flush;
  // An interruption during the last sleep still reports abort.
  return !interrupted;
}

std::optional<host::Long> ConsoleUser::Select(const std::string& prompt,
                                              const std::vector<std::string>& options) {
  while (true) {
    out_ << "\n" << kernel::Escaped(prompt) << "\n";
    for (std::size_t i = 0; i < options.size(); ++i)
      out_ << "  " << i + 1 << ") " << kernel::Escaped(options[i]) << "\n";
    out_ << "  choose 1-" << options.size() << ", [a] abort > " << std::flush;
    auto line = ReadLine();
    if (!line || *line == "a") {
      out_ << "  aborted\n";
      return std::nullopt;
    }
    int choice = 0;
    // The whole line must be a number, so 2x or an empty line is refused. Choices are shown from 1
    // but returned from 0, so entering 2 returns 1.
    auto [p, ec] = std::from_chars(line->data(), line->data() + line->size(), choice);
    if (ec == std::errc() && p == line->data() + line->size() && choice >= 1 &&
        static_cast<std::size_t>(choice) <= options.size()) {
      return choice - 1;
    }
    out_ << "  '" << kernel::Clipped(*line) << "' is not one of the choices; enter a number from 1 to "
         << options.size() << ".\n";
  }
}

std::optional<double> ConsoleUser::Enter(const std::string& prompt,
                                         const kernel::ValueRules& rules) {
  while (true) {
    out_ << "\n" << kernel::Escaped(prompt);
    if (!rules.unit.empty()) out_ << " [" << rules.unit << "]";
    out_ << "\n  " << rules.variable << " now " << rules.current;
    if (rules.min || rules.max) {
      out_ << ", allowed " << (rules.min ? fmt::format("{}", *rules.min) : "") << " .. "
           << (rules.max ? fmt::format("{}", *rules.max) : "");
    }
    out_ << "\n  value, [a] abort > " << std::flush;
    auto line = ReadLine();
    if (!line || *line == "a") {
      out_ << "  aborted\n";
      return std::nullopt;
    }
    double value = 0;
    auto [p, ec] = std::from_chars(line->data(), line->data() + line->size(), value);
    // from_chars ignores the locale and accepts inf and nan, which the isfinite check below then
    // refuses.
    const bool number = ec == std::errc() && p == line->data() + line->size() && !line->empty();
    if (!number) {
      out_ << "  '" << kernel::Clipped(*line) << "' is not a number.\n";
    } else if (!std::isfinite(value)) {
      out_ << "  '" << kernel::Clipped(*line)
           << "' is not a number the device can take; enter a finite value.\n";
    } else if (auto why = rules.Refusal(value)) {
      out_ << "  " << *why << ".\n";
    } else {
      return value;
    }
  }
}

void ConsoleUser::Show(const std::string& message) {
  out_ << "\n" << kernel::Escaped(message) << "\n" << std::flush;
}

}  // namespace ddhost
