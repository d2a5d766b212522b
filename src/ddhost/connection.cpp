#include "ddhost/connection.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <stdexcept>

#include "device/meter_link.h"
#include "device/simulated_meter.h"
#include "hartip/capture_file.h"
#include "hartip/client.h"

namespace ddhost {
namespace {

// A simulated meter of its own, reached through a MeterLink.
class OwnedMeterLink final : public hart::FrameExchange {
 public:
  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override {
    return link_.Transact(request);
  }

 private:
  device::SimulatedMeter meter_;
  device::MeterLink link_{meter_, kMeterStep};
};

std::shared_ptr<hartip::CaptureFile>& Capture() {
  static std::shared_ptr<hartip::CaptureFile> file;
  return file;
}

std::unique_ptr<hart::FrameExchange> Open(const std::string& device, hartip::ClientOptions options) {
  if (device.empty() || device == "sim") return std::make_unique<OwnedMeterLink>();
  if (hartip::IsHartIpUrl(device)) {
    const hartip::Url url = hartip::ParseUrl(device);
    // What the client does on its own (a new session, a reconnect) is logged.
    if (!options.log) options.log = [](const std::string& line) { spdlog::info("{}", line); };
    if (auto file = Capture()) {
      // HART-IP as it goes over the wire, session messages included.
      const auto transport = url.udp ? hartip::CaptureTransport::kUdp : hartip::CaptureTransport::kTcp;
      options.observe = [file, transport](bool to_server, std::span<const std::uint8_t> message) {
        file->Message(to_server ? hartip::CaptureDirection::kToDevice
                                : hartip::CaptureDirection::kFromDevice,
                      transport, message);
      };
    }
    return std::make_unique<hartip::Client>(url, std::move(options));
  }
  throw std::invalid_argument(fmt::format(
      "unknown device '{}': use sim (the built-in simulated meter) or hartip://HOST[:PORT][?udp]",
      device));
}

}  // namespace

void CaptureTo(const std::string& path) { Capture() = std::make_shared<hartip::CaptureFile>(path); }

std::unique_ptr<hart::FrameExchange> Connect(const std::string& device,
                                      hartip::ClientOptions hartip_options) {
  auto link = Open(device, std::move(hartip_options));
  // A HART-IP link captures its own messages; a direct link's frames are
  // captured here.
  if (!Capture() || hartip::IsHartIpUrl(device)) return link;
  return std::make_unique<hartip::CapturingLink>(std::move(link), Capture());
}

}  // namespace ddhost
