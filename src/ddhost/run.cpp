// ddhost run: runs a method in the reference kernel.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "session/audit.h"
#include "ddhost/commands.h"
#include "session/connection.h"
#include "ddhost/console_user.h"
#include "ddhost/json_output.h"
#include "session/session.h"
#include "kernel/master.h"
#include "kernel/presentation.h"
#include "kernel/regular_file.h"
#include "kernel/scripted.h"
#include "kernel/trace.h"

namespace ddhost {
using nlohmann::json;

namespace {

// Rewraps a FileError as runtime_error so the message names the script path; other exceptions pass
// through unchanged.
std::string ReadFile(const std::string& path) {
  try {
    return kernel::ReadRegularFile(path);
  } catch (const kernel::FileError& e) {
    throw std::runtime_error(fmt::format("cannot read script '{}': {}", path, e.what()));
  }
}

// "start" and "end" entries frame each method, and an abort method is marked as such. Every other
// entry prints its kind padded to 13 columns, its escaped text, and any answer after an arrow.
void PrintTranscript(const std::vector<kernel::TranscriptEntry>& transcript, std::ostream& out) {
  for (const auto& e : transcript) {
    if (e.kind == "start") {
      out << (e.in_abort ? "== abort method " : "== method ") << e.text << "\n";
      continue;
    }
    if (e.kind == "end") {
      if (!e.answer.empty()) out << "   (" << e.answer << ")\n";
      continue;
    }
    out << "   " << fmt::format("{:<13}", e.kind) << kernel::Escaped(e.text);
    if (!e.answer.empty()) out << "  -> " << kernel::Escaped(e.answer);
    out << "\n";
  }
}

}  // namespace

namespace {

// The connected device behind a method run: commands go through the master.
class ConnectedDevice final : public kernel::MethodDevice {
 public:
  // link_ must be declared before master_ and master_ before device_: members initialise in
  // declaration order, and each one is built on the one before it.
  ConnectedDevice(Session& session, const Options& options)
      : link_(Connect(options.device)), master_(session.kernel(), *link_), device_(master_) {
    // Identify is not caught, so a device that cannot be identified fails the whole run.
    master_.Identify();
    try {
      // Only a MasterError is swallowed, so a device without a readable tag can still run methods.
      master_.Read("tag");  // the history names the device by its tag too
    } catch (const kernel::MasterError&) {
    }
  }
  kernel::Exchange Send(host::Long command,
                        const std::function<host::Variant(const std::string&)>& value_of) override {
    return device_.Send(command, value_of);
  }

