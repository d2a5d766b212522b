#include "ddhost/connection.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <stdexcept>

#include "ddhost/sim_url.h"
#include "device/simulated_meter.h"
#include "hartip/capture_file.h"
#include "hartip/client.h"

namespace ddhost {
namespace {

// A simulated meter of its own, reached through MeterLink.
class OwnedMeterLink final : public kernel::Link {
 public:
  explicit OwnedMeterLink(const SimOptions& options) : meter_(MakeMeter(options)) {}
  std::optional<hart::Bytes> Transact(const hart::Bytes& request) override {
    return link_.Transact(request);
  }

 private:
  std::unique_ptr<device::SimulatedMeter> meter_;
  MeterLink link_{*meter_};
};

std::shared_ptr<hartip::CaptureFile>& Capture() {
  static std::shared_ptr<hartip::CaptureFile> file;
  return file;
}

std::unique_ptr<kernel::Link> Open(const std::string& device, hartip::ClientOptions options) {
  if (IsSimUrl(device)) return std::make_unique<OwnedMeterLink>(ParseSimUrl(device));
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

std::optional<hart::Bytes> MeterLink::Transact(const hart::Bytes& request) {
  meter_.Advance(0.1);  // time passes between exchanges
  return meter_.Transact(request);
}

std::unique_ptr<kernel::Link> Connect(const std::string& device,
                                      hartip::ClientOptions hartip_options) {
  auto link = Open(device, std::move(hartip_options));
  // A HART-IP link captures its own messages; a direct link's frames are
  // captured here.
  if (!Capture() || hartip::IsHartIpUrl(device)) return link;
  return std::make_unique<hartip::CapturingLink>(std::move(link), Capture());
}

}  // namespace ddhost
