// The device the pages share: the component chosen by its identity, the
// master, and the services methods and actions run with.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kernel/master.h"
#include "kernel/method_services.h"
#include "session/audit.h"
#include "protocol/hart.h"
#include "session/connection.h"
#include "session/identify.h"
#include "session/menu_tree.h"
#include "session/session.h"
#include "web/device_api.h"

namespace web {

// Seconds since the epoch, as the page's clock counts them.
inline double Seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What the last exchange with the device showed. Written on the device's
// thread by the link, read by the server's thread for status.
struct DeviceApi::LinkState {
  struct Seen {
    bool exchanged = false;          // anything was sent yet
    bool answered = false;           // the last request was answered
    std::uint8_t device_status = 0;  // of the last answer that carried one
    double when = 0;                 // Seconds() of the last exchange
  };
  Seen Get() {
    std::lock_guard lock(mutex);
    return seen;
  }
  // Notes a reply (or its absence).
  void Saw(const std::optional<hart::Bytes>& reply) {
    std::lock_guard lock(mutex);
    seen.exchanged = true;
    seen.when = Seconds();
    seen.answered = false;
    if (!reply) return;
    try {
      const hart::Frame frame = hart::Decode(*reply);
      seen.answered = true;
      // A communication error (bit 7) carries no device status.
      if ((frame.response_code & 0x80) == 0) seen.device_status = frame.device_status;
    } catch (const hart::FrameError&) {
      // a corrupt reply is no answer
    }
  }

  std::mutex mutex;
  Seen seen;
};

// The device's link as the master uses it, noting every reply's device
// status on the way.
class ObservedLink final : public hart::FrameExchange {
 public:
  ObservedLink(std::unique_ptr<hart::FrameExchange> link,
               std::shared_ptr<DeviceApi::LinkState> state)
      : link_(std::move(link)), state_(std::move(state)) {}
  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override {
    auto reply = link_->Transact(request);
    state_->Saw(reply);
    return reply;
  }
  int Preambles() const override { return link_->Preambles(); }
  int InFlight() const override { return link_->InFlight(); }
  std::optional<hart::Address> Target() const override { return link_->Target(); }
  std::vector<std::optional<hart::Bytes>> TransactAll(
      std::span<const hart::Bytes> requests) override {
    auto replies = link_->TransactAll(requests);
    for (const auto& reply : replies) state_->Saw(reply);
    return replies;
  }

 private:
  std::unique_ptr<hart::FrameExchange> link_;
  std::shared_ptr<DeviceApi::LinkState> state_;
};

struct DeviceApi::Connection {
  explicit Connection(const ddhost::Options& options)
      : device(options.device),
        state(std::make_shared<LinkState>()),
        link(std::make_unique<ObservedLink>(ddhost::Connect(options.device), state)),
        session(ddhost::ChooseComponent(options, *link, generic)),
        master(session->kernel(), *link) {
    master.SetUniversalOnly(generic);
    idle.device = &recorded_device;
    kernel::AttachMethodServices(session->kernel(), idle);
    master.SetActionRunner([this](const std::string& method) {
      try {
        kernel::RunMethod(session->kernel(), method);
      } catch (const host::KernelError&) {
        // an action that needs a person (a dialog) does not run unattended
      }
    });
  }

  kernel::ReferenceKernel& k() { return session->kernel(); }

  // The connection's changes go to `trail` for as long as this lives.
  class TrailAttached {
   public:
    TrailAttached(Connection& c, ddhost::AuditTrail* trail) : c_(c) {
      c_.recorded_device.SetTrail(trail);
    }
    ~TrailAttached() { c_.recorded_device.SetTrail(nullptr); }
    TrailAttached(const TrailAttached&) = delete;
    TrailAttached& operator=(const TrailAttached&) = delete;

   private:
    Connection& c_;
  };

  // Notes how the last exchange went, for the page's indicator.
  void Exchanged(bool ok) {
    last_exchange = Seconds();
    last_failed = !ok;
  }

  std::string device;
  std::shared_ptr<LinkState> state;
  std::unique_ptr<hart::FrameExchange> link;
  bool generic = false;
  std::unique_ptr<ddhost::Session> session;
  kernel::HartMaster master;
  kernel::MasterMethodDevice method_device{master};
  // Changes a method or an action sends, recorded in the trail of the
  // request that runs it (SetTrail; none between requests).
  ddhost::RecordedMethodDevice recorded_device{method_device, session->kernel(), nullptr};
  kernel::MethodServices idle;  // actions: no user
  double last_exchange = 0;
  bool last_failed = false;
};

}  // namespace web