 private:
  std::unique_ptr<hart::FrameExchange> link_;
  kernel::HartMaster master_;
  kernel::MasterMethodDevice device_;
};

}  // namespace

// A script that describes a device answers from the script, and nothing is connected. Otherwise
// the real device is opened, which can throw before any method runs.
std::unique_ptr<kernel::MethodDevice> MakeMethodDevice(Session& session, const Options& options,
                                                       const kernel::Script& script) {
  if (script.HasDevice()) {
    return std::make_unique<kernel::ScriptedDevice>(script.device, script.always);
  }
  return std::make_unique<ConnectedDevice>(session, options);
}

namespace {

// Refuses a method whose validity is False for the current values, naming
// the values it was computed from.
void CheckValidity(Session& session, const std::string& method) {
  // The recorder is cleared and enabled only around ComputeValidity. It is disabled again on both
  // the normal and the throwing path, so later kernel work is not recorded.
  auto& recorder = session.kernel().recorder();
  recorder.Clear();
  recorder.Enable(true);
  bool valid = false;
  try {
    valid = session.ComputeValidity(method);
  } catch (...) {
    recorder.Enable(false);
    throw;
  }
  recorder.Enable(false);
  if (valid) return;
  std::vector<std::string> inputs;
  // Picks out each variable name passed to Init(…, 0) in the recorded lines, taken as the values
  // the validity read. Each "name = value" appears once, in first-seen order.
  static const std::regex read(R"re(\.Init\("([^"]+)", 0\))re");
  for (const std::string& line : recorder.Lines()) {
    std::smatch m;
    if (!std::regex_search(line, m, read)) continue;
    const std::string shown =
        fmt::format("{} = {}", m[1].str(), kernel::ValueText(session.kernel(), m[1].str(), "en"));
    if (std::find(inputs.begin(), inputs.end(), shown) == inputs.end()) inputs.push_back(shown);
  }
  std::string reason;
  for (const std::string& input : inputs) reason += (reason.empty() ? "" : ", ") + input;
  // Refused for what the device holds now: no usage error.
  throw std::runtime_error(fmt::format(
      "{} is not available now: its validity is False{}{} (--force runs it anyway)", method,
      reason.empty() ? "" : " for ", reason));
}

// The exit code of how the run ended.
RunExit ExitOf(MethodEnd end) {
  // Both script mismatch and the fall-through after the switch map to kError. User abort and a
  // closed page share kUserAbort.
  switch (end) {
    case MethodEnd::kSuccess:
      return RunExit::kSuccess;
    case MethodEnd::kScriptMismatch:
      return RunExit::kError;
    case MethodEnd::kUserAbort:
    case MethodEnd::kPageClosed:
      return RunExit::kUserAbort;
    case MethodEnd::kDeviceFailure:
      return RunExit::kDeviceFailure;
    case MethodEnd::kGaveUp:
      return RunExit::kGaveUp;
    case MethodEnd::kTimedOut:
      return RunExit::kTimedOut;
  }
  return RunExit::kError;
}

}  // namespace

// The order matters. A script or the console is chosen first. Then the device is connected, the
// settings are applied and validity is checked. Only after that do the services attach and the run
// begin. Every exit after BeginMethod calls FinishMethod, including the error path.
int RunRun(const Options& options, const RunOptions& r) {
  auto history = OpenStore(options);
  Session session(options.component);
  session.Item(r.method);
  std::vector<kernel::TranscriptEntry> transcript;
  std::unique_ptr<kernel::MethodUser> user;
  kernel::ScriptedUser* scripted_user = nullptr;
  ConsoleUser* console_user = nullptr;
  kernel::Script script;
  if (!r.script.empty()) {
    script = kernel::ParseScript(ReadFile(r.script));
    auto s = std::make_unique<kernel::ScriptedUser>(script.answers);
    scripted_user = s.get();
    user = std::move(s);
  } else {
    auto c = std::make_unique<ConsoleUser>(
        std::cin, std::cout, [] { std::this_thread::sleep_for(std::chrono::seconds(1)); });
    console_user = c.get();
    user = std::move(c);
  }
  // Seconds the run may take; 0: no bound.
  const double timeout = r.timeout.value_or(scripted_user != nullptr ? kDefaultScriptTimeout : 0);
  // Checked only when --timeout was given. The negated test also rejects NaN, zero, negatives and
  // infinity, so the console's default of 0, meaning no bound, is never refused.
  if (r.timeout && !(timeout > 0 && std::isfinite(timeout))) {
    throw std::invalid_argument(
        fmt::format("--timeout {} is not a positive number of seconds", timeout));
  }
  // Identification first, then the values given: they are what the method sees.
  auto device = MakeMethodDevice(session, options, script);
  // A non-null result means the answers come from the script. It turns off the trail for sends and
  // adds the script's unused device answers to the problems.
  auto* scripted_device = dynamic_cast<kernel::ScriptedDevice*>(device.get());
  AuditTrail trail(*history, CommandLineActor(options));
  // What the method sends that changes the device is recorded before it goes
  // out; a script's answers are no device, and nothing is recorded of them.
  RecordedMethodDevice recorded(*device, session.kernel(),
                                scripted_device == nullptr ? &trail : nullptr, WithoutTrail::kSend);
  session.ApplySettings(r.settings);
  // A refused method is still written to the trail before the error goes on to the caller.
  if (!r.force) {
    try {
      CheckValidity(session, r.method);
    } catch (const std::exception& e) {
      RecordRefusedMethod(trail, session.kernel(), r.method, e.what());
      throw;
    }
  }

  kernel::RunOutcome outcome;
  kernel::MethodServices services;
  services.user = user.get();
  services.device = &recorded;
  services.language = r.language.empty() ? "en" : r.language;
  services.transcript = &transcript;
  services.outcome = &outcome;
  // The double is converted to a steady_clock duration. For example, 2.5 s becomes a deadline 2.5
  // s from now, which time_is_up compares against.
  if (timeout > 0) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeout));
    services.time_is_up = [deadline] { return std::chrono::steady_clock::now() >= deadline; };
    if (console_user != nullptr) {
      // The console gets a whole-second bound rounded up, so 2.5 gives 3.
      console_user->AbortAfter(static_cast<unsigned>(std::ceil(timeout)));
    }
  }
  kernel::AttachMethodServices(session.kernel(), services);
  // The run id goes to `recorded`, so that each change the method sends is filed under this run.
  const std::int64_t run = BeginMethod(trail, session.kernel(), r.method);
  recorded.SetRun(run);
  try {
    kernel::RunMethod(session.kernel(), r.method);
  } catch (const std::exception& e) {
    FinishMethod(trail, run, fmt::format("ended on an error: {}", e.what()), json::array(),
                 recorded);
    throw;
  }

  std::vector<std::string> problems;
  if (scripted_user != nullptr) {
    problems = scripted_user->problems();
    for (const auto& u : scripted_user->Unused()) problems.push_back(u);
  }
  if (scripted_device != nullptr) {
    for (const auto& u : scripted_device->Unused()) problems.push_back(u);
  }
  // Any script problem or unused script answer makes EndOf see a mismatch, even when the method
  // itself finished.
  const MethodEnd end = EndOf(outcome, !problems.empty());
  const RunExit code = ExitOf(end);
  const std::string ended(MethodEndText(end));
  const auto& diagnostics = session.kernel().model()->diagnostics()->lines();
  json entries = json::array();
  for (const auto& e : transcript) {
    entries.push_back({{"method", e.method},
                       {"in_abort", e.in_abort},
                       {"kind", e.kind},
                       {"text", e.text},
                       {"answer", e.answer}});
  }
  FinishMethod(trail, run, ended, entries, recorded);
  if (options.json) {
    json doc = {{"method", r.method},
                {"transcript", entries},
                {"diagnostics", diagnostics},
                {"outcome", ended},
                {"exit_code", static_cast<int>(code)},
                {"gave_up", outcome.gave_up},
                {"timed_out", outcome.timed_out},
                {"user_aborted", outcome.user_aborted},
                {"device_failed", outcome.DeviceFailed()}};
    // script_problems is present only for a scripted run; a console run has no such key.
    if (scripted_user != nullptr) doc["script_problems"] = problems;
    PrintJson(doc, "run");
  } else {
    if (!r.script.empty()) PrintTranscript(transcript, std::cout);
    for (const auto& d : diagnostics) std::cout << "diagnostic: " << kernel::Escaped(d) << "\n";
    // Without a script the console dialogue came before this line, so a blank line separates the
    // final "ended" line from it.
    std::cout << (r.script.empty() ? "\n" : "") << r.method << " ended: " << ended
              << "\n";
  }
  for (const auto& p : problems) std::cerr << "ddhost: script: " << p << '\n';
  for (const auto& p : trail.problems()) std::cerr << "ddhost: " << p << '\n';
  // The exit code follows from ExitOf, so scripting problems give a nonzero exit.
  return static_cast<int>(code);
}

}  // namespace ddhost
