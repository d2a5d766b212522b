// The fleet against a simulated gateway served over HART-IP on loopback:
// discovery through commands 74 and 84, concurrent polling of every
// sub-device, a silent sub-device that is reported while the others carry
// on, and the pieces the poll command is built from (device lists, shards,
// reply decoding, unit symbols).
#include <gtest/gtest.h>

#include <asio.hpp>
#include <functional>
#include <optional>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "device/gateway.h"
#include "device/simulated_meter.h"
#include "fleet/poller.h"
#include "fleet/session.h"
#include "fleet/targets.h"
#include "fleet/units.h"
#include "gateway_server.h"
#include "hartip/client.h"
#include "hartip/server.h"
#include "hartip_peer.h"
#include "universal/discovery.h"

namespace {

constexpr int kSubDevices = 20;

// Keeps everything the poller reports; stops the poller once every device
// named in `until` has `cycles` cycles of readings.
class Recorder final : public fleet::ReadingSink {
 public:
  void OnReading(const fleet::Reading& r) override {
    std::lock_guard lock(mutex_);
    readings[r.device].push_back(r);
    cycles_seen[r.device].insert(r.cycle);
    if (poller && !until.empty() &&
        std::all_of(until.begin(), until.end(),
                    [&](const std::string& d) { return cycles_seen[d].size() >= cycles; })) {
      poller->Stop();
    }
  }
  void OnEvent(const fleet::DeviceEvent& e) override {
    std::lock_guard lock(mutex_);
    events.push_back(e);
  }

