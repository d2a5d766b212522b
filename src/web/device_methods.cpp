// The sockets of the pages, and methods run for them.
#include <fmt/format.h>

#include "kernel/trace.h"
#include "session/audit.h"
#include "session/session.h"
#include "web/api_support.h"
#include "web/device_api.h"
#include "web/device_connection.h"

namespace web {
using nlohmann::json;

namespace {

// The message may echo text from the page, such as an unknown type or an exception's text, so it
// passes through ValidUtf8 before it goes into the JSON.
json SocketError(std::string_view message) {
  return {{"type", "error"}, {"message", ValidUtf8(message)}};
}

// The device a method talks to, noting the variables its replies set.
class TouchedDevice final : public kernel::MethodDevice {
 public:
  // Both references are held, not copied, so the device and the touched set must outlive this
  // object; RunMethod keeps all three on its stack for one run.
  TouchedDevice(kernel::MethodDevice& device, std::set<std::string>& touched)
      : device_(device), touched_(touched) {}
  // Each reply's variable names are added to the touched set, which RunMethod reads back from the
  // device after the run; sent_ is set only once the inner Send returns, so an exchange that
  // throws leaves it as it was.
  kernel::Exchange Send(host::Long command,
                        const std::function<host::Variant(const std::string&)>& value_of) override {
    kernel::Exchange e = device_.Send(command, value_of);
    sent_ = true;
    for (const auto& [name, value] : e.values) touched_.insert(name);
    return e;
  }
  bool sent() const { return sent_; }

 private:
  kernel::MethodDevice& device_;
  std::set<std::string>& touched_;
  bool sent_ = false;
};

}  // namespace

// The hello is built under mutex_, so the method state it carries matches what runs at that
// moment; it goes to the new socket only.
void DeviceApi::SocketOpened(std::uint64_t socket) {
  std::lock_guard lock(mutex_);
  json hello = {{"type", "hello"}};
  AddMethodState(hello);
  Send(socket, hello);
}

// The peer's address is kept per socket; RunMethod reads it as the client its audit trail names,
// and SocketClosed drops it.
void DeviceApi::SocketClient(std::uint64_t socket, const std::string& client) {
  std::lock_guard lock(mutex_);
  clients_[socket] = client;
}

void DeviceApi::SocketMessage(std::uint64_t socket, const std::string& text) {
  // Parsing with exceptions off turns malformed text into a discarded value instead of a throw.
  const json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("type") ||
      !message["type"].is_string()) {
    Send(socket, SocketError("malformed message: expected a JSON object with \"type\""));
    return;
  }
  const std::string& type = message["type"].get_ref<const std::string&>();
  // "run" is dispatched before the lock is taken here, since StartMethod takes mutex_ itself; a
  // BadRequest or any other exception it throws becomes an error message on this socket.
  if (type == "run") {
    try {
      StartMethod(socket, message);
    } catch (const std::exception& e) {
      Send(socket, SocketError(e.what()));
    }
    return;
  }
  std::lock_guard lock(mutex_);
  if (type == "answer" || type == "abort") {
    // Only the page that started the running method may answer or abort it; any other socket, or
    // any socket while no method runs, gets an error.
    if (!user_ || socket != method_socket_) {
      Send(socket, SocketError("no method of this page is waiting for an answer"));
    } else if (type == "abort") {
      user_->Abort();
    } else if (auto refused = user_->Answer(message)) {
      Send(socket, SocketError(fmt::format("{}: the method is aborted", *refused)));
    }
    return;
  }
  Send(socket, SocketError(fmt::format("unknown message type '{}'", kernel::Clipped(type))));
}

