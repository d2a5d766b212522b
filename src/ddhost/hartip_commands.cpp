// ddhost serve and scan: the simulated meter as a HART-IP server, and a poll
// of the polling addresses through any link.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "ddhost/commands.h"
#include "ddhost/component_source.h"
#include "ddhost/connection.h"
#include "ddhost/terminal.h"
#include "device/simulated_meter.h"
#include "hartip/client.h"
#include "hartip/server.h"

namespace ddhost {
namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnSignal(int) { interrupted = 1; }

// "ADDRESS:PORT", "[IPv6]:PORT", or "ADDRESS" (the HART-IP port).
std::pair<std::string, std::uint16_t> ParseListen(const std::string& text) {
  std::string address = text;
  std::string port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string::npos)
      throw std::invalid_argument("--listen: no ']' after the address");
    address = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') throw std::invalid_argument("--listen: expected ':' after ']'");
      port = text.substr(close + 2);
    }
  } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (address.empty()) throw std::invalid_argument(fmt::format("--listen '{}': no address", text));
  std::uint16_t value = hartip::kDefaultPort;
  if (!port.empty() || text.ends_with(':')) {
    unsigned parsed = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), parsed);
    if (ec != std::errc() || end != port.data() + port.size() || parsed > 65535) {
      throw std::invalid_argument(fmt::format("--listen '{}': port is not 0 to 65535", text));
    }
    value = static_cast<std::uint16_t>(parsed);
  }
  return {address, value};
}

}  // namespace

std::optional<Found> Poll(kernel::Link& link, int polling) {
  hart::Frame request;
  request.address = hart::Address::Short(static_cast<std::uint8_t>(polling));
  request.command = 0;
  const auto answer = link.Transact(hart::Encode(request, link.Preambles()));
  if (!answer) return std::nullopt;
  hart::Frame reply;
  try {
    reply = hart::Decode(*answer);
  } catch (const hart::FrameError& e) {
    std::cerr << fmt::format("ddhost: address {}: reply refused: {}\n", polling, e.what());
    return std::nullopt;
  }
  if (!reply.reply || reply.command != 0 || reply.response_code != 0 || reply.data.size() < 12) {
    std::cerr << fmt::format("ddhost: address {}: command 0 answered with response code {}\n",
                             polling, reply.response_code);
    return std::nullopt;
  }
  Found f;
  f.polling = polling;
  f.manufacturer = reply.data[1];
  f.device_type = reply.data[2];
  f.device_revision = reply.data[5];
  f.device_id = hart::GetUnsigned(std::span(reply.data).subspan(9, 3), 3);
  return f;
}

int RunServe(const ServeOptions& serve) {
  const auto [address, port] = ParseListen(serve.listen);
  device::SimulatedMeter meter;
  hartip::ServerOptions options;
  options.address = address;
  options.port = port;
  options.tcp = serve.tcp;
  options.udp = serve.udp;
  options.publish_period = std::chrono::milliseconds(serve.publish_ms);
  options.publish_to_all = serve.publish_all;
  options.max_sessions = serve.max_sessions;
  options.max_connections = serve.max_connections;
  options.max_inactivity = std::chrono::milliseconds(serve.max_inactivity_ms);
  options.initiate_timeout = std::chrono::milliseconds(serve.initiate_timeout_ms);
  options.read_timeout = std::chrono::milliseconds(serve.read_timeout_ms);
  options.max_reply_queue = static_cast<std::size_t>(serve.max_reply_queue);
  options.advance_clock = true;
  // Sessions opening and ending, and each refused message once, at info.
  options.log = [](const std::string& line) { spdlog::info("{}", line); };
  hartip::Server server(meter, options);
  try {
    server.Start();
  } catch (const std::system_error& e) {
    throw std::runtime_error(fmt::format("cannot listen on {}: {}", serve.listen, e.what()));
  }
  std::cout << fmt::format(
                   "serving the simulated meter (manufacturer {}, device type {}) on {}:{} ({})",
                   device::SimulatedMeter::kManufacturerId, device::SimulatedMeter::kDeviceType,
                   address, server.Port(),
                   serve.tcp && serve.udp ? "tcp and udp"
                   : serve.tcp            ? "tcp"
                                          : "udp")
            << std::endl;
  interrupted = 0;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::duration<double>(serve.seconds);
  while (interrupted == 0 &&
         (serve.seconds <= 0 || std::chrono::steady_clock::now() - start < limit)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  server.Stop();
  std::cout << "stopped" << std::endl;
  return 0;
}

int RunScan(const Options& options, const ScanOptions& scan) {
  hartip::ClientOptions client;
  client.timeout = std::chrono::milliseconds(scan.timeout_ms);
  const std::unique_ptr<kernel::Link> link = Connect(options.device, client);
  int answered = 0;
  Progress progress;
  for (int polling = 0; polling <= scan.to; ++polling) {
    progress.Update(polling, scan.to + 1, fmt::format("polling address {}", polling));
    const auto found = Poll(*link, polling);
    progress.Clear();
    if (!found) continue;
    ++answered;
    std::cout << fmt::format(
        "address {:>2}: manufacturer {}, device type {}, device revision {}, device id 0x{:06X}\n",
        found->polling, found->manufacturer, found->device_type, found->device_revision,
        found->device_id);
    const auto chosen = SelectComponent(
        kernel::DeviceKey{found->manufacturer, found->device_type, found->device_revision});
    if (chosen) {
      const kernel::Manifest& manifest = chosen->manifest;
      std::cout << fmt::format("            component {} DD revision {} ({}, version {})\n",
                               manifest.device_name, manifest.dd_revision, manifest.library,
                               manifest.version);
    } else {
      std::cout << "            no component registered: generic mode (universal commands only)\n";
    }
  }
  std::cout << fmt::format("{} device{} answered at addresses 0 to {}\n", answered,
                           answered == 1 ? "" : "s", scan.to);
  return 0;
}

}  // namespace ddhost
