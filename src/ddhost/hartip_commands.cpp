// ddhost serve and scan: the simulated meter as a HART-IP server, and a poll
// of the polling addresses through any link.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <asio.hpp>
#include <charconv>
#include <chrono>
#include <csignal>
#include <iostream>
#include <stdexcept>

#include "ddhost/commands.h"
#include "ddhost/json_output.h"
#include "kernel/json_text.h"
#include "session/command_values.h"
#include "session/component_source.h"
#include "session/identify.h"
#include "session/connection.h"
#include "ddhost/terminal.h"
#include "session/sim_url.h"
#include "kernel/trace.h"
#include "session/scan.h"
#include "protocol/addressing.h"
#include "hartip/client.h"
#include "hartip/server.h"
#include "universal/generic_master.h"

namespace ddhost {
namespace {

// The component a connection to a device of this identity would work with,
// or generic mode.
void PrintComponent(const std::optional<ComponentChoice>& chosen, std::string_view indent) {
  if (chosen) {
    std::cout << fmt::format("{}component {} DD revision {} ({}, version {})\n", indent,
                             kernel::Escaped(chosen->device_name), chosen->dd_revision,
                             kernel::Escaped(chosen->library), kernel::Escaped(chosen->version));
  } else {
    std::cout << indent << "no component registered: generic mode (universal commands only)\n";
  }
}

}  // namespace

int RunServe(const ServeOptions& serve) {
  const auto [address, port] = ParseListen(serve.listen, hartip::kDefaultPort);
  // --meters N serves the simulated gateway, as --device sim:gateway?meters=N would, with
  // device ids of its own: ten gateways of one machine are ten sets of unique addresses.
  const SimulatedDevice simulated = MakeSimulatedDevice(
      serve.meters > 0
          ? GatewayUrl(serve.meters, serve.device_kind,
                       serve.first_device_id.empty() ? ProcessGatewayId()
                                                     : ParseFirstDeviceId(serve.first_device_id),
                       serve.silent)
          : serve.device);
  hartip::ServerOptions options;
  options.address = address;
  options.port = port;
  options.tcp = serve.tcp;
  options.udp = serve.udp;
  options.psk = serve.psk;
  options.psk_file = serve.psk_file;
  options.publish_period = std::chrono::milliseconds(serve.publish_ms);
  options.publish_to_all = serve.publish_all;
  options.max_sessions = serve.max_sessions;
  options.max_sessions_per_source = serve.max_sessions_per_source;
  options.reclaim_idle = std::chrono::milliseconds(serve.reclaim_idle_ms);
  options.max_connections = serve.max_connections;
  options.max_connections_per_source = serve.max_connections_per_source;
  options.max_inactivity = std::chrono::milliseconds(serve.max_inactivity_ms);
  options.initiate_timeout = std::chrono::milliseconds(serve.initiate_timeout_ms);
  options.handshake_timeout = std::chrono::milliseconds(serve.handshake_timeout_ms);
  options.read_timeout = std::chrono::milliseconds(serve.read_timeout_ms);
  options.max_reply_queue = static_cast<std::size_t>(serve.max_reply_queue);
  options.advance_clock = true;
  // Sessions opening and ending, and each refused message once, at info.
  options.log = [](const std::string& line) { spdlog::info("{}", line); };
  hartip::Server server(*simulated.device, options);
  try {
    server.Start();
  } catch (const std::system_error& e) {
    throw std::runtime_error(fmt::format("cannot listen on {}: {}", serve.listen, e.what()));
  }
  // Signals are caught before anyone learns that the server is up.
  asio::io_context waiting;
  asio::signal_set signals(waiting, SIGINT, SIGTERM);
  asio::steady_timer limit(waiting);
  std::cout << fmt::format("serving {} on {}:{} ({})", simulated.description, address,
                           server.Port(),
                           serve.psk && serve.tcp && serve.udp
                               ? "tcp and udp, version 2 in TLS and DTLS only"
                           : serve.psk && serve.tcp ? "tcp, version 2 in TLS only"
                           : serve.psk              ? "udp, version 2 in DTLS only"
                           : serve.tcp && serve.udp ? "tcp and udp"
                           : serve.tcp              ? "tcp"
                                                    : "udp")
            << std::endl;
  // Serves until SIGINT or SIGTERM, or until --seconds are up.
  signals.async_wait([&](const asio::error_code& ec, int) {
    if (!ec) limit.cancel();
  });
  if (serve.seconds > 0) {
    limit.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(serve.seconds)));
    limit.async_wait([&](const asio::error_code& ec) {
      if (!ec) signals.cancel();
    });
  }
  waiting.run();
  server.Stop();
  std::cout << "stopped" << std::endl;
  return 0;
}

