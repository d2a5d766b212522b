// HART-IP transactions per second over loopback: command 1 through our client
// and server (TCP and UDP, in the clear and in TLS), beside a raw socket echo
// of the same request and reply sizes in the same run; and a whole upload of
// the meter in TLS with direct PDUs against one in the clear with requests in
// flight.
#include <benchmark/benchmark.h>

#include <asio.hpp>
#include <atomic>
#include <thread>

#include "component/dd_data_model.h"
#include "device/simulated_meter.h"
#include "hartip/client.h"
#include "hartip/server.h"
#include "kernel/master.h"
#include "kernel/reference_kernel.h"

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

// A key made up for the benchmark.
hartip::Psk BenchKey() {
  hartip::Psk psk;
  psk.identity = "ddhost-bench";
  for (int i = 0; i < 16; ++i) psk.key.push_back(static_cast<std::uint8_t>(0x40 + i));
  return psk;
}

// A meter served on loopback, in the clear or with the key.
struct Served {
  explicit Served(bool secure) {
    hartip::ServerOptions options;
    options.port = 0;
    if (secure) options.psk = BenchKey();
    server = std::make_unique<hartip::Server>(meter, options);
    server->Start();
  }
  std::string Url(bool udp, const std::string& more = "") const {
    std::string url = "hartip://127.0.0.1:" + std::to_string(server->Port());
    if (udp) return url + "?udp" + (more.empty() ? "" : "&" + more);
    return url + (more.empty() ? "" : "?" + more);
  }
  device::SimulatedMeter meter;
  std::unique_ptr<hartip::Server> server;
};

hartip::ClientOptions ClientFor(bool secure) {
  hartip::ClientOptions options;
  if (secure) options.psk = BenchKey();
  return options;
}

void HartIp(benchmark::State& state, bool udp, bool secure = false) {
  Served served(secure);
  hartip::Client client(served.Url(udp), ClientFor(secure));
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

// A whole upload of the meter into a kernel with the component: in the
// clear with 8 token-passing requests in flight, or in TLS with direct PDUs.
void Upload(benchmark::State& state, bool secure) {
  Served served(secure);
  hartip::Client client(served.Url(false, secure ? "" : "in-flight=8"), ClientFor(secure));
  kernel::ReferenceKernel k;
  k.Register(std::make_shared<tvx::component::DDDataModel>());
  kernel::HartMaster master(k, client);
  int commands = 0;
  for (auto _ : state) {
    const auto report = master.Upload();
    if (report.failed != 0) {
      state.SkipWithError("the upload failed");
      break;
    }
    commands = report.commands;
  }
  state.counters["commands"] = commands;
  state.SetItemsProcessed(state.iterations());
}

void BM_HartIpTcpCommand1(benchmark::State& state) { HartIp(state, false); }
void BM_HartIpTlsCommand1(benchmark::State& state) { HartIp(state, false, true); }
void BM_HartIpDtlsCommand1(benchmark::State& state) { HartIp(state, true, true); }
void BM_UploadClearTcpInFlight8(benchmark::State& state) { Upload(state, false); }
void BM_UploadTlsDirectPdu(benchmark::State& state) { Upload(state, true); }
void BM_HartIpUdpCommand1(benchmark::State& state) { HartIp(state, true); }
void BM_RawTcpEchoSameSizes(benchmark::State& state) { RawTcp(state); }
void BM_RawUdpEchoSameSizes(benchmark::State& state) { RawUdp(state); }

BENCHMARK(BM_HartIpTcpCommand1)->UseRealTime();
BENCHMARK(BM_HartIpTlsCommand1)->UseRealTime();
BENCHMARK(BM_RawTcpEchoSameSizes)->UseRealTime();
BENCHMARK(BM_HartIpUdpCommand1)->UseRealTime();
BENCHMARK(BM_HartIpDtlsCommand1)->UseRealTime();
BENCHMARK(BM_RawUdpEchoSameSizes)->UseRealTime();
BENCHMARK(BM_UploadClearTcpInFlight8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadTlsDirectPdu)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
