// ddhost demo: the whole road once, against the built-in simulated meter.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include "ddhost/commands.h"
#include "session/component_source.h"
#include "session/connection.h"
#include "ddhost/console_user.h"
#include "session/session.h"
#include "ddhost/terminal.h"
#include "device/meter_link.h"
#include "device/simulated_meter.h"
#include "kernel/master.h"
#include "kernel/presentation.h"
#include "kernel/registry.h"

namespace ddhost {
namespace {

// The technician of the demo: confirms every message, reads the reference
// meter (the simulated output's actual current) when asked for it, and
// answers whether output and meter agree.
class DemoUser final : public kernel::MethodUser {
 public:
  // Holds references only, so the meter and the stream must outlive the user. In RunDemo all three
  // live on the same stack frame.
  DemoUser(device::SimulatedMeter& meter, std::ostream& out) : meter_(meter), out_(out) {}
  bool Acknowledge(const std::string& prompt) override {
    out_ << "  > " << prompt << "\n      [ok]\n";
    return true;
  }
  bool Delay(host::Long seconds, const std::string& prompt) override {
    out_ << "  > " << prompt << " (" << seconds << " s)\n";
    return true;
  }
  std::optional<host::Long> Select(const std::string& prompt,
                                   const std::vector<std::string>& options) override {
    // Compares the meter's actual loop current with the fixed current recorded by the latest
    // Enter, within 0.002 mA. For example, 4.000 commanded and 4.0015 read count as equal.
    const bool equal = std::fabs(meter_.LoopCurrent() - last_commanded_) < 0.002;
    // With exactly two options, index 0 means the values agree and 1 means they differ. Any other
    // option count always picks 0.
    const host::Long choice = options.size() == 2 ? (equal ? 0 : 1) : 0;
    out_ << "  > " << prompt << "\n      [" << options[static_cast<std::size_t>(choice)] << "]\n";
    return choice;
  }
  std::optional<double> Enter(const std::string& prompt, const kernel::ValueRules& rules) override {
    // Rounds the reading to three decimals, so 4.01237 mA becomes 4.012. It also remembers the
    // fixed current, or 0 when none is set, for the Select that follows.
    const double reading = std::round(meter_.LoopCurrent() * 1000.0) / 1000.0;
    last_commanded_ = meter_.FixedCurrent().value_or(0.0f);
    out_ << "  > " << prompt << " (" << rules.variable << ")\n      [reference meter reads "
         << reading << " mA]\n";
    return reading;
  }
  void Show(const std::string& message) override { out_ << "  ! " << message << "\n"; }

