// ddhost run: runs a method in the reference kernel.
#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "ddhost/commands.h"
#include "ddhost/connection.h"
#include "ddhost/console_user.h"
#include "ddhost/session.h"
#include "kernel/master.h"
#include "kernel/scripted.h"

namespace ddhost {
using nlohmann::json;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::invalid_argument(fmt::format("cannot read script '{}'", path));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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
    out << "   " << fmt::format("{:<13}", e.kind) << e.text;
    if (!e.answer.empty()) out << "  -> " << e.answer;
    out << "\n";
  }
}

}  // namespace

namespace {

// The connected device behind a method run: commands go through the master.
class ConnectedDevice final : public kernel::MethodDevice {
 public:
  ConnectedDevice(Session& session, const Options& options)
      : link_(Connect(options.device)), master_(session.kernel(), *link_), device_(master_) {
    master_.Identify();
  }
  kernel::Exchange Send(host::Long command,
                        const std::function<host::Variant(const std::string&)>& value_of) override {
    return device_.Send(command, value_of);
  }

 private:
  std::unique_ptr<kernel::Link> link_;
  kernel::HartMaster master_;
  kernel::MasterMethodDevice device_;
};

}  // namespace

std::unique_ptr<kernel::MethodDevice> MakeMethodDevice(
    Session& session, const Options& options,
    const std::map<host::Long, std::deque<kernel::Exchange>>& scripted) {
  if (!scripted.empty()) return std::make_unique<kernel::ScriptedDevice>(scripted);
  return std::make_unique<ConnectedDevice>(session, options);
}

int RunRun(const Options& options, const RunOptions& r) {
  Session session(options.component);
  session.ApplySettings(r.settings);
  std::vector<kernel::TranscriptEntry> transcript;
  std::unique_ptr<kernel::MethodUser> user;
  kernel::ScriptedUser* scripted_user = nullptr;
  kernel::Script script;
  if (!r.script.empty()) {
    script = kernel::ParseScript(ReadFile(r.script));
    auto s = std::make_unique<kernel::ScriptedUser>(script.answers);
    scripted_user = s.get();
    user = std::move(s);
  } else {
    user = std::make_unique<ConsoleUser>(
        std::cin, std::cout, [] { std::this_thread::sleep_for(std::chrono::seconds(1)); });
  }
  auto device = MakeMethodDevice(session, options, script.device);
  kernel::MethodServices services;
  services.user = user.get();
  services.device = device.get();
  services.language = r.language.empty() ? "en" : r.language;
  services.transcript = &transcript;
  kernel::AttachMethodServices(session.kernel(), services);
  session.Item(r.method);
  kernel::RunMethod(session.kernel(), r.method);

  const auto& diagnostics = session.kernel().model()->diagnostics()->lines();
  if (options.json) {
    json entries = json::array();
    for (const auto& e : transcript) {
      entries.push_back({{"method", e.method},
                         {"in_abort", e.in_abort},
                         {"kind", e.kind},
                         {"text", e.text},
                         {"answer", e.answer}});
    }
    json doc = {{"method", r.method}, {"transcript", entries}, {"diagnostics", diagnostics}};
    if (scripted_user != nullptr) doc["script_problems"] = scripted_user->problems();
    std::cout << doc.dump(2) << '\n';
  } else {
    if (!r.script.empty()) PrintTranscript(transcript, std::cout);
    for (const auto& d : diagnostics) std::cout << "diagnostic: " << d << "\n";
    if (r.script.empty()) std::cout << "\n" << r.method << " ended.\n";
  }
  if (scripted_user != nullptr && !scripted_user->problems().empty()) {
    for (const auto& p : scripted_user->problems()) std::cerr << "ddhost: script: " << p << '\n';
    return 1;
  }
  return 0;
}

}  // namespace ddhost