  std::mutex mutex_;
  std::map<std::string, std::vector<fleet::Reading>> readings;
  std::map<std::string, std::set<std::uint64_t>> cycles_seen;
  std::vector<fleet::DeviceEvent> events;
  fleet::Poller* poller = nullptr;
  std::set<std::string> until;
  std::size_t cycles = 0;
};

fleet::PollOptions QuickPoll(std::uint64_t cycles) {
  fleet::PollOptions o;
  o.period = std::chrono::milliseconds(20);
  o.cycles = cycles;
  o.timeout = std::chrono::milliseconds(10000);  // a bound, not a wait
  return o;
}

TEST(FleetDiscovery, ListsEverySubDeviceOfAGatewayWithItsIdentity) {
  GatewayServer gs(kSubDevices);
  hartip::Client client(gs.Url());
  const universal::Discovery found = universal::Discover(client);
  ASSERT_TRUE(found.io);
  EXPECT_EQ(found.device.universal_revision, 7);
  EXPECT_EQ(found.device.device_type, device::Gateway::kExpandedDeviceType);
  ASSERT_EQ(found.sub_devices.size(), static_cast<std::size_t>(kSubDevices));
  EXPECT_TRUE(found.problems.empty());
  for (const auto& sub : found.sub_devices) {
    SCOPED_TRACE(sub.summary.index);
    const auto& meter = gs.gateway.SubDevice(sub.summary.index);
    EXPECT_EQ(sub.identity.device_id, meter.Identity().device_id);
    EXPECT_EQ(sub.identity.tag, meter.Identity().tag);
    EXPECT_EQ(sub.identity.manufacturer, 17);
    EXPECT_EQ(sub.identity.device_type, 50);  // a HART 5 device: its 8-bit type
    EXPECT_EQ(sub.identity.device_revision, 2);
  }
}

TEST(FleetDiscovery, APlainDeviceIsNoIoSystem) {
  device::SimulatedMeter meter;
  hartip::ServerOptions o = GatewayServer::LoopbackTcp();
  hartip::Server server(meter, o);
  server.Start();
  hartip::Client client("hartip://127.0.0.1:" + std::to_string(server.Port()));
  const auto found = universal::Discover(client);
  EXPECT_FALSE(found.io);
  EXPECT_EQ(found.device.device_id, meter.Identity().device_id);
  EXPECT_TRUE(found.sub_devices.empty());
}

TEST(FleetPoll, ReadsEverySubDeviceEveryCycleOverOneSession) {
  GatewayServer gs(kSubDevices);
  const auto expansion = fleet::Expand({{"gw", gs.Url()}}, {}, std::chrono::milliseconds(5000));
  ASSERT_EQ(expansion.targets.size(), static_cast<std::size_t>(kSubDevices));
  Recorder rec;
  constexpr std::uint64_t kCycles = 5;
  fleet::Poller poller(expansion.targets, QuickPoll(kCycles), rec);
  poller.Run();
  EXPECT_TRUE(rec.events.empty());
  ASSERT_EQ(rec.readings.size(), static_cast<std::size_t>(kSubDevices));
  for (int i = 1; i <= kSubDevices; ++i) {
    const std::string name = "gw/" + std::to_string(i);
    SCOPED_TRACE(name);
    const auto& rs = rec.readings[name];
    ASSERT_EQ(rs.size(), kCycles * 4);  // loop current and PV, SV, TV
    EXPECT_EQ(rec.cycles_seen[name].size(), kCycles);
    // Each reading is that sub-device's own: its PV heads for its own flow.
    const auto pv =
        std::find_if(rs.rbegin(), rs.rend(), [](const auto& r) { return r.variable == "pv"; });
    ASSERT_NE(pv, rs.rend());
    EXPECT_EQ(pv->unit, "Cum/h");
    EXPECT_NEAR(pv->value, gs.gateway.SubDevice(i).Flow(), 1e-3);
  }
  EXPECT_EQ(poller.Stats().timeouts, 0u);
  EXPECT_EQ(poller.Stats().exchanges, kCycles * kSubDevices);
  // One session for the gateway's twenty devices.
  EXPECT_LE(gs.server.Sessions(), 1);
}

// With a key, discovery and every poll session are of version 2 in TLS; a
// server that answers the version-2 initiate in version 1 is refused with a
// clear reason, and a keyed server refuses a poll in the clear.
TEST(FleetPoll, WithAKeySessionsGoInsideTls) {
  hartip::Psk key;
  key.identity = "plant-poller";
  key.key.assign(16, 0x3C);
  GatewayServer secured(3, device::SubDeviceKind::kFlowmeter, key);
  const auto expansion = fleet::Expand({{"gw", secured.Url()}}, {}, std::chrono::milliseconds(5000),
                                       universal::kDefaultSubDeviceLimit, key);
  ASSERT_TRUE(expansion.unreachable.empty()) << expansion.unreachable[0].second;
  ASSERT_EQ(expansion.targets.size(), 3u);
  Recorder rec;
  fleet::PollOptions options = QuickPoll(3);
  options.psk = key;
  fleet::Poller poller(expansion.targets, options, rec);
  poller.Run();
  EXPECT_TRUE(rec.events.empty());
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(rec.cycles_seen["gw/" + std::to_string(i)].size(), 3u);
  EXPECT_EQ(poller.Stats().timeouts, 0u);

  const auto clear_to_keyed =
      fleet::Expand({{"gw", secured.Url()}}, {}, std::chrono::milliseconds(2000));
  EXPECT_EQ(clear_to_keyed.unreachable.size(), 1u);

  GatewayServer clear(1);
  fleet::PollTarget target = expansion.targets[0];
  target.port = clear.server.Port();
  Recorder refused;
  fleet::PollOptions once = QuickPoll(1);
  once.psk = key;
  once.timeout = std::chrono::milliseconds(500);
  once.retries = 0;
  fleet::Poller keyed(std::vector<fleet::PollTarget>{target}, once, refused);
  keyed.Run();
  ASSERT_FALSE(refused.events.empty());
  EXPECT_NE(refused.events[0].detail.find("in version 1: it takes no TLS sessions"),
            std::string::npos)
      << refused.events[0].detail;
  EXPECT_TRUE(refused.readings.empty());
}

// When the overall in-flight bound is what holds requests back, every
// server gets its turn: not the first of the list whenever it has a
// request waiting.
TEST(FleetPoll, TheOverallBoundIsSharedByEveryServer) {
  GatewayServer a(4), b(4), c(4);
  const auto expansion = fleet::Expand({{"a", a.Url()}, {"b", b.Url()}, {"c", c.Url()}}, {},
                                       std::chrono::milliseconds(5000));
  ASSERT_EQ(expansion.targets.size(), 12u);
  class Counter final : public fleet::ReadingSink {
   public:
    void OnReading(const fleet::Reading& r) override {
      ++by_server[r.device.substr(0, 1)];
      if (++total == 1200 && poller != nullptr) poller->Stop();
    }
    std::map<std::string, int> by_server;
    int total = 0;
    fleet::Poller* poller = nullptr;
  } counter;
  fleet::PollOptions options = QuickPoll(0);
  options.period = std::chrono::milliseconds(0);  // as fast as the bound allows
  options.max_in_flight = 1;
  fleet::Poller poller(expansion.targets, options, counter);
  counter.poller = &poller;
  poller.Run();
  ASSERT_GE(counter.total, 1200);
  for (const char* server : {"a", "b", "c"}) {
    EXPECT_GE(counter.by_server[server], counter.total / 4) << server;  // a third each, or near
  }
}

// Fixed rate: a cycle held up (here by a sink that stalls for three periods)
// starts late, and the cycles after it stay on the grid of the first, so the
// schedule catches up instead of shifting for good.
TEST(FleetPoll, ALateCycleCatchesUpWithTheSchedule) {
  GatewayServer gs(1);
  const auto targets =
      fleet::Expand({{"gw", gs.Url()}}, {}, std::chrono::milliseconds(5000)).targets;
  ASSERT_EQ(targets.size(), 1u);
  Recorder rec;
  struct Stalling final : fleet::ReadingSink {
    Recorder& rec;
    explicit Stalling(Recorder& r) : rec(r) {}
    void OnReading(const fleet::Reading& r) override {
      if (r.cycle == 1 && r.variable == "pv")
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
      rec.OnReading(r);
    }
  } stalling(rec);
  constexpr std::uint64_t kCycles = 8;
  fleet::Poller poller(targets, QuickPoll(kCycles), stalling);
  poller.Run();
  const auto& rs = rec.readings["gw/1"];
  ASSERT_EQ(rs.size(), kCycles * 4);
  EXPECT_GE(poller.Stats().late_cycles, 1u);
  for (const auto& r : rs) {
    EXPECT_EQ(r.due - rs.front().due, std::chrono::milliseconds(20) * static_cast<int>(r.cycle))
        << "cycle " << r.cycle;
  }
}

// A server that takes the connection and then answers nothing (here: one
// that never even accepts it; the kernel does) has all its devices reported
// silent at once after the session's silence bound, instead of one timeout
// after another behind the in-flight bound, each with its retries.
TEST(FleetPoll, AServerThatAnswersNothingHasItsDevicesSilentAtOnce) {
  asio::io_context io;
  asio::ip::tcp::acceptor hung(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  constexpr int kDevices = 100;
  std::vector<fleet::PollTarget> targets;
  for (int i = 1; i <= kDevices; ++i) {
    fleet::PollTarget t;
    t.name = "hung/" + std::to_string(i);
    t.host = "127.0.0.1";
    t.port = hung.local_endpoint().port();
    t.address = hart::Address::Long(17, 50, static_cast<std::uint32_t>(i));
    targets.push_back(t);
  }
  Recorder rec;
  fleet::PollOptions options = QuickPoll(1);
  options.timeout = std::chrono::milliseconds(100);
  options.retries = 2;
  fleet::Poller poller(targets, options, rec);
  poller.Run();
  std::set<std::string> silent;
  for (const auto& e : rec.events) {
    if (e.kind == fleet::EventKind::kSilent) {
      silent.insert(e.device);
      EXPECT_NE(e.detail.find("answered nothing for"), std::string::npos) << e.detail;
    }
  }
  EXPECT_EQ(silent.size(), static_cast<std::size_t>(kDevices));
  // One failed attempt each: no device waited out its own timeouts and retries.
  EXPECT_EQ(poller.Stats().timeouts, static_cast<std::uint64_t>(kDevices));
}

// Devices of a server discovered after the poll began join it: a poll with
// none yet waits for them, reports the event that came with them, and gives
// each its cycles.
TEST(FleetPoll, DevicesAddedWhilePollingGetTheirCycles) {
  GatewayServer gs(3);
  auto targets = fleet::Expand({{"late", gs.Url()}}, {}, std::chrono::milliseconds(5000)).targets;
  ASSERT_EQ(targets.size(), 3u);
  Recorder rec;
  constexpr std::uint64_t kCycles = 2;
  fleet::Poller poller({}, QuickPoll(kCycles), rec);
  poller.ExpectMoreTargets();
  std::thread later([&] {
    poller.AddTargets(targets, 2,
                      {fleet::DeviceEvent{"late", fleet::EventKind::kDiscovered, "3 devices", {}}});
    poller.NoMoreTargets();
  });
  poller.Run();
  later.join();
  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.events[0].kind, fleet::EventKind::kDiscovered);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(rec.cycles_seen["late/" + std::to_string(i)].size(), kCycles) << i;
  }
}

