// HART-IP transactions per second over loopback: command 1 through our client
// and server (TCP and UDP), beside a raw socket echo of the same request and
// reply sizes in the same run.
#include <benchmark/benchmark.h>

#include <asio.hpp>
#include <atomic>
#include <thread>

#include "device/simulated_meter.h"
#include "hartip/client.h"
#include "hartip/server.h"

namespace {

hart::Bytes Command1() {
  hart::Frame f;
  f.address = hart::Address::Long(device::SimulatedMeter::kManufacturerId,
                                  device::SimulatedMeter::kDeviceType, 0x00A1B2);
  f.command = 1;
  return hart::Encode(f, 0);
}

// Sizes of one command-1 exchange as HART-IP messages.
std::pair<std::size_t, std::size_t> Sizes() {
  device::SimulatedMeter meter;
  const auto reply = meter.Transact(Command1());
  std::size_t preambles = 0;
  while (preambles < reply->size() && (*reply)[preambles] == 0xFF) ++preambles;
  return {hartip::kHeaderSize + Command1().size(), hartip::kHeaderSize + reply->size() - preambles};
}

void HartIp(benchmark::State& state, bool udp) {
  device::SimulatedMeter meter;
  hartip::ServerOptions options;
  options.port = 0;
  hartip::Server server(meter, options);
  server.Start();
  hartip::Client client("hartip://127.0.0.1:" + std::to_string(server.Port()) +
                        (udp ? "?udp" : ""));
  const hart::Bytes request = Command1();
  for (auto _ : state) {
    auto reply = client.Transact(request);
    if (!reply) {
      state.SkipWithError("no reply");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
}

// An echo server that answers each request with `reply` bytes.
void RawTcp(benchmark::State& state) {
  const auto [request_size, reply_size] = Sizes();
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::thread echo([&, request_size = request_size, reply_size = reply_size] {
    asio::ip::tcp::socket s = acceptor.accept();
    s.set_option(asio::ip::tcp::no_delay(true));
    std::vector<std::uint8_t> in(request_size), out(reply_size, 0x5A);
    asio::error_code ec;
    for (;;) {
      asio::read(s, asio::buffer(in), ec);
      if (ec) return;
      asio::write(s, asio::buffer(out), ec);
      if (ec) return;
    }
  });
  asio::ip::tcp::socket c(io);
  c.connect(acceptor.local_endpoint());
  c.set_option(asio::ip::tcp::no_delay(true));
  std::vector<std::uint8_t> in(reply_size), out(request_size, 0xA5);
  for (auto _ : state) {
    asio::write(c, asio::buffer(out));
    asio::read(c, asio::buffer(in));
  }
  c.close();
  echo.join();
  state.SetItemsProcessed(state.iterations());
}

void RawUdp(benchmark::State& state) {
  const auto [request_size, reply_size] = Sizes();
  asio::io_context io;
  asio::ip::udp::socket server(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::atomic<bool> stop{false};
  std::thread echo([&, reply_size = reply_size] {
    std::vector<std::uint8_t> in(2048), out(reply_size, 0x5A);
    asio::ip::udp::endpoint from;
    while (!stop) {
      asio::error_code ec;
      const std::size_t n = server.receive_from(asio::buffer(in), from, 0, ec);
      if (ec || n == 0) return;
      server.send_to(asio::buffer(out), from, 0, ec);
    }
  });
  asio::ip::udp::socket c(io, asio::ip::udp::v4());
  c.connect(server.local_endpoint());
  std::vector<std::uint8_t> in(2048), out(request_size, 0xA5);
  for (auto _ : state) {
    c.send(asio::buffer(out));
    c.receive(asio::buffer(in));
  }
  stop = true;
  c.send(asio::buffer(out, 0));  // wakes the echo thread
  echo.join();
  state.SetItemsProcessed(state.iterations());
}

void BM_HartIpTcpCommand1(benchmark::State& state) { HartIp(state, false); }
void BM_HartIpUdpCommand1(benchmark::State& state) { HartIp(state, true); }
void BM_RawTcpEchoSameSizes(benchmark::State& state) { RawTcp(state); }
void BM_RawUdpEchoSameSizes(benchmark::State& state) { RawUdp(state); }

BENCHMARK(BM_HartIpTcpCommand1)->UseRealTime();
BENCHMARK(BM_RawTcpEchoSameSizes)->UseRealTime();
BENCHMARK(BM_HartIpUdpCommand1)->UseRealTime();
BENCHMARK(BM_RawUdpEchoSameSizes)->UseRealTime();

}  // namespace