int RunScan(const Options& options, const ScanOptions& scan) {
  hartip::ClientOptions client;
  client.timeout = std::chrono::milliseconds(scan.timeout_ms);
  const std::unique_ptr<hart::FrameExchange> link = Connect(options.device, client);
  Progress progress;
  const ScanReport report =
      ScanLink(*link, hart::ParseDeviceText(options.device).link, scan.to, [&](int polling) {
        progress.Update(polling, scan.to + 1, fmt::format("polling address {}", polling));
      }, scan.max_sub_devices);
  progress.Clear();
  // The library a connection would open without a registered component; a
  // scan works without one.
  std::shared_ptr<kernel::ComponentLibrary> at_hand;
  try {
    at_hand = OpenComponent(options.component);
  } catch (const std::exception& e) {
    spdlog::debug("no component library at hand: {}", e.what());
  }
  if (options.json) {
    nlohmann::json doc = ScanJson(report, options, at_hand.get());
    doc["link"] = kernel::ValidUtf8(hart::ParseDeviceText(options.device).link);
    doc["to"] = scan.to;
    if (report.io) doc["sub_devices"] = report.io->SubDevices();
    PrintJson(doc, "scan");
    return 0;
  }
  for (const ScanEntry& e : report.devices) {
    const universal::DeviceIdentity& id = e.identity;
    if (e.sub) {
      std::cout << fmt::format(
          "sub-device {:>3} (card {}, channel {}): tag {}, manufacturer {}, device type {}, device "
          "revision {}, device id 0x{:06X}\n",
          e.sub->index, e.sub->card, e.sub->channel, kernel::Escaped(id.tag), id.manufacturer, id.device_type,
          id.device_revision, id.device_id);
    } else {
      std::cout << fmt::format(
          "address {:>2}: manufacturer {}, device type {}, device revision {}, device id 0x{:06X}, "
          "HART {}\n",
          *e.polling, id.manufacturer, id.device_type, id.device_revision, id.device_id,
          id.universal_revision);
    }
    PrintComponent(DescribingComponent(options, at_hand.get(), id.manufacturer, id.device_type,
                                       id.device_revision),
                   "            ");
    std::string texts;
    // A device's own texts (its tag) reach the terminal escaped.
    for (const std::string& text : e.devices) {
      texts += (texts.empty() ? "" : " or ") + kernel::Escaped(ShellWord(text));
    }
    std::cout << "            --device " << texts << '\n';
    if (e.polling == 0 && report.io) {
      std::cout << fmt::format("            I/O system: {} sub-device{} ({} card{} of {} channels)\n",
                               report.io->SubDevices(), report.io->SubDevices() == 1 ? "" : "s",
                               report.io->max_cards, report.io->max_cards == 1 ? "" : "s",
                               report.io->channels_per_card);
    }
  }
  for (const std::string& problem : report.problems) {
    std::cerr << "ddhost: " << kernel::Escaped(problem) << '\n';
  }
  if (report.io) {
    std::cout << fmt::format("{} of {} sub-device{} listed\n", report.devices.size() - 1,
                             report.io->SubDevices(), report.io->SubDevices() == 1 ? "" : "s");
  } else {
    std::cout << fmt::format("{} device{} answered at addresses 0 to {}\n", report.devices.size(),
                             report.devices.size() == 1 ? "" : "s", scan.to);
  }
  return 0;
}

}  // namespace ddhost