// A sub-device that stops answering is reported, and the other nineteen
// complete their cycles while its exchange is still outstanding: nothing
// waits for it.
TEST(FleetPoll, ASilentSubDeviceSlowsNoOther) {
  GatewayServer gs(kSubDevices);
  const auto expansion = fleet::Expand({{"gw", gs.Url()}}, {}, std::chrono::milliseconds(5000));
  ASSERT_EQ(expansion.targets.size(), static_cast<std::size_t>(kSubDevices));
  gs.server.WithDevice([&](device::Device&) { gs.gateway.SetSilent(7, true); });

  {  // Its one exchange outlasts the whole run of the others.
    Recorder rec;
    fleet::PollOptions options = QuickPoll(0);
    options.timeout = std::chrono::seconds(30);
    fleet::Poller poller(expansion.targets, options, rec);
    rec.poller = &poller;
    rec.cycles = 10;
    for (const auto& t : expansion.targets) {
      if (t.name != "gw/7") rec.until.insert(t.name);
    }
    poller.Run();
    EXPECT_EQ(rec.readings.count("gw/7"), 0u);
    for (const auto& name : rec.until) EXPECT_GE(rec.cycles_seen[name].size(), 10u) << name;
    EXPECT_EQ(poller.Stats().timeouts, 0u);
  }
  {  // With a short timeout it is retried, then reported silent.
    Recorder rec;
    fleet::PollOptions options = QuickPoll(3);
    options.timeout = std::chrono::milliseconds(50);
    options.retries = 2;
    options.backoff = std::chrono::milliseconds(10);
    fleet::Poller poller(expansion.targets, options, rec);
    poller.Run();
    ASSERT_FALSE(rec.events.empty());
    EXPECT_EQ(rec.events[0].device, "gw/7");
    EXPECT_EQ(rec.events[0].kind, fleet::EventKind::kSilent);
    EXPECT_NE(rec.events[0].detail.find("after 3 attempts"), std::string::npos)
        << rec.events[0].detail;
    EXPECT_EQ(poller.SilentDevices(), std::vector<std::string>{"gw/7"});
    EXPECT_EQ(rec.readings.size(), static_cast<std::size_t>(kSubDevices - 1));
    EXPECT_GE(poller.Stats().timeouts, 3u);
  }
}

