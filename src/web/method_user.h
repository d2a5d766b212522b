// The user side of a method run for a page: each dialog goes to the page's
// socket as one message and the run waits for the page's answer. Abort (the
// page's button, or the page gone) answers the waiting dialog and every later
// one with an abort, so the method ends through its abort methods.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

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

  // From the server's thread: the page's answer to dialog `answer["id"]`
  // ({"ok": true}, {"choice": N} or {"value": "TEXT"}); an answer to any other
  // dialog, or of the wrong shape, is ignored.
  void Answer(const nlohmann::json& answer);
  // From any thread: aborts the waiting dialog and every later one.
  void Abort();

 private:
  // Sends `dialog` with a new id and waits for its answer; nothing when
  // aborted. A delay ends by itself after `seconds`.
  std::optional<nlohmann::json> Ask(nlohmann::json dialog, std::optional<double> seconds = {});

  std::function<void(const nlohmann::json&)> send_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int dialog_ = 0;  // the id of the dialog waiting, 0: none
  std::optional<nlohmann::json> answer_;
  bool aborted_ = false;
};

}  // namespace web
