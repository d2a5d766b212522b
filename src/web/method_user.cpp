#include "web/method_user.h"

#include <charconv>
#include <chrono>
#include <cmath>

namespace web {
using nlohmann::json;

PageUser::PageUser(std::function<void(const json&)> send) : send_(std::move(send)) {}

std::optional<json> PageUser::Ask(json dialog, std::optional<double> seconds) {
  std::unique_lock lock(mutex_);
  if (aborted_) return std::nullopt;
  dialog["type"] = "dialog";
  dialog["id"] = ++dialog_;
  answer_.reset();
  send_(dialog);
  if (seconds) {
    // A delay takes no answer: it runs out, or the page aborts it.
    const auto wait = std::chrono::duration<double>(*seconds);
    if (!changed_.wait_for(lock, wait, [this] { return aborted_; })) {
      dialog_ = 0;
      return json::object();  // the delay ran out
    }
  } else {
    changed_.wait(lock, [this] { return aborted_ || answer_.has_value(); });
  }
  dialog_ = 0;
  if (aborted_) return std::nullopt;
  return std::move(answer_);
}

bool PageUser::Acknowledge(const std::string& prompt) {
  return Ask({{"kind", "acknowledge"}, {"prompt", prompt}}).has_value();
}

bool PageUser::Delay(host::Long seconds, const std::string& prompt) {
  return Ask({{"kind", "delay"}, {"prompt", prompt}, {"seconds", seconds}},
             static_cast<double>(seconds))
      .has_value();
}

std::optional<host::Long> PageUser::Select(const std::string& prompt,
                                           const std::vector<std::string>& options) {
  json dialog = {{"kind", "select"}, {"prompt", prompt}, {"options", options}};
  while (true) {
    auto answer = Ask(dialog);
    if (!answer) return std::nullopt;
    const auto choice = answer->value("choice", -1L);
    if (choice >= 0 && static_cast<std::size_t>(choice) < options.size()) return choice;
    dialog["error"] = "choose one of the options";
  }
}

std::optional<double> PageUser::Enter(const std::string& prompt, const kernel::ValueRules& rules) {
  json dialog = {{"kind", "enter"},       {"prompt", prompt},        {"variable", rules.variable},
                 {"unit", rules.unit},     {"current", rules.current}};
  if (rules.min) dialog["min"] = *rules.min;
  if (rules.max) dialog["max"] = *rules.max;
  while (true) {
    auto answer = Ask(dialog);
    if (!answer) return std::nullopt;
    const auto* text = answer->contains("value") && (*answer)["value"].is_string()
                           ? (*answer)["value"].get_ptr<const std::string*>()
                           : nullptr;
    double value = 0;
    bool number = false;
    if (text != nullptr && !text->empty()) {
      auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
      number = ec == std::errc() && p == text->data() + text->size();
    }
    // The same checks a value typed at the console passes.
    if (!number) {
      dialog["error"] = "not a number";
    } else if (!std::isfinite(value)) {
      dialog["error"] = "not a number the device can take; enter a finite value";
    } else if (auto why = rules.Refusal(value)) {
      dialog["error"] = *why;
    } else {
      return value;
    }
  }
}

void PageUser::Show(const std::string& message) {
  std::lock_guard lock(mutex_);
  send_({{"type", "show"}, {"message", message}});
}

bool PageUser::AbortAtCheck() {
  std::lock_guard lock(mutex_);
  return aborted_;
}

void PageUser::Answer(const json& answer) {
  std::lock_guard lock(mutex_);
  if (dialog_ == 0 || !answer.contains("id") || answer["id"] != dialog_) return;
  answer_ = answer;
  changed_.notify_all();
}

void PageUser::Abort() {
  std::lock_guard lock(mutex_);
  aborted_ = true;
  changed_.notify_all();
}

}  // namespace web