// HART 7 transmitters among the meters: discovery lists them with their own
// identity, and the poller reads each through the long address built from
// its expanded device type, its values its own.
TEST(FleetPoll, Hart7SubDevicesAreDiscoveredAndPolled) {
  constexpr int kMixed = 6;
  GatewayServer gs(kMixed, device::SubDeviceKind::kMixed);
  const auto expansion = fleet::Expand({{"gw", gs.Url()}}, {}, std::chrono::milliseconds(5000));
  ASSERT_EQ(expansion.targets.size(), static_cast<std::size_t>(kMixed));
  for (const auto& t : expansion.targets) {
    const bool transmitter = t.name == "gw/2" || t.name == "gw/4" || t.name == "gw/6";
    EXPECT_EQ(t.address.device_type, transmitter ? 0xA7 : device::SimulatedMeter::kDeviceType)
        << t.name;
  }
  Recorder rec;
  constexpr std::uint64_t kCycles = 2;
  fleet::Poller poller(expansion.targets, QuickPoll(kCycles), rec);
  poller.Run();
  EXPECT_TRUE(rec.events.empty());
  for (int i = 1; i <= kMixed; ++i) {
    const std::string name = "gw/" + std::to_string(i);
    SCOPED_TRACE(name);
    const auto& rs = rec.readings[name];
    // Loop current and PV, SV, TV; a HART 7 command 3 carries QV as well.
    ASSERT_EQ(rs.size(), kCycles * (gs.gateway.IsTransmitter(i) ? 5 : 4));
    const auto pv =
        std::find_if(rs.begin(), rs.end(), [](const auto& r) { return r.variable == "pv"; });
    ASSERT_NE(pv, rs.end());
    if (gs.gateway.IsTransmitter(i)) {
      EXPECT_EQ(pv->unit, "kPa");
      EXPECT_FLOAT_EQ(static_cast<float>(pv->value), gs.gateway.Transmitter(i).Pv());
    } else {
      EXPECT_EQ(pv->unit, "Cum/h");
    }
  }
}

