// A simulated gateway behind a HART-IP server (TCP only) on a free loopback
// port, for the fleet and MQTT tests.
#pragma once

#include <string>

#include "device/gateway.h"
#include "hartip/server.h"

struct GatewayServer {
  device::Gateway gateway;
  hartip::Server server;

  explicit GatewayServer(int sub_devices,
                         device::SubDeviceKind kind = device::SubDeviceKind::kFlowmeter)
      : gateway(GatewayOptions(sub_devices, kind)), server(gateway, LoopbackTcp()) {
    server.Start();
  }
  static device::GatewayOptions GatewayOptions(int n, device::SubDeviceKind kind) {
    device::GatewayOptions o;
    o.sub_devices = n;
    o.kind = kind;
    return o;
  }
  static hartip::ServerOptions LoopbackTcp() {
    hartip::ServerOptions o;
    o.port = 0;
    o.udp = false;
    return o;
  }
  std::string Url() const { return "hartip://127.0.0.1:" + std::to_string(server.Port()); }
};
