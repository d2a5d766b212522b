// The user side of a method run for a person at a terminal: prompts,
// numbered choices, values checked against the variable's type and limits
// with a second chance, a visible countdown for delays, and Ctrl-C or "a" as
// an abort.
#pragma once

#include <functional>
#include <iosfwd>

#include "kernel/method_services.h"

namespace ddhost {

class ConsoleUser final : public kernel::MethodUser {
 public:
  // `sleep` waits one second of a countdown (replaced in tests).
  ConsoleUser(std::istream& in, std::ostream& out, std::function<void()> sleep_one_second);
  ~ConsoleUser() override;
  ConsoleUser(const ConsoleUser&) = delete;
  ConsoleUser& operator=(const ConsoleUser&) = delete;

  bool Acknowledge(const std::string& prompt) override;
  bool Delay(host::Long seconds, const std::string& prompt) override;
  std::optional<host::Long> Select(const std::string& prompt,
                                   const std::vector<std::string>& options) override;
  std::optional<double> Enter(const std::string& prompt, const kernel::ValueRules& rules) override;
  void Show(const std::string& message) override;

  // After `seconds` a waiting dialog or countdown ends as if aborted, as
  // Ctrl-C ends it.
  void AbortAfter(unsigned seconds);

 private:
  // A line of input; nothing on end of input or Ctrl-C.
  std::optional<std::string> ReadLine();

  std::istream& in_;
  std::ostream& out_;
  std::function<void()> sleep_;
};

}  // namespace ddhost
