/*
 * Carries a method's dialogs between the method's thread, which blocks in Ask, and the server's
 * thread, which calls Answer or Abort. Ask sends the dialog with a new id through send_ and waits
 * on changed_ until answer_ or aborted_ is set; mutex_ guards every shared field. Misfit checks
 * each answer against the waiting dialog's id and kind, and an answer that does not fit aborts the
 * run instead of being asked again. aborted_ is never cleared, so once it is set every later
 * dialog returns at once without being sent.
 */
#include "web/method_user.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "kernel/trace.h"

namespace web {
using nlohmann::json;

PageUser::PageUser(std::function<void(const json&)> send) : send_(std::move(send)) {}

// Ids start at 1, since last_id_ starts at 0 and is incremented first, so dialog_ 0 always means
// none waits; answer_ is reset so an answer to an earlier dialog cannot end this one. send_ runs
// under mutex_, so an Answer is checked only after waiting_ and dialog_ are set.
std::optional<json> PageUser::Ask(json dialog, std::optional<double> seconds) {
  std::unique_lock lock(mutex_);
  if (aborted_) return std::nullopt;
  dialog["type"] = "dialog";
  dialog["id"] = dialog_ = ++last_id_;
  waiting_ = dialog;
  answer_.reset();
  send_(dialog);
  if (seconds) {
    // A delay takes no answer: it runs out, or the page aborts it.
    const auto wait = std::chrono::duration<double>(*seconds);
    // wait_for returns the predicate, so false means the time ran out with no abort; the delay
    // then counts as done and returns an empty object, which Delay reports as true.
    if (!changed_.wait_for(lock, wait, [this] { return aborted_; })) {
      dialog_ = 0;
      return json::object();  // the delay ran out
    }
  } else {
    changed_.wait(lock, [this] { return aborted_ || answer_.has_value(); });
  }
  // Clearing dialog_ makes any later answer to this id a misfit.
  dialog_ = 0;
  if (aborted_) return std::nullopt;
  return std::move(answer_);
}

bool PageUser::Acknowledge(const std::string& prompt) {
  // True when the page acknowledged, false when the run was aborted.
  return Ask({{"kind", "acknowledge"}, {"prompt", prompt}}).has_value();
}

bool PageUser::Delay(host::Long seconds, const std::string& prompt) {
  return Ask({{"kind", "delay"}, {"prompt", prompt}, {"seconds", seconds}},
             static_cast<double>(seconds))
      .has_value();
}

std::optional<host::Long> PageUser::Select(const std::string& prompt,
                                           const std::vector<std::string>& options) {
  // Answer took only a choice among the options.
  auto answer = Ask({{"kind", "select"}, {"prompt", prompt}, {"options", options}});
  if (!answer) return std::nullopt;
  // Misfit already required an integer index within the options, so the choice is read as it came.
  return (*answer)["choice"].get<host::Long>();
}

std::optional<double> PageUser::Enter(const std::string& prompt, const kernel::ValueRules& rules) {
  json dialog = {{"kind", "enter"},
                 {"prompt", prompt},
                 {"variable", rules.variable},
                 {"unit", rules.unit},
                 {"current", rules.current}};
  if (rules.min) dialog["min"] = *rules.min;
  if (rules.max) dialog["max"] = *rules.max;
  while (true) {
    auto answer = Ask(dialog);
    if (!answer) return std::nullopt;
    // Answer took only a text; what it says is checked here, and asked again
    // when it is no value the variable can take.
    const auto* text = (*answer)["value"].get_ptr<const std::string*>();
    double value = 0;
    bool number = false;
    // from_chars must consume the whole text: "12abc" and "" are not numbers, nor is "1e400",
    // which is out of range; "inf" parses but then fails the finite check.
    if (!text->empty()) {
      auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
      number = ec == std::errc() && p == text->data() + text->size();
    }
    // The same checks a value typed at the console passes.
    if (!number) {
      // Each refusal puts its reason in "error" and the loop asks again under a new id; the reason
      // stays in the dialog until a later one replaces it.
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
  // send_ is called under mutex_ here as in Ask, so its calls never overlap.
  send_({{"type", "show"}, {"message", message}});
}

bool PageUser::AbortAtCheck() {
  std::lock_guard lock(mutex_);
  // Reads under the lock the flag that Abort and a misfitting answer set.
  return aborted_;
}

// Called with mutex_ held by Answer. With dialog 3 waiting, an answer with id 2, id "3" or no id
// is a misfit; once a dialog has ended, dialog_ is 0 and every id is.
std::optional<std::string> PageUser::Misfit(const json& answer) const {
  const json* id = answer.contains("id") ? &answer["id"] : nullptr;
  if (dialog_ == 0 || id == nullptr || !id->is_number_integer() ||
      id->get<long long>() != dialog_) {
    return fmt::format("the answer to {} answers no waiting dialog",
                       id == nullptr ? std::string("no id")
                                     : fmt::format("id {}", kernel::Clipped(id->dump())));
  }
  const std::string& kind = waiting_.at("kind").get_ref<const std::string&>();
  if (kind == "acknowledge") {
    if (!answer.contains("ok") || answer["ok"] != true)
      return "an acknowledge takes {\"ok\": true}";
  } else if (kind == "delay") {
    return "a delay takes no answer";
  } else if (kind == "select") {
    if (!answer.contains("choice") || !answer["choice"].is_number_integer()) {
      return "\"choice\" must be a whole number, the index of an option";
    }
    // Example: with three options, choices 0 to 2 are taken and 3 or -1 are refused.
    const auto choice = answer["choice"].get<long long>();
    const std::size_t options = waiting_.at("options").size();
    if (choice < 0 || static_cast<std::size_t>(choice) >= options) {
      return fmt::format("choice {} is not one of the {} options", choice, options);
    }
  } else if (kind == "enter") {
    // Only the type is checked here; Enter checks what the text says and asks again instead of
    // aborting.
    if (!answer.contains("value") || !answer["value"].is_string()) {
      return "\"value\" must be the value as text";
    }
  }
  return std::nullopt;
}

std::optional<std::string> PageUser::Answer(const json& answer) {
  std::lock_guard lock(mutex_);
  if (auto why = Misfit(answer)) {
    // The first misfit's reason is kept; the run is aborted, and a waiting Ask wakes to return
    // nothing.
    if (refusal_.empty()) refusal_ = *why;
    aborted_ = true;
    changed_.notify_all();
    return why;
  }
  answer_ = answer;
  changed_.notify_all();
  return std::nullopt;
}

void PageUser::Abort() {
  // Unlike a misfit, Abort leaves refusal_ empty, so no reason is reported for it.
  std::lock_guard lock(mutex_);
  aborted_ = true;
  changed_.notify_all();
}

std::string PageUser::refusal() {
  std::lock_guard lock(mutex_);
  return refusal_;
}

}  // namespace web
