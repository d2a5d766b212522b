// A ddhost session connected to the device named by --device.
#pragma once

#include <memory>

#include "ddhost/commands.h"
#include "ddhost/connection.h"
#include "ddhost/session.h"
#include "kernel/master.h"
#include "kernel/method_services.h"

namespace ddhost {

// Identifies the device with the component at hand, then lets the identity
// pick the component from the registry. A device no registered component
// describes is served in generic mode: universal commands only.
std::unique_ptr<Session> ChooseComponent(const Options& options, kernel::Link& link, bool& generic);

// A session connected to the device, with post-read and post-edit actions
// running as methods (without dialogs, since none of them asks anything).
struct Connected {
  explicit Connected(const Options& options)
      : link(Connect(options.device)),
        owned(ChooseComponent(options, *link, generic)),
        session(*owned),
        master(session.kernel(), *link) {
    master.SetUniversalOnly(generic);
    services.user = nullptr;
    services.device = &method_device;
    kernel::AttachMethodServices(session.kernel(), services);
    master.SetActionRunner([this](const std::string& method) {
      try {
        kernel::RunMethod(session.kernel(), method);
      } catch (const host::KernelError&) {
        // an action that needs a person (a dialog) does not run unattended
      }
    });
  }
  std::unique_ptr<kernel::Link> link;
  bool generic = false;
  std::unique_ptr<Session> owned;
  Session& session;
  kernel::HartMaster master;
  kernel::MasterMethodDevice method_device{master};
  kernel::MethodServices services;
};

}  // namespace ddhost
