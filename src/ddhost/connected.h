// A ddhost session connected to the device named by --device.
#pragma once

#include <memory>
#include <string>

#include "ddhost/commands.h"
#include "session/connection.h"
#include "ddhost/generic.h"
#include "session/session.h"
#include "kernel/master.h"
#include "kernel/method_services.h"
#include "session/audit.h"
#include "store/store.h"

namespace config {
struct Document;
}

namespace ddhost {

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
    services.device = &recorded_device;
    kernel::AttachMethodServices(session.kernel(), services);
    master.SetActionRunner([this](const std::string& method) {
      try {
        kernel::RunMethod(session.kernel(), method);
      } catch (const host::KernelError&) {
        // an action that needs a person (a dialog) does not run unattended
      }
    });
  }
  std::unique_ptr<hart::FrameExchange> link;
  bool generic = false;
  std::unique_ptr<Session> owned;
  Session& session;
  kernel::HartMaster master;
  kernel::MasterMethodDevice method_device{master};
  // What actions send that changes the device, recorded once a command
  // gives it its audit trail (SetTrail).
  RecordedMethodDevice recorded_device{method_device, session.kernel(), nullptr};
  kernel::MethodServices services;
};

// The configuration document of what `c` uploaded last, recorded as a
// snapshot named `name` (the file it is saved to, or why it was read).
config::Document RecordUpload(Connected& c, store::Store& store, const Options& options,
                              const std::string& language, const std::string& name);

}  // namespace ddhost