// A session idle between cycles for longer than the inactivity timer the
// server grants stays open: the poller fills the silence with keep-alives,
// so the server neither closes the session nor sees a second one.
TEST(FleetPoll, AnIdleSessionIsKeptAlive) {
  device::GatewayOptions gateway_options;
  gateway_options.sub_devices = 2;
  device::Gateway gateway(gateway_options);
  hartip::ServerOptions server_options = GatewayServer::LoopbackTcp();
  server_options.max_inactivity = std::chrono::milliseconds(600);
  std::mutex mutex;
  std::vector<std::string> log;
  server_options.log = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    log.push_back(line);
  };
  hartip::Server server(gateway, server_options);
  server.Start();
  const std::string url = "hartip://127.0.0.1:" + std::to_string(server.Port());
  const auto expansion = fleet::Expand({{"gw", url}}, {}, std::chrono::milliseconds(5000));
  ASSERT_EQ(expansion.targets.size(), 2u);
  {
    std::lock_guard lock(mutex);
    log.clear();  // what discovery's own session did
  }
  // Each device's exchange comes every 1.5 s, the two 0.75 s apart: every
  // gap is longer than the 0.6 s the server allows.
  Recorder rec;
  fleet::PollOptions options;
  options.period = std::chrono::milliseconds(1500);
  options.cycles = 2;
  options.timeout = std::chrono::milliseconds(10000);  // a bound, not a wait
  fleet::Poller poller(expansion.targets, options, rec);
  poller.Run();
  EXPECT_EQ(poller.Stats().exchanges, 4u);
  EXPECT_EQ(poller.Stats().timeouts, 0u);
  std::lock_guard lock(mutex);
  const auto count = [&](const std::string& text) {
    return std::count_if(log.begin(), log.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  };
  EXPECT_EQ(count("session opened"), 1) << ::testing::PrintToString(log);
  EXPECT_EQ(count("without a message"), 0) << ::testing::PrintToString(log);
}

