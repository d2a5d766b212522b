/*
 * Turns a line-based script into answers for the user dialogs, kept in order, and device answers
 * per command, either queued or given always. ScriptedUser takes dialog answers in order, while
 * armed aborts ("abort delay", "abort check") at the front wait for the delay or check that takes
 * them. ScriptedDevice hands out a command's queued exchanges first, then its always answer, then
 * a default zero-status exchange. Unused on both reports the entries that were left over.
 */
#include "kernel/scripted.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "kernel/trace.h"

namespace kernel {
namespace {

// "0x1F" and "31" both give 31. A bare "0x" or an empty word is refused by the size check, and
// trailing characters are refused by the end check.
long ParseNumber(const std::string& text, int line, const std::string& what) {
  long value = 0;
  const bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
  const char* first = text.data() + (hex ? 2 : 0);
  auto [p, ec] = std::from_chars(first, text.data() + text.size(), value, hex ? 16 : 10);
  if (ec != std::errc() || p != text.data() + text.size() || text.size() == (hex ? 2u : 0u)) {
    throw ScriptError(
        fmt::format("script line {}: {} '{}' is not a number", line, what, Clipped(text)));
  }
  return value;
}

host::Byte ParseByte(const std::string& text, int line, const std::string& what) {
  const long v = ParseNumber(text, line, what);
  if (v < 0 || v > 255) {
    throw ScriptError(fmt::format("script line {}: {} {} is not a byte (0 to 255)", line, what, v));
  }
  return static_cast<host::Byte>(v);
}

}  // namespace

Script ParseScript(const std::string& text) {
  Script script;
  std::istringstream in(text);
  std::string raw;
  int line = 0;
  while (std::getline(in, raw)) {
    ++line;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();  // CRLF line ends
    // A '#' starts a comment anywhere on the line, even inside the option text of a choose line.
    const std::string content = raw.substr(0, raw.find('#'));
    std::istringstream words(content);
    std::string word;
    // Blank and comment-only lines are skipped but still counted, so error messages give the true
    // line number.
    if (!(words >> word)) continue;
    ScriptAnswer answer;
    answer.line = line;
    if (word == "ok") {
      answer.kind = ScriptAnswer::Kind::Ok;
    } else if (word == "abort") {
      answer.kind = ScriptAnswer::Kind::Abort;
      std::string at;
      if (words >> at) {
        if (at == "delay") {
          answer.kind = ScriptAnswer::Kind::AbortDelay;
        } else if (at == "check") {
          answer.kind = ScriptAnswer::Kind::AbortCheck;
        } else {
          throw ScriptError(fmt::format(
              "script line {}: 'abort {}': abort takes nothing, 'delay' or 'check'", line,
              Clipped(at)));
        }
      }
    } else if (word == "choose") {
      answer.kind = ScriptAnswer::Kind::Choose;
      std::string rest;
      // The rest of the line becomes the option, inner spaces kept; only trailing spaces are
      // trimmed, not tabs.
      std::getline(words >> std::ws, rest);
      while (!rest.empty() && rest.back() == ' ') rest.pop_back();
      if (rest.empty())
        throw ScriptError(fmt::format("script line {}: choose needs an option", line));
      long index = 0;
      auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), index);
      // "choose 2" picks option index 2, and "choose Reset all" picks the option whose text
      // matches exactly; number -1 marks the text case.
      if (ec == std::errc() && p == rest.data() + rest.size()) {
        answer.number = static_cast<double>(index);
      } else {
        answer.number = -1;
        answer.text = rest;
      }
    } else if (word == "enter") {
      answer.kind = ScriptAnswer::Kind::Enter;
      std::string value;
      if (!(words >> value))
        throw ScriptError(fmt::format("script line {}: enter needs a number", line));
      // Accepts forms such as "1e3" and "-0.5"; "inf" and "nan" also parse, which is why the next
      // check refuses them.
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), answer.number);
      if (ec != std::errc() || p != value.data() + value.size()) {
        throw ScriptError(
            fmt::format("script line {}: '{}' is not a number", line, Clipped(value)));
      }
      if (!std::isfinite(answer.number)) {
        throw ScriptError(fmt::format(
            "script line {}: '{}' is not a finite number a device can take", line, Clipped(value)));
      }
    } else if (word == "device") {
      std::string command;
      if (!(words >> command))
        throw ScriptError(fmt::format("script line {}: device needs a command number", line));
      const long number = ParseNumber(command, line, "command");
      if (number < 0 || number > 255) {
        throw ScriptError(
            fmt::format("script line {}: command {} is outside 0 to 255", line, number));
      }
      Exchange e;
      // The two status bytes default to 0, 0 unless rc= or status= overrides them.
      e.status = {0, 0};
      std::string option;
      bool always = false;
      bool none = false;
      bool status_given = false;
      while (words >> option) {
        if (option == "always") {
          always = true;
        } else if (option == "none") {
          none = true;
        } else if (option.rfind("rc=", 0) == 0) {
          status_given = true;
          e.status[0] = ParseByte(option.substr(3), line, "response code");
        } else if (option.rfind("status=", 0) == 0) {
          status_given = true;
          e.status[1] = ParseByte(option.substr(7), line, "device status");
        } else if (option.rfind("data=", 0) == 0) {
          std::istringstream bytes(option.substr(5));
          std::string b;
          // Data bytes are hexadecimal without a prefix and separated by commas: "data=1f,0A"
          // gives 0x1F, 0x0A.
          while (std::getline(bytes, b, ','))
            e.data.push_back(ParseByte("0x" + b, line, "data byte"));
        } else {
          throw ScriptError(
              fmt::format("script line {}: unknown device option '{}'", line, Clipped(option)));
        }
      }
      if (none && (status_given || !e.data.empty())) {
        throw ScriptError(fmt::format(
            "script line {}: 'none' means the device does not answer; it takes no rc=, status= "
            "or data=",
            line));
      }
      if (none) {
        // A device that does not answer gets result -3 and no status bytes at all.
        e.result = -3;
        e.status.clear();
      } else if (e.status[0] != 0 || (e.status[1] & 0x80) != 0) {
        e.result = 1;
      }
      const auto key = static_cast<host::Long>(number);
      if (always) {
        // A command takes one always answer but any number of queued ones.
        if (script.always.count(key) != 0) {
          throw ScriptError(fmt::format(
              "script line {}: command {} already has an answer given always", line, number));
        }
        script.always[key] = e;
      } else {
        script.device[key].push_back(e);
      }
      // A device line adds no dialog answer, and its option loop has consumed every word, so the
      // extra-word check below is skipped.
      continue;
    } else {
      throw ScriptError(fmt::format(
          "script line {}: unknown entry '{}' (expected ok, abort, choose, enter or device)", line,
          Clipped(word)));
    }
    std::string extra;
    // Applies only to ok and abort, since choose and enter words are handled in their own
    // branches.
    if (answer.kind != ScriptAnswer::Kind::Choose && answer.kind != ScriptAnswer::Kind::Enter &&
        (words >> extra)) {
      throw ScriptError(
          fmt::format("script line {}: unexpected '{}' after {}", line, Clipped(extra), word));
    }
    script.answers.push_back(answer);
  }
  return script;
}