void DeviceApi::StartMethod(std::uint64_t socket, const json& message) {
  // Every check before the lock throws before any state changes, so a refused run leaves a running
  // method, if any, untouched.
  if (!message.contains("method") || !message["method"].is_string()) {
    throw BadRequest("run needs \"method\" as a string");
  }
  const std::string method = message["method"];
  const std::string language = CheckedLanguage(OptionalString(message, "lang", "en"));
  // Why the person runs it, recorded with the run (checked as Apply's is).
  json why = json::object();
  if (message.contains("reason")) why["reason"] = StringField(message, "reason");
  {
    std::lock_guard lock(mutex_);
    // At most one method runs at a time across all pages; the flag is cleared only at the end of
    // RunMethod.
    if (method_running_) throw BadRequest(fmt::format("{} is running already", method_));
    method_running_ = true;
    method_ = method;
    method_socket_ = socket;
    // notice_ holds the message left by a run whose page closed; starting a new run clears it.
    notice_.clear();
    // A value asked for is named by its label in the run's language, with
    // its unit (the dialog is sent from the device's thread, which owns the
    // connection).
    user_ = std::make_shared<PageUser>([this, socket, language](const json& m) {
      // Only a message with a string "variable" is relabeled, and only while a device is
      // connected; any other message goes out as it is.
      if (!m.contains("variable") || !m["variable"].is_string() || !connection_) return Send(socket, m);
      json shown = m;
      shown["label"] = Shown(m["variable"].get<std::string>(), language)["label"];
      Send(socket, shown);
    });
    // The job is queued under the lock, and whoever waits on work_ is woken after the lock is
    // released.
    jobs_.push_back([this, socket, method, language, why] { RunMethod(socket, method, language, why); });
  }
  work_.notify_one();
  // Every page learns that the device is busy, and with what.
  json labels;
  {
    std::lock_guard lock(mutex_);
    // The lock was released to notify, so it is taken again to look up the labels.
    labels = MethodLabels(method);
  }
  Broadcast({{"type", "method_running"}, {"running", true}, {"method", method}, {"method_label", labels}});
}

// The client entry goes first, so a run that has not yet looked up its client records an empty
// one.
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
                          const std::string& language, const json& why) {
  std::shared_ptr<PageUser> user;
  std::string client;
  {
    std::lock_guard lock(mutex_);
    // The shared pointer is copied under the lock, so the run keeps the PageUser StartMethod made
    // without holding mutex_ while it waits on dialogs.
    user = user_;
    if (auto it = clients_.find(socket); it != clients_.end()) client = it->second;
  }
  // ended is sent whatever happens: every exception lands in its "error" field instead of leaving
  // the function.
  json ended = {{"type", "method_ended"}, {"method", method}};
  kernel::RunOutcome outcome;
  std::set<std::string> touched;
  bool sent = false;
  try {
    if (!connection_) throw std::invalid_argument("no device connected: connect first");
    Connection& c = *connection_;
    c.session->Item(method);
    ended["label"] = Shown(method, language)["label"];
    // Recorded first: without a store that records, the method does not run.
    const std::unique_ptr<ddhost::AuditTrail> trail = Trail(client, why);
    // A refused method is written to the trail before the throw, so the refusal shows in the
    // history as well as in ended["error"].
    if (!c.session->ComputeValidity(method)) {
      const std::string why = fmt::format("{} is not available now: its validity is False", method);
      ddhost::RecordRefusedMethod(*trail, c.k(), method, why);
      throw std::invalid_argument(why);
    }
    std::vector<kernel::TranscriptEntry> transcript;
    // The wrapper notes every variable the method's exchanges set and whether any exchange was
    // sent at all.
    TouchedDevice device(c.recorded_device, touched);
    kernel::MethodServices services;
    services.user = user.get();
    services.device = &device;
    services.language = language;
    services.transcript = &transcript;
    services.outcome = &outcome;
    kernel::AttachMethodServices(c.k(), services);
    // Restore is declared after the trail, transcript, wrapper and services, so its destructor
    // runs first on every exit: the kernel gets its idle services back and the device drops the
    // trail before these are destroyed, and sent is copied out even when the run throws.
    struct Restore {
      Connection& c;
      TouchedDevice& device;
      bool& sent;
      ~Restore() {
        kernel::AttachMethodServices(c.k(), c.idle);
        c.recorded_device.SetTrail(nullptr);
        c.recorded_device.SetRun(std::nullopt);
        sent = device.sent();
      }
    } restore{c, device, sent};
    c.recorded_device.SetTrail(trail.get());
    // The device gets the trail and the run's id before the method starts; Restore clears both.
    const std::int64_t run = ddhost::BeginMethod(*trail, c.k(), method);
    c.recorded_device.SetRun(run);
    try {
      kernel::RunMethod(c.k(), method);
    } catch (const std::exception& e) {
      // A failing run is closed in the trail with its error and an empty transcript, then rethrown
      // so the outer catch puts the text in ended["error"].
      ddhost::FinishMethod(*trail, run, fmt::format("ended on an error: {}", e.what()),
                           json::array(), c.recorded_device);
      throw;
    }
    json entries = json::array();
    for (const auto& e : transcript) {
      entries.push_back({{"method", e.method},
                         {"in_abort", e.in_abort},
                         {"kind", e.kind},
                         {"text", e.text},
                         {"answer", e.answer}});
    }
    ended["transcript"] = entries;
    // page_gone_ is read under the lock because SocketClosed sets it from the server's thread.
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
  } catch (...) {
    ended["error"] = "the method failed";
  }
  if (user) {
    // A non-empty refusal means an answer that did not fit a dialog aborted the run; the page is
    // told why.
    if (const std::string why = user->refusal(); !why.empty()) ended["aborted_because"] = why;
  }
  // What the page shows must be what the device does now, not what the
  // method's replies said on the way.
  if (sent) ended["read_again"] = ReadAgain(touched);
  {
    std::lock_guard lock(mutex_);
    // With the page gone, notice_ keeps the outcome once the socket that ran the method no longer
    // exists; notice_method_ and notice_gave_up_ keep its parts.
    if (page_gone_) {
      notice_method_ = method;
      notice_gave_up_ = outcome.gave_up;
      notice_ =
          fmt::format("{} was aborted because the page that ran it closed{}", method,
                      outcome.gave_up ? "; an abort method gave up: the output may still be fixed"
                                      : "; its abort methods ran");
    }
    // All run state is cleared under one lock, so a new "run" is accepted only once the page flag
    // and the user are reset too.
    page_gone_ = false;
    user_.reset();
    method_.clear();
    method_socket_ = 0;
    method_running_ = false;
  }
  // ended goes to the socket that ran the method; then every page learns the device is free and
  // that values may have changed.
  Send(socket, ended);
  Broadcast({{"type", "method_running"}, {"running", false}, {"method", method}});
  Broadcast({{"type", "values_changed"}});
}