 private:
  device::SimulatedMeter& meter_;
  std::ostream& out_;
  double last_commanded_ = 0;
};

void Heading(const std::string& text) { std::cout << "\n== " << text << " ==\n"; }

}  // namespace

// Returns 1 when the simulated meter is still in fixed-current mode after the trim method,
// otherwise 0.
int RunDemo(const Options& options, bool interactive, const std::string& language) {
  Heading("1. The component");
  kernel::ComponentRegistry registry(kernel::ComponentRegistry::DefaultDirectory());
  std::string component = options.component;
  // With no component given, the demo's device key is looked up in the registry. The built
  // component is registered only when no registered component matches the key.
  if (component.empty()) {
    std::vector<std::string> passed_over;  // reported when the device is matched below
    if (!registry.Select(kernel::DeviceKey{17, 50, 2}, &passed_over)) {
      const kernel::Manifest m = registry.Register(BuiltComponentPath()).manifest;
      std::cout << "registered " << m.library
                << "\n  for manufacturer 17, device type 50, device revision 2 in "
                << registry.directory().string() << "\n";
    }
  }

  device::SimulatedMeter meter;
  device::MeterLink link(meter, kMeterStep);
  Heading("2. Identify the device (command 0, polling address 0)");
  // Identify with a generic kernel first: the identity picks the component.
  Session probe(component.empty() ? BuiltComponentPath() : component);
  kernel::HartMaster identifier(probe.kernel(), link);
  const kernel::Identity id = identifier.Identify();
  std::cout << fmt::format(
      "manufacturer {} ({}), device type {}, device id 0x{:06X}, universal revision {}, "
      "device revision {}\n",
      id.manufacturer, kernel::ValueText(probe.kernel(), "manufacturer_id", language),
      id.device_type, id.device_id, id.universal_revision, id.device_revision);
  std::shared_ptr<kernel::ComponentLibrary> library;
  if (component.empty()) {
    // The identity's device revision is narrowed to eight bits to form the registry key.
    auto chosen = SelectComponent(kernel::DeviceKey{id.manufacturer, id.device_type,
                                                    static_cast<std::uint8_t>(id.device_revision)});
    if (!chosen) throw kernel::MasterError(kernel::MasterErrorCode::kNoComponent,
                                            "no registered component describes this device");
    library = chosen->library;
    std::cout << "the registry selects " << chosen->manifest.device_name << " "
              << chosen->manifest.version << " (DD revision " << int{chosen->manifest.dd_revision}
              << ")\n  " << library->path() << "\n";
  } else {
    library = kernel::ComponentLibrary::Load(component);
  }

  Session session(library);
  kernel::HartMaster master(session.kernel(), link);
  kernel::MasterMethodDevice method_device(master);
  // Until step 5 the methods see only the device and no user. The action runner swallows
  // KernelError, so a failing action does not stop the upload.
  kernel::MethodServices silent;
  silent.device = &method_device;
  kernel::AttachMethodServices(session.kernel(), silent);
  master.SetActionRunner([&](const std::string& method) {
    try {
      kernel::RunMethod(session.kernel(), method);
    } catch (const host::KernelError&) {
    }
  });

  Heading("3. Upload");
  Progress progress;
  // Upload reports each step to the progress line. Clear runs before anything else is printed, so
  // the summary is not mixed into the progress line.
  const auto report = master.Upload([&](int done, int total, const std::string& step) {
    progress.Update(done, total, step);
  });
  progress.Clear();
  std::cout << fmt::format("  {} commands, {} failed; {} exchanges with the meter\n",
                           report.commands, report.failed, master.exchanges());

  Heading("4. The root menu with live values");
  MenuOptions menu;
  menu.depth = -1;
  menu.language = language;
  PrintMenu(session, menu);

  Heading(interactive ? "5. D/A trim (you answer)" : "5. D/A trim with a technician's answers");
  std::cout << fmt::format(
      "  loop current before: {:.3f} mA (the output has a zero and a gain error)\n",
      meter.LoopCurrent());
  std::vector<kernel::TranscriptEntry> transcript;
  DemoUser demo_user(meter, std::cout);
  ConsoleUser console_user(std::cin, std::cout,
                           [] { std::this_thread::sleep_for(std::chrono::seconds(1)); });
  kernel::MethodServices services;
  // Interactive runs take the terminal user; otherwise the scripted technician answers.
  // AttachMethodServices then replaces the silent services attached for the upload.
  services.user = interactive ? static_cast<kernel::MethodUser*>(&console_user) : &demo_user;
  services.device = &method_device;
  services.transcript = &transcript;
  services.language = language;
  kernel::AttachMethodServices(session.kernel(), services);
  kernel::RunMethod(session.kernel(), "dac_trim");
  int sent = 0;
  // Counts only transcript entries of kind "send".
  for (const auto& e : transcript) sent += e.kind == "send" ? 1 : 0;
  std::cout << fmt::format("  {} commands sent; abort methods run:", sent);
  std::vector<std::string> registered;
  // An abort method is printed only if its "registered " entry (11 characters, stripped by substr)
  // comes earlier in the transcript than its start entry in abort mode. Order matters: a start
  // entry seen before its registration is not printed.
  for (const auto& e : transcript) {
    if (e.kind == "abort_method" && e.text.rfind("registered ", 0) == 0)
      registered.push_back(e.text.substr(11));
    if (e.kind == "start" && e.in_abort &&
        std::find(registered.begin(), registered.end(), e.text) != registered.end()) {
      std::cout << " " << e.text;
    }
  }
  std::cout << "\n";

  Heading("6. The meter afterwards");
  std::cout << fmt::format("  fixed-current mode: {}\n",
                           meter.FixedCurrent() ? "ON (not left!)" : "off");
  // Re-reads the PV current and percent of range, so the values printed next come from the meter
  // after the trim.
  master.Execute("read_pv_current_and_percent_range");
  std::cout << fmt::format(
      "  loop current {:.3f} mA follows the flow again ({} {} = {}%)\n", meter.LoopCurrent(),
      kernel::ValueText(session.kernel(), "flow_value", language),
      kernel::DisplayedUnit(session.kernel(), session.kernel().relations(), "flow_value", language),
      kernel::ValueText(session.kernel(), "flow_percent_range", language));
  return meter.FixedCurrent() ? 1 : 0;
}

}  // namespace ddhost
