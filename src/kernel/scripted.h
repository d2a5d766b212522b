// A scripted user and a scripted device for method runs: dialogs answered
// from a list, device answers given per command.
//
// Script format, one entry per line, '#' starts a comment:
//   ok                   confirm the next Acknowledge
//   abort                abort at the next dialog
//   abort delay          abort at the next delay (dialogs before it are answered by the
//                        entries after it)
//   abort check          abort at the next abort check, whatever builtin it follows
//   choose N | choose T  answer the next selection with option N (0-based) or the option named T
//   enter X              enter the number X at the next value entry
//   device C [rc=N] [status=N] [data=B,B,...] [none] [always]
//                        the next command C is answered with response code N, device status N
//                        and reply data bytes (hex); `none`: the device does not answer;
//                        `always`: every command C from the queued ones on is answered so.
//                        Commands without a queued answer get response code 0, status 0.
// Dialog answers are used in order; DelayFor needs none. Numbers must be finite.
#pragma once

#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/method_services.h"

namespace kernel {

class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ScriptAnswer {
  enum class Kind { Ok, Abort, AbortDelay, AbortCheck, Choose, Enter } kind = Kind::Ok;
  double number = 0;
  std::string text;  // choose by option text
  int line = 0;
};

struct Script {
  std::vector<ScriptAnswer> answers;
  std::map<host::Long, std::deque<Exchange>> device;
  std::map<host::Long, Exchange> always;  // once the queue of that command is used up
  bool HasDevice() const { return !device.empty() || !always.empty(); }
};

// Parses a script; throws ScriptError naming the line and what is wrong.
Script ParseScript(const std::string& text);

class ScriptedUser final : public MethodUser {
 public:
  explicit ScriptedUser(std::vector<ScriptAnswer> answers)
      : answers_(answers.begin(), answers.end()) {}
  bool Acknowledge(const std::string& prompt) override;
  bool Delay(host::Long seconds, const std::string& prompt) override;
  std::optional<host::Long> Select(const std::string& prompt,
                                   const std::vector<std::string>& options) override;
  std::optional<double> Enter(const std::string& prompt, const ValueRules& rules) override;
  void Show(const std::string& message) override { shown_.push_back(message); }
  bool AbortAtCheck() override;

  // Dialogs the script could not answer (the run was aborted there).
  const std::vector<std::string>& problems() const { return problems_; }
  const std::vector<std::string>& shown() const { return shown_; }
  std::size_t unused() const { return answers_.size(); }
  // The entries the run left unused, one line each naming the script line.
  std::vector<std::string> Unused() const;

 private:
  std::optional<ScriptAnswer> Next(const std::string& dialog, const std::string& prompt);
  // Takes a leading `abort delay` or `abort check` entry.
  bool TakeArmed(ScriptAnswer::Kind kind);

  std::deque<ScriptAnswer> answers_;
  std::vector<std::string> problems_;
  std::vector<std::string> shown_;
};

class ScriptedDevice final : public MethodDevice {
 public:
  explicit ScriptedDevice(std::map<host::Long, std::deque<Exchange>> answers = {},
                          std::map<host::Long, Exchange> always = {})
      : answers_(std::move(answers)), always_(std::move(always)) {}
  Exchange Send(host::Long command,
                const std::function<Variant(const std::string&)>& value_of) override;
  // Queues the answer to the next `command`.
  void Queue(host::Long command, Exchange answer) {
    answers_[command].push_back(std::move(answer));
  }
  // Commands sent, in order.
  const std::vector<host::Long>& sent() const { return sent_; }
  // The queued answers no command took, one line per command.
  std::vector<std::string> Unused() const;

 private:
  std::map<host::Long, std::deque<Exchange>> answers_;
  std::map<host::Long, Exchange> always_;
  std::vector<host::Long> sent_;
};

}  // namespace kernel
