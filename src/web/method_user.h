// The user side of a method run for a page: each dialog goes to the page's
// socket as one message and the run waits for the page's answer. Abort (the
// page's button, the page gone, or an answer that does not fit the waiting
// dialog) answers the waiting dialog and every later one with an abort, so
// the method ends through its abort methods.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kernel/method_services.h"

namespace web {

class PageUser final : public kernel::MethodUser {
 public:
  // `send` delivers a message to the page (from the method's thread).
  explicit PageUser(std::function<void(const nlohmann::json&)> send);

  bool Acknowledge(const std::string& prompt) override;
  bool Delay(host::Long seconds, const std::string& prompt) override;
  std::optional<host::Long> Select(const std::string& prompt,
                                   const std::vector<std::string>& options) override;
  std::optional<double> Enter(const std::string& prompt, const kernel::ValueRules& rules) override;
  void Show(const std::string& message) override;
  bool AbortAtCheck() override;

  // From the server's thread: the page's answer to dialog `answer["id"]`:
  // {"ok": true} to an acknowledge, {"choice": N} (one of the options) to a
  // select, {"value": "TEXT"} to an enter; a delay takes none. An answer to no
  // waiting dialog (late, early, or to another id) or of another shape aborts
  // the run; the reason is returned, nothing when the answer was taken.
  std::optional<std::string> Answer(const nlohmann::json& answer);
  // From any thread: aborts the waiting dialog and every later one.
  void Abort();
  // Why the run was aborted when an answer did not fit; "" otherwise.
  std::string refusal();

 private:
  // Sends `dialog` with a new id and waits for its answer; nothing when
  // aborted. A delay ends by itself after `seconds`.
  std::optional<nlohmann::json> Ask(nlohmann::json dialog, std::optional<double> seconds = {});
  // Why `answer` does not fit the waiting dialog; nothing when it does.
  std::optional<std::string> Misfit(const nlohmann::json& answer) const;

  std::function<void(const nlohmann::json&)> send_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int dialog_ = 0;          // the id of the dialog waiting, 0: none
  int last_id_ = 0;         // the id of the last dialog sent
  nlohmann::json waiting_;  // the dialog waiting
  std::optional<nlohmann::json> answer_;
  bool aborted_ = false;
  std::string refusal_;
};

}  // namespace web