namespace {

bool Armed(const ScriptAnswer& a) {
  return a.kind == ScriptAnswer::Kind::AbortDelay || a.kind == ScriptAnswer::Kind::AbortCheck;
}

}  // namespace

std::optional<ScriptAnswer> ScriptedUser::Next(const std::string& dialog,
                                               const std::string& prompt) {
  // An armed abort waits for its delay or check; the dialog takes the entry after it.
  auto it = std::find_if_not(answers_.begin(), answers_.end(), Armed);
  if (it == answers_.end()) {
    problems_.push_back(fmt::format("the script has no answer for the {} \"{}\"", dialog, prompt));
    return std::nullopt;
  }
  ScriptAnswer a = *it;
  answers_.erase(it);
  return a;
}

bool ScriptedUser::TakeArmed(ScriptAnswer::Kind kind) {
  // Only the leading run of armed entries is searched, so an armed abort written after a plain
  // answer waits until that answer is used.
  for (auto it = answers_.begin(); it != answers_.end() && Armed(*it); ++it) {
    if (it->kind == kind) {
      answers_.erase(it);
      return true;
    }
  }
  return false;
}

bool ScriptedUser::AbortAtCheck() { return TakeArmed(ScriptAnswer::Kind::AbortCheck); }

std::vector<std::string> ScriptedUser::Unused() const {
  std::vector<std::string> out;
  for (const ScriptAnswer& a : answers_) {
    out.push_back(fmt::format("script line {}: this entry was never used", a.line));
  }
  return out;
}