json DeviceApi::ReadAgain(const std::set<std::string>& touched) {
  // The counts of read commands sent and of those that failed; with no connection both stay 0.
  json done = {{"read", 0}, {"failed", 0}};
  if (!connection_) return done;
  Connection& c = *connection_;
  std::set<std::string> read;
  int reads = 0;
  int failed = 0;
  // The dynamic variables first (the loop current among them), then each
  // read command once for what is left; the first silence ends it.
  const auto step = [&](const std::function<kernel::CommandResult()>& exchange) {
    try {
      // Each exchange counts as a read, a reply that is not Ok also counts as failed, and every
      // variable it carries is marked read so no later command asks for it again; r.answered false
      // stops the reads.
      const kernel::CommandResult r = exchange();
      c.Exchanged(r.Ok());
      ++reads;
      failed += r.Ok() ? 0 : 1;
      for (const auto& [name, value] : r.values) read.insert(name);
      return r.answered;
    } catch (const kernel::MasterError& e) {
      // A variable no read command carries stays as the method left it.
      if (e.code() == kernel::MasterErrorCode::kNotDescribed) return true;
      // Any other master error counts as failed; only kNoDevice ends the reads, the rest go on to
      // the next command.
      c.Exchanged(false);
      ++failed;
      return e.code() != kernel::MasterErrorCode::kNoDevice;
    }
  };
  // Silence on this first exchange skips the per-variable reads altogether.
  if (!step([&] { return c.master.Execute(3); })) return {{"read", reads}, {"failed", failed}};
  // Example: touched is {A, B, C} and Read(A) answers with A and B; B is then skipped as already
  // read, and C gets its own read.
  for (const std::string& name : touched) {
    if (read.count(name) != 0) continue;
    read.insert(name);
    if (!step([&] { return c.master.Read(name); })) break;
  }
  return {{"read", reads}, {"failed", failed}};
}

}  // namespace web