TEST(FleetTargets, ServerListsAreCheckedLineByLine) {
  const auto ok = fleet::ParseServerList(
      "# plant A\nhall1 hartip://127.0.0.1:5094\n\nhall2 hartip://[::1]:6000  # spare\n", "f");
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(ok[1].name, "hall2");
  EXPECT_EQ(ok[1].url, "hartip://[::1]:6000");
  struct Case {
    const char* text;
    const char* message;
  };
  const Case bad[] = {
      {"hall1\n", "f:1: 'hall1' has no URL after the name"},
      {"a hartip://h\na hartip://g\n", "f:2: name 'a' is used twice"},
      {"a http://h\n", "f:1: 'http://h' is not a hartip:// URL"},
      {"a hartip://h b\n", "f:1: 'b' after the URL"},
      {"a+ hartip://h\n", "f:1: name 'a+' holds '+' or '#'"},
      {"# nothing\n", "f: no servers listed"},
      // Echoed escaped, the URL's own message too.
      {"a\x1b\n", "f:1: 'a\\u001b' has no URL"},
      {"a hartip://h:5\xb0"
       "94\n",
       "'hartip://h:5\xEF\xBF\xBD"
       "94': port"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    try {
      fleet::ParseServerList(c.text, "f");
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(FleetTargets, ShardsSplitEveryDeviceExactlyOnce) {
  for (const char* text : {"0/3", "4/3", "1/0", "x/2", "1-2", "1/1001"}) {
    EXPECT_THROW(fleet::ParseShard(text), std::invalid_argument) << text;
  }
  const auto s = fleet::ParseShard("2/3");
  EXPECT_EQ(s.k, 2);
  EXPECT_EQ(s.n, 3);
  std::map<int, int> per_shard;
  for (std::uint32_t id = 1; id <= 3000; ++id) {
    const int k = fleet::ShardOf(hart::Address::Long(17, 50, id), 3);
    ASSERT_GE(k, 1);
    ASSERT_LE(k, 3);
    ++per_shard[k];
    // The master bit does not move a device to another shard.
    auto secondary = hart::Address::Long(17, 50, id);
    secondary.primary_master = false;
    ASSERT_EQ(fleet::ShardOf(secondary, 3), k);
  }
  for (const auto& [k, n] : per_shard) EXPECT_GT(n, 800) << "shard " << k;
}

TEST(FleetTargets, ExpandKeepsOnlyTheDevicesOfItsShard) {
  GatewayServer gs(kSubDevices);
  std::set<std::string> all;
  for (int k = 1; k <= 3; ++k) {
    const auto e = fleet::Expand({{"gw", gs.Url()}}, {k, 3}, std::chrono::milliseconds(5000));
    for (const auto& t : e.targets) {
      EXPECT_EQ(fleet::ShardOf(t.address, 3), k);
      EXPECT_TRUE(all.insert(t.name).second) << t.name << " in two shards";
    }
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kSubDevices));
}

TEST(FleetReadings, DecodesPollRepliesAndRefusesMisfits) {
  hart::Frame reply;
  reply.reply = true;
  reply.command = 3;
  reply.device_status = 0x40;
  hart::PutFloat(reply.data, 7.5f);
  reply.data.push_back(19);
  hart::PutFloat(reply.data, 12.5f);
  reply.data.push_back(43);
  hart::PutFloat(reply.data, 100);
  const auto rs = fleet::DecodeReadings(3, reply);
  ASSERT_EQ(rs.size(), 3u);  // loop current, PV and SV: the device stops after SV
  EXPECT_EQ(rs[1].variable, "pv");
  EXPECT_EQ(rs[1].unit, "Cum/h");
  EXPECT_EQ(rs[2].unit, "Cum");
  EXPECT_EQ(rs[2].device_status, 0x40);
  reply.data.push_back(0);  // 4 + 5n + 1
  EXPECT_THROW(fleet::DecodeReadings(3, reply), hart::FrameError);
  reply.data.resize(4);
  EXPECT_THROW(fleet::DecodeReadings(1, reply), hart::FrameError);
  EXPECT_EQ(fleet::ParseCommands("1|9,3"), (std::vector<std::uint8_t>{1, 9, 3}));
  for (const char* bad : {"", "7", "3|", "3||1", "x"}) {
    EXPECT_THROW(fleet::ParseCommands(bad), std::invalid_argument) << bad;
  }
}

// The unit symbols readings carry are the reference table's.
TEST(FleetReadings, UnitSymbolsMatchTheReferenceTable) {
  std::ifstream in(std::string(TVX_SOURCE_DIR) + "/data/reference/hart-unit-codes.tsv");
  ASSERT_TRUE(in);
  std::string line;
  std::getline(in, line);
  int rows = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string code, symbol;
    std::getline(fields, code, '\t');
    std::getline(fields, symbol, '\t');
    EXPECT_EQ(fleet::UnitSymbol(static_cast<std::uint8_t>(std::stoi(code))), symbol) << code;
    ++rows;
  }
  EXPECT_GT(rows, 100);
  EXPECT_EQ(fleet::UnitSymbol(0), "");
}

}  // namespace

namespace {

// Why: a server that grants no inactivity timer (0) needs no keep-alives;
// the poller keeps to the client's rule and sends none between its cycles.
TEST(FleetPoll, NoKeepAlivesWhenTheServerGrantsNoTimer) {
  device::SimulatedMeter meter;
  std::mutex meter_mutex;
  hartip_test::ScriptedPeer peer([&](const hartip::Message& m, int) -> std::vector<hartip::Bytes> {
    if (m.header.id == hartip::MessageId::kSessionInitiate) {
      hartip::SessionInitiate granted = hartip::DecodeSessionInitiate(m.body);
      granted.inactivity_ms = 0;
      return {hartip::Encode(hartip::MessageType::kResponse, m.header.id, m.header.sequence, 0,
                             hartip::EncodeSessionInitiate(granted))};
    }
    if (m.header.id != hartip::MessageId::kTokenPassingPdu) return {hartip_test::Answer(m)};
    std::lock_guard lock(meter_mutex);
    const auto reply = meter.Transact(m.body);
    if (!reply) return {};
    const auto frame = hart::WithoutPreambles(*reply);
    return {hartip_test::Answer(m, 0, hartip::Bytes(frame.begin(), frame.end()))};
  });
  const auto expansion = fleet::Expand({{"m", peer.Url()}}, {}, std::chrono::milliseconds(5000));
  ASSERT_EQ(expansion.targets.size(), 1u);
  Recorder rec;
  fleet::PollOptions options = QuickPoll(4);
  options.period = std::chrono::milliseconds(60);
  fleet::Poller poller(expansion.targets, options, rec);
  poller.Run();
  EXPECT_EQ(poller.Stats().exchanges, 4u);
  EXPECT_EQ(peer.Count(hartip::MessageId::kKeepAlive), 0);
}

}  // namespace

namespace {

// A gateway of three sub-devices that claims `claimed` in command 74, and
// counts the exchanges it is asked for.
class ClaimingGateway final : public hart::FrameExchange {
 public:
  explicit ClaimingGateway(int claimed) : gateway_(Options()), claimed_(claimed) {}
  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override {
    ++exchanges;
    auto reply = gateway_.Transact(request);
    if (!reply) return reply;
    hart::Frame frame = hart::Decode(*reply);
    if (frame.command != static_cast<std::uint8_t>(hart::IoCommand::kReadCapabilities))
      return reply;
    hart::IoCapabilities caps = hart::DecodeIoCapabilities(frame.data);
    caps.devices_detected = static_cast<std::uint16_t>(claimed_ + 1);
    frame.data = hart::EncodeIoCapabilities(caps);
    return hart::Encode(frame, 0);
  }
  int exchanges = 0;

 private:
  static device::GatewayOptions Options() {
    device::GatewayOptions o;
    o.sub_devices = 3;
    return o;
  }
  device::Gateway gateway_;
  int claimed_;
};

// Why: a gateway's claim of 65,534 sub-devices drives no 65,534 exchanges:
// discovery gives up after a run of failures and summarises them, and the
// limit bounds what an honest large gateway costs.
TEST(FleetDiscovery, AGatewaysClaimIsBounded) {
  ClaimingGateway liar(65534);  // devices detected: 65,535, the most the field holds
  const universal::Discovery found = universal::Discover(liar);
  EXPECT_EQ(found.sub_devices.size(), 3u);
  EXPECT_LE(liar.exchanges, 2 + 3 + universal::kFailuresInARow);
  // The limit, ten failures listed, the rest counted, and where it stopped.
  ASSERT_EQ(found.problems.size(), static_cast<std::size_t>(universal::kListedProblems) + 3);
  EXPECT_EQ(found.problems.front(),
            "the gateway lists 65534 sub-devices: only the first 4096 are read (the limit)");
  EXPECT_EQ(found.problems[universal::kListedProblems + 1],
            "22 more sub-devices could not be read");
  EXPECT_EQ(found.problems.back(),
            "discovery stopped after 32 sub-devices in a row could not be read; 4061 were not "
            "asked");

  ClaimingGateway honest(3);
  const universal::Discovery two = universal::Discover(honest, 2);
  EXPECT_EQ(two.sub_devices.size(), 2u);
  ASSERT_EQ(two.problems.size(), 1u);
  EXPECT_EQ(two.problems[0],
            "the gateway lists 3 sub-devices: only the first 2 are read (the limit)");
}

}  // namespace

namespace {

using hartip::MessageId;
using hartip::MessageType;

// The poller's session takes as the answer to a request only a response, an
// error message or a NAK of the request's sequence number, and as the answer
// to its session initiate only that of the initiate's own: a server that
// echoes a request, publishes under the request's number, or answers an
// initiate twice neither answers a request with the request itself nor
// closes a session that was opened.
TEST(FleetSession, OnlyTheAnswerOfTheRightKindAndNumberSettlesAMessage) {
  using Messages = std::vector<hartip::Bytes>;
  struct Case {
    const char* name;
    // Sent before the true answer to the initiate and to the request.
    std::function<Messages(const hartip::Message&)> before_initiate;
    std::function<Messages(const hartip::Message&)> before_reply;
  };
  const auto none = [](const hartip::Message&) { return Messages{}; };
  const auto refusal = [](std::uint16_t sequence) {
    return hartip::Encode(MessageType::kResponse, MessageId::kSessionInitiate, sequence,
                          hartip::status::kAllSessionsInUse);
  };
  const Case cases[] = {
      {"the request echoed back", none,
       [](const hartip::Message& m) {
         return Messages{
             hartip::Encode(MessageType::kRequest, m.header.id, m.header.sequence, 0, m.body)};
       }},
      {"a publish under the request's number", none,
       [](const hartip::Message& m) {
         return Messages{
             hartip::Encode(MessageType::kPublish, m.header.id, m.header.sequence, 0, m.body)};
       }},
      {"a refusal under another number before the initiate's answer",
       [&](const hartip::Message& m) {
         return Messages{refusal(static_cast<std::uint16_t>(m.header.sequence + 7))};
       },
       none},
      {"a refusal of the initiate after the session opened", none,
       [&](const hartip::Message&) { return Messages{refusal(1)}; }},
  };
  hart::Frame reply;
  reply.reply = true;
  reply.address = hart::Address::Short(0);
  reply.command = 0;
  reply.data = {254, 0x26, 0x1A, 5, 7, 1, 1, 0x11, 0x22, 0x33, 0x44, 0x55};
  const hart::Bytes reply_bytes = hart::Encode(reply, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hartip_test::ScriptedPeer peer([&](const hartip::Message& m, int) {
      Messages out;
      if (m.header.id == MessageId::kSessionInitiate) {
        out = c.before_initiate(m);
        out.push_back(hartip_test::Answer(m));
      } else if (m.header.id == MessageId::kTokenPassingPdu) {
        out = c.before_reply(m);
        out.push_back(hartip_test::Answer(m, 0, reply_bytes));
      } else {
        out.push_back(hartip_test::Answer(m));
      }
      return out;
    });
    const std::string url = peer.Url();
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    asio::io_context io;
    fleet::InFlightBudget budget;
    auto session = std::make_shared<fleet::AsyncSession>(io, "127.0.0.1", port, 1, budget,
                                                         std::chrono::milliseconds(60000));
    std::optional<hart::Frame> got;
    std::string error = "never settled";
    hart::Frame request;
    request.address = hart::Address::Short(0);
    request.command = 0;
    session->Submit(hart::Encode(request, 0), std::chrono::seconds(10),
                    [&](std::optional<hart::Frame> r, const std::string& e) {
                      got = std::move(r);
                      error = e;
                      io.stop();
                    });
    io.run_for(std::chrono::seconds(20));
    ASSERT_TRUE(got.has_value()) << error;
    EXPECT_TRUE(got->reply);
    EXPECT_EQ(got->data, reply.data);
    session->Close();
  }
}

}  // namespace
