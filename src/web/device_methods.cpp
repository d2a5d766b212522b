// The sockets of the pages, and methods run for them.
#include <fmt/format.h>

#include "kernel/trace.h"
#include "session/audit.h"
#include "session/session.h"
#include "web/device_api.h"
#include "web/device_connection.h"

namespace web {
using nlohmann::json;

void DeviceApi::SocketOpened(std::uint64_t socket) {
  json hello = {{"type", "hello"}, {"method_running", method_running_.load()}};
  std::lock_guard lock(mutex_);
  if (!notice_.empty()) hello["notice"] = notice_;
  Send(socket, hello);
}

void DeviceApi::SocketClient(std::uint64_t socket, const std::string& client) {
  std::lock_guard lock(mutex_);
  clients_[socket] = client;
}

void DeviceApi::SocketMessage(std::uint64_t socket, const std::string& text) {
  const json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("type") ||
      !message["type"].is_string()) {
    Send(socket, {{"type", "error"}, {"message", "malformed message: expected a JSON object with \"type\""}});
    return;
  }
  const std::string& type = message["type"].get_ref<const std::string&>();
  std::lock_guard lock(mutex_);
  if (type == "answer" || type == "abort") {
    if (!user_ || socket != method_socket_) {
      Send(socket, {{"type", "error"}, {"message", "no method of this page is waiting for an answer"}});
    } else if (type == "abort") {
      user_->Abort();
    } else {
      user_->Answer(message);
    }
    return;
  }
  if (type == "run") {
    if (!message.contains("method") || !message["method"].is_string()) {
      Send(socket, {{"type", "error"}, {"message", "run needs \"method\" as a string"}});
      return;
    }
    if (method_running_) {
      Send(socket, {{"type", "error"}, {"message", "a method is running already"}});
      return;
    }
    method_running_ = true;
    method_socket_ = socket;
    notice_.clear();
    user_ = std::make_shared<PageUser>([this, socket](const json& m) { Send(socket, m); });
    std::string language = message.value("lang", "en");
    const std::string method = message["method"];
    jobs_.push_back([this, socket, method, language] { RunMethod(socket, method, language); });
    work_.notify_one();
    return;
  }
  Send(socket, {{"type", "error"}, {"message", fmt::format("unknown message type '{}'", kernel::Clipped(type))}});
}

void DeviceApi::SocketClosed(std::uint64_t socket) {
  std::lock_guard lock(mutex_);
  clients_.erase(socket);
  if (user_ && socket == method_socket_) {
    // The page is gone: the method ends through its abort methods.
    page_gone_ = true;
    user_->Abort();
  }
}

void DeviceApi::RunMethod(std::uint64_t socket, const std::string& method,
                          const std::string& language) {
  std::shared_ptr<PageUser> user;
  std::string client;
  {
    std::lock_guard lock(mutex_);
    user = user_;
    if (auto it = clients_.find(socket); it != clients_.end()) client = it->second;
  }
  json ended = {{"type", "method_ended"}, {"method", method}};
  kernel::RunOutcome outcome;
  try {
    if (!connection_) throw std::invalid_argument("no device connected: connect first");
    Connection& c = *connection_;
    c.session->Item(method);
    // Recorded first: without a store that records, the method does not run.
    const std::unique_ptr<ddhost::AuditTrail> trail = Trail(client, json::object());
    if (!c.session->ComputeValidity(method)) {
      const std::string why = fmt::format("{} is not available now: its validity is False", method);
      ddhost::RecordRefusedMethod(*trail, c.k(), method, why);
      throw std::invalid_argument(why);
    }
    std::vector<kernel::TranscriptEntry> transcript;
    kernel::MethodServices services;
    services.user = user.get();
    services.device = &c.recorded_device;
    services.language = language;
    services.transcript = &transcript;
    services.outcome = &outcome;
    kernel::AttachMethodServices(c.k(), services);
    struct Restore {
      Connection& c;
      ~Restore() {
        kernel::AttachMethodServices(c.k(), c.idle);
        c.recorded_device.SetTrail(nullptr);
        c.recorded_device.SetRun(std::nullopt);
      }
    } restore{c};
    c.recorded_device.SetTrail(trail.get());
    const std::int64_t run = ddhost::BeginMethod(*trail, c.k(), method);
    c.recorded_device.SetRun(run);
    try {
      kernel::RunMethod(c.k(), method);
    } catch (const std::exception& e) {
      ddhost::FinishMethod(*trail, run, fmt::format("ended on an error: {}", e.what()),
                           json::array(), c.recorded_device);
      throw;
    }
    json entries = json::array();
    for (const auto& e : transcript) {
      entries.push_back({{"method", e.method}, {"in_abort", e.in_abort}, {"kind", e.kind},
                         {"text", e.text}, {"answer", e.answer}});
    }
    ended["transcript"] = entries;
    bool page_gone = false;
    {
      std::lock_guard lock(mutex_);
      page_gone = page_gone_;
    }
    ddhost::FinishMethod(
        *trail, run, std::string(ddhost::MethodEndText(ddhost::EndOf(outcome, false, page_gone))),
        entries, c.recorded_device);
    ended["user_aborted"] = outcome.user_aborted;
    ended["gave_up"] = outcome.gave_up;
    ended["device_failed"] = outcome.DeviceFailed();
  } catch (const std::exception& e) {
    ended["error"] = e.what();
  }
  {
    std::lock_guard lock(mutex_);
    if (page_gone_) {
      notice_ = fmt::format(
          "{} was aborted because the page that ran it closed{}", method,
          outcome.gave_up ? "; an abort method gave up: the output may still be fixed"
                          : "; its abort methods ran");
    }
    page_gone_ = false;
    user_.reset();
    method_socket_ = 0;
    method_running_ = false;
  }
  Send(socket, ended);
  Broadcast({{"type", "values_changed"}});
}

}  // namespace web
