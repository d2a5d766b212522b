// The device the pages share: the component chosen by its identity, the
// master, and the services methods and actions run with.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "kernel/master.h"
#include "kernel/method_services.h"
#include "session/audit.h"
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

struct DeviceApi::Connection {
  explicit Connection(const ddhost::Options& options)
      : device(options.device),
        link(ddhost::Connect(options.device)),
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

  // Notes how the last exchange went, for the page's indicator.
  void Exchanged(bool ok) {
    last_exchange = Seconds();
    last_failed = !ok;
  }

  std::string device;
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
