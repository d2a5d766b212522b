#include "ddhost/connection.h"

#include <fmt/format.h>

#include <stdexcept>

#include "device/simulated_meter.h"
#include "hartip/capture_file.h"
#include "hartip/client.h"

namespace ddhost {
namespace {

// A simulated meter of its own, reached through MeterLink.
class OwnedMeterLink final : public kernel::Link {
 public:
  std::optional<hart::Bytes> Transact(const hart::Bytes& request) override {
    return link_.Transact(request);
  }

 private:
  device::SimulatedMeter meter_;
  MeterLink link_{meter_};
};

std::shared_ptr<hartip::CaptureFile>& Capture() {
  static std::shared_ptr<hartip::CaptureFile> file;
  return file;
}

std::unique_ptr<kernel::Link> Open(const std::string& device) {
  if (device.empty() || device == "sim") return std::make_unique<OwnedMeterLink>();
  if (hartip::IsHartIpUrl(device)) return std::make_unique<hartip::Client>(device);
  throw std::invalid_argument(fmt::format(
      "unknown device '{}': use sim (the built-in simulated meter) or hartip://HOST[:PORT][?udp]",
      device));
}

}  // namespace

void CaptureTo(const std::string& path) { Capture() = std::make_shared<hartip::CaptureFile>(path); }

std::optional<hart::Bytes> MeterLink::Transact(const hart::Bytes& request) {
  meter_.Advance(0.1);  // time passes between exchanges
  return meter_.Transact(request);
}

std::unique_ptr<kernel::Link> Connect(const std::string& device) {
  auto link = Open(device);
  if (!Capture()) return link;
  return std::make_unique<hartip::CapturingLink>(std::move(link), Capture());
}

}  // namespace ddhost