bool ScriptedUser::Acknowledge(const std::string& prompt) {
  auto a = Next("acknowledgement", prompt);
  // A plain abort cancels the dialog without adding a problem.
  if (!a || a->kind == ScriptAnswer::Kind::Abort) return false;
  if (a->kind != ScriptAnswer::Kind::Ok) {
    problems_.push_back(fmt::format(
        "script line {}: the dialog \"{}\" asks for ok, not a choice or value", a->line, prompt));
    return false;
  }
  return true;
}

// Returns false, i.e. the user aborts the delay, only when an "abort delay" entry is waiting at
// the front.
bool ScriptedUser::Delay(host::Long, const std::string&) {
  return !TakeArmed(ScriptAnswer::Kind::AbortDelay);
}

std::optional<host::Long> ScriptedUser::Select(const std::string& prompt,
                                               const std::vector<std::string>& options) {
  auto a = Next("selection", prompt);
  if (!a || a->kind == ScriptAnswer::Kind::Abort) return std::nullopt;
  if (a->kind != ScriptAnswer::Kind::Choose) {
    problems_.push_back(
        fmt::format("script line {}: the dialog \"{}\" asks for a choice", a->line, prompt));
    return std::nullopt;
  }
  // The option text must match exactly, and the first equal option wins.
  if (!a->text.empty()) {
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (options[i] == a->text) return static_cast<host::Long>(i);
    }
    problems_.push_back(
        fmt::format("script line {}: \"{}\" is not an option of \"{}\"", a->line,
                    Clipped(a->text), prompt));
    return std::nullopt;
  }
  // Catches negative indexes such as "choose -1" as well as indexes past the end.
  if (a->number < 0 || a->number >= static_cast<double>(options.size())) {
    problems_.push_back(fmt::format("script line {}: option {} does not exist ({} options)",
                                    a->line, a->number, options.size()));
    return std::nullopt;
  }
  return static_cast<host::Long>(a->number);
}

std::optional<double> ScriptedUser::Enter(const std::string& prompt, const ValueRules& rules) {
  auto a = Next("value entry", prompt);
  if (!a || a->kind == ScriptAnswer::Kind::Abort) return std::nullopt;
  if (a->kind != ScriptAnswer::Kind::Enter) {
    problems_.push_back(
        fmt::format("script line {}: the dialog \"{}\" asks for a value", a->line, prompt));
    return std::nullopt;
  }
  // A value the rules refuse is recorded as a problem and the entry is used up, so it is not
  // retried.
  if (auto why = rules.Refusal(a->number)) {
    problems_.push_back(fmt::format("script line {}: {}", a->line, *why));
    return std::nullopt;
  }
  return a->number;
}

Exchange ScriptedDevice::Send(host::Long command,
                              const std::function<Variant(const std::string&)>&) {
  // Every command is recorded, including those answered by the default.
  sent_.push_back(command);
  auto it = answers_.find(command);
  if (it == answers_.end() || it->second.empty()) {
    auto always = always_.find(command);
    // A command with no queued answer left, and no always answer, gets a zero-status exchange with
    // empty data.
    return always != always_.end() ? always->second : Exchange{0, {0, 0}, {}, {}};
  }
  Exchange e = it->second.front();
  it->second.pop_front();
  return e;
}

std::vector<std::string> ScriptedDevice::Unused() const {
  std::vector<std::string> out;
  for (const auto& [command, queue] : answers_) {
    if (queue.empty()) continue;
    // "1 queued answer" or "3 queued answers": the plural follows the count.
    out.push_back(fmt::format("{} queued answer{} to command {} never used", queue.size(),
                              queue.size() == 1 ? "" : "s", command));
  }
  return out;
}

}  // namespace kernel
