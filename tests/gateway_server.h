// A simulated gateway behind a HART-IP server (TCP only) on a free loopback
// port, for the fleet and MQTT tests.
#pragma once

#include <optional>
#include <string>

#include "device/gateway.h"
#include "hartip/server.h"

struct GatewayServer {
  device::Gateway gateway;
  hartip::Server server;

  // With `psk`, only sessions of version 2 in TLS.
  explicit GatewayServer(int sub_devices,
                         device::SubDeviceKind kind = device::SubDeviceKind::kFlowmeter,
                         std::optional<hartip::Psk> psk = std::nullopt)
      : gateway(GatewayOptions(sub_devices, kind)), server(gateway, LoopbackTcp(std::move(psk))) {
    server.Start();
  }
  static device::GatewayOptions GatewayOptions(int n, device::SubDeviceKind kind) {
    device::GatewayOptions o;
    o.sub_devices = n;
    o.kind = kind;
    return o;
  }
  static hartip::ServerOptions LoopbackTcp(std::optional<hartip::Psk> psk = std::nullopt) {
    hartip::ServerOptions o;
    o.port = 0;
    o.udp = false;
    o.psk = std::move(psk);
    return o;
  }
  std::string Url() const { return "hartip://127.0.0.1:" + std::to_string(server.Port()); }
};
