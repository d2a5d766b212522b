// Publishing readings to a real broker (Debian's mosquitto, started by the
// test on a free loopback port): every reading of a fixed poll arrives once
// with its value, a broker restart in the middle of a poll loses nothing
// within the buffer's bound, and an overflow drops the oldest readings and
// publishes how many.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "device/gateway.h"
#include "fleet/poller.h"
#include "fleet/targets.h"
#include "hartip/server.h"
#include "mqtt/publisher.h"
#include "gateway_server.h"
#include "mqtt_broker.h"

namespace {

using testing_mqtt::Broker;
using testing_mqtt::Eventually;
using testing_mqtt::Received;
using testing_mqtt::Subscriber;

constexpr int kSubDevices = 5;

// The sub-devices of a gateway, discovered.
struct Plant {
  GatewayServer gs{kSubDevices};
  std::vector<fleet::PollTarget> targets =
      fleet::Expand({{"gw", gs.Url()}}, {}, std::chrono::milliseconds(5000)).targets;
};

mqtt::PublisherOptions Publishing(std::uint16_t port, std::size_t buffer) {
  mqtt::PublisherOptions o;
  o.port = port;
  o.prefix = "plant";
  o.client_id = "test-poller";
  o.buffer = buffer;
  o.reconnect_max = std::chrono::milliseconds(1000);
  return o;
}

fleet::PollOptions Cycles(std::uint64_t n) {
  fleet::PollOptions o;
  o.period = std::chrono::milliseconds(20);
  o.cycles = n;
  o.timeout = std::chrono::milliseconds(10000);
  return o;
}

// What the poller handed out, and a hook run after each reading.
class Recorder final : public fleet::ReadingSink {
 public:
  void OnReading(const fleet::Reading& r) override {
    readings.push_back(r);
    if (after) after(r);
  }
  std::vector<fleet::Reading> readings;
  std::function<void(const fleet::Reading&)> after;
};

// A reading of gw/1's PV in `cycle`.
fleet::Reading Pv(std::uint64_t cycle, double value = 0) {
  fleet::Reading r;
  // Moved in: GCC 12's optimiser mistakes copying a short literal here for a
  // read of uninitialised bytes.
  r.device = std::string("gw/1");
  r.variable = std::string("pv");
  r.value = value;
  r.cycle = cycle;
  return r;
}

std::string Key(const std::string& topic, std::uint64_t cycle) {
  return topic + "#" + std::to_string(cycle);
}

// The readings among the messages, by topic and cycle, with their values.
std::multimap<std::string, double> Readings(const std::vector<Received>& messages) {
  std::multimap<std::string, double> out;
  for (const auto& m : messages) {
    if (m.topic.find("/_pollers/") != std::string::npos || m.topic.ends_with("/identity")) continue;
    const auto j = nlohmann::json::parse(m.payload);
    out.emplace(Key(m.topic, j.at("cycle").get<std::uint64_t>()), j.at("value").get<double>());
  }
  return out;
}

TEST(MqttPublish, EveryReadingArrivesOnceWithItsValue) {
  Broker broker;
  Subscriber subscriber(broker.Port(), "plant/#");
  Plant plant;
  ASSERT_EQ(plant.targets.size(), static_cast<std::size_t>(kSubDevices));
  mqtt::Publisher publisher(Publishing(broker.Port(), 10000));
  for (const auto& t : plant.targets) publisher.AnnounceDevice(t);
  Recorder recorder;
  fleet::FanOut out;
  out.Add(recorder);
  out.Add(publisher);
  fleet::Poller poller(plant.targets, Cycles(6), out);
  poller.Run();
  ASSERT_EQ(recorder.readings.size(), 6u * kSubDevices * 4);
  ASSERT_TRUE(publisher.Finish(std::chrono::seconds(30)));

  ASSERT_TRUE(subscriber.WaitFor([&](const std::vector<Received>& m) {
    return Readings(m).size() >= recorder.readings.size();
  }));
  const auto got = Readings(subscriber.Messages());
  EXPECT_EQ(got.size(), recorder.readings.size());
  for (const auto& r : recorder.readings) {
    const auto key = Key(publisher.Topic(r.device, r.variable), r.cycle);
    ASSERT_EQ(got.count(key), 1u) << key;
    EXPECT_DOUBLE_EQ(got.find(key)->second, r.value) << key;
  }
  // A retained identity per device, and the poller's status.
  ASSERT_TRUE(subscriber.WaitFor([&](const std::vector<Received>& m) {
    return std::any_of(m.begin(), m.end(), [&](const Received& x) {
      return x.topic == publisher.PollerTopic("status") && x.payload == "offline";
    });
  }));
  const auto messages = subscriber.Messages();
  for (const auto& t : plant.targets) {
    const auto topic = publisher.Topic(t.name, "identity");
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [&](const Received& m) { return m.topic == topic; }))
        << topic;
  }
  EXPECT_EQ(publisher.Dropped(), 0u);
}

TEST(MqttPublish, ABrokerRestartInTheMiddleLosesNothingWithinTheBound) {
  Broker broker;
  Subscriber subscriber(broker.Port(), "plant/#");
  Plant plant;
  mqtt::Publisher publisher(Publishing(broker.Port(), 10000));
  ASSERT_TRUE(Eventually([&] { return publisher.Connected(); }));
  Recorder recorder;
  // Down after the second cycle's readings, up again after the sixth.
  recorder.after = [&](const fleet::Reading& r) {
    if (r.cycle == 2 && r.device == "gw/1" && r.variable == "pv") {
      broker.Stop();
      ASSERT_TRUE(Eventually([&] { return !publisher.Connected(); }));
    }
    if (r.cycle == 6 && r.device == "gw/1" && r.variable == "pv") broker.Start();
  };
  fleet::FanOut out;
  out.Add(recorder);
  out.Add(publisher);
  fleet::Poller poller(plant.targets, Cycles(9), out);
  poller.Run();
  ASSERT_TRUE(publisher.Finish(std::chrono::seconds(30)))
      << publisher.Unacknowledged() << " unacknowledged, connected " << publisher.Connected();
  // QoS 1 delivers at least once: a reading in flight when the broker went
  // may arrive twice, none may be missing.
  ASSERT_TRUE(subscriber.WaitFor([&](const std::vector<Received>& m) {
    const auto got = Readings(m);
    return std::all_of(recorder.readings.begin(), recorder.readings.end(), [&](const auto& r) {
      return got.count(Key(publisher.Topic(r.device, r.variable), r.cycle)) > 0;
    });
  })) << "readings missing after the restart";
  EXPECT_EQ(publisher.Dropped(), 0u);
  EXPECT_EQ(publisher.Acknowledged(), recorder.readings.size());
}

TEST(MqttPublish, AnOverflowDropsTheOldestAndPublishesTheCount) {
  Broker broker;
  Subscriber subscriber(broker.Port(), "plant/#");
  constexpr std::size_t kBound = 20;
  mqtt::Publisher publisher(Publishing(broker.Port(), kBound));
  ASSERT_TRUE(Eventually([&] { return publisher.Connected(); }));
  broker.Stop();
  ASSERT_TRUE(Eventually([&] { return !publisher.Connected(); }));
  for (std::uint64_t cycle = 0; cycle < 30; ++cycle) {
    publisher.OnReading(Pv(cycle, static_cast<double>(cycle) + 0.5));
  }
  EXPECT_EQ(publisher.Dropped(), 10u);
  EXPECT_EQ(publisher.Unacknowledged(), kBound);
  broker.Start();
  ASSERT_TRUE(publisher.Finish(std::chrono::seconds(30)));
  const std::string dropped_topic = publisher.PollerTopic("dropped");
  ASSERT_TRUE(subscriber.WaitFor([&](const std::vector<Received>& m) {
    return Readings(m).size() >= kBound &&
           std::any_of(m.begin(), m.end(), [&](const Received& x) { return x.topic == dropped_topic; });
  }));
  const auto messages = subscriber.Messages();
  const auto got = Readings(messages);
  for (std::uint64_t cycle = 0; cycle < 30; ++cycle) {
    // The ten oldest went; the twenty newest arrived.
    EXPECT_EQ(got.count(Key("plant/gw/1/pv", cycle)), cycle < 10 ? 0u : 1u) << cycle;
  }
  std::string last_count;
  for (const auto& m : messages) {
    if (m.topic == dropped_topic) last_count = m.payload;
  }
  EXPECT_EQ(last_count, "10");
}

// Message ids are 16 bits: more readings than that, each acknowledged once
// and counted once.
TEST(MqttPublish, CountsStayExactPastTheMessageIdsWrap) {
  Broker broker;
  Subscriber subscriber(broker.Port(), "plant/gw/#");
  mqtt::Publisher publisher(Publishing(broker.Port(), 100000));
  ASSERT_TRUE(Eventually([&] { return publisher.Connected(); }));
  constexpr std::uint64_t kReadings = 66000;
  for (std::uint64_t cycle = 0; cycle < kReadings; ++cycle) publisher.OnReading(Pv(cycle));
  ASSERT_TRUE(publisher.Finish(std::chrono::seconds(120))) << publisher.Unacknowledged();
  EXPECT_EQ(publisher.Acknowledged(), kReadings);
  EXPECT_EQ(publisher.Dropped(), 0u);
  ASSERT_TRUE(subscriber.WaitFor(
      [&](const std::vector<Received>& m) { return Readings(m).size() >= kReadings; }));
  const auto got = Readings(subscriber.Messages());
  EXPECT_EQ(got.size(), kReadings);  // none twice
}

// A hung broker keeps the connection open and acknowledges nothing: the
// buffer fills while connected, the count goes out at most once a second
// (by the publisher's clock), 0 first, and every reading is acknowledged or
// dropped, none both.
TEST(MqttPublish, AHungBrokerDropsWithExactCountsPublishedAtMostOnceASecond) {
  Broker broker;
  Subscriber subscriber(broker.Port(), "plant/#");
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::seconds(1000));
  mqtt::PublisherOptions options = Publishing(broker.Port(), 10);
  options.max_in_flight = 5;
  options.now = [clock] { return *clock; };
  mqtt::Publisher publisher(options);
  ASSERT_TRUE(Eventually([&] { return publisher.Connected(); }));
  const std::string dropped_topic = publisher.PollerTopic("dropped");
  ASSERT_TRUE(subscriber.WaitFor([&](const std::vector<Received>& m) {
    return std::any_of(m.begin(), m.end(), [&](const Received& x) { return x.topic == dropped_topic; });
  }));
  broker.Pause();
  auto push = [&](std::uint64_t cycle) { publisher.OnReading(Pv(cycle)); };
  for (std::uint64_t cycle = 0; cycle < 100; ++cycle) push(cycle);
  EXPECT_EQ(publisher.Dropped(), 90u);
  EXPECT_EQ(publisher.Unacknowledged(), 10u);
  push(100);
  EXPECT_EQ(publisher.Dropped(), 91u);  // taken in while the broker still hangs
  *clock += std::chrono::seconds(1);
  EXPECT_EQ(publisher.Dropped(), 91u);  // and its count goes out, a second after the first
  broker.Resume();
  ASSERT_TRUE(publisher.Finish(std::chrono::seconds(30)));
  EXPECT_EQ(publisher.Dropped(), 91u);
  EXPECT_EQ(publisher.Acknowledged() + publisher.Dropped(), 101u);
  ASSERT_TRUE(subscriber.WaitFor([&](const std::vector<Received>& m) {
    return std::count_if(m.begin(), m.end(),
                         [&](const Received& x) { return x.topic == dropped_topic; }) >= 3;
  }));
  std::vector<std::string> counts;
  for (const auto& m : subscriber.Messages()) {
    if (m.topic == dropped_topic) counts.push_back(m.payload);
  }
  // On connecting; nothing for the 91 drops within that second; a second
  // later; at the end.
  EXPECT_EQ(counts, (std::vector<std::string>{"0", "91", "91"}));
  // The five in flight when it hung and the five newest arrived.
  const auto got = Readings(subscriber.Messages());
  for (std::uint64_t cycle = 0; cycle <= 100; ++cycle) {
    EXPECT_EQ(got.count(Key("plant/gw/1/pv", cycle)), cycle < 5 || cycle > 95 ? 1u : 0u) << cycle;
  }
}

// After each failed attempt the wait doubles up to the bound; a connection
// the broker accepted starts again from the shortest.
TEST(MqttPublish, ReconnectionWaitsDoubleAndStartOverAfterAConnection) {
  Broker broker;
  mqtt::PublisherOptions options = Publishing(broker.Port(), 10);
  options.reconnect_min = std::chrono::milliseconds(20);
  options.reconnect_max = std::chrono::milliseconds(160);
  mqtt::Publisher publisher(options);
  ASSERT_TRUE(Eventually([&] { return publisher.Connected(); }));
  broker.Stop();
  ASSERT_TRUE(Eventually([&] { return publisher.ReconnectDelays().size() >= 6; }));
  broker.Start();
  ASSERT_TRUE(Eventually([&] { return publisher.Connected(); }));
  const std::size_t before = publisher.ReconnectDelays().size();
  broker.Stop();
  ASSERT_TRUE(Eventually([&] { return publisher.ReconnectDelays().size() > before; }));
  const auto delays = publisher.ReconnectDelays();
  using ms = std::chrono::milliseconds;
  EXPECT_EQ(std::vector<ms>(delays.begin(), delays.begin() + 6),
            (std::vector<ms>{ms(20), ms(40), ms(80), ms(160), ms(160), ms(160)}));
  EXPECT_EQ(delays[before], ms(20));
}

// A run's made-up client id leaves no retained topics behind; a chosen one
// leaves "offline".
TEST(MqttPublish, OnlyAChosenClientIdLeavesItsStatusBehind) {
  Broker broker;
  mqtt::PublisherOptions chosen = Publishing(broker.Port(), 10);
  mqtt::PublisherOptions made_up = chosen;
  made_up.client_id.clear();
  std::string made_up_topic;
  for (const auto& options : {chosen, made_up}) {
    mqtt::Publisher publisher(options);
    ASSERT_TRUE(Eventually([&] { return publisher.Connected(); }));
    if (options.client_id.empty()) made_up_topic = publisher.PollerTopic("status");
    ASSERT_TRUE(publisher.Finish());
  }
  // Retained messages come at subscription, ahead of the marker published after it.
  Subscriber subscriber(broker.Port(), "plant/_pollers/#");
  mqtt::PublisherOptions marker = chosen;
  marker.client_id = "marker";
  mqtt::Publisher marking(marker);
  ASSERT_TRUE(subscriber.WaitFor([](const std::vector<Received>& m) {
    return std::any_of(m.begin(), m.end(),
                       [](const Received& x) { return x.topic == "plant/_pollers/marker/status"; });
  }));
  std::map<std::string, std::string> retained;
  for (const auto& m : subscriber.Messages()) {
    if (m.retained) retained[m.topic] = m.payload;
  }
  EXPECT_EQ(retained["plant/_pollers/test-poller/status"], "offline");
  EXPECT_EQ(retained["plant/_pollers/test-poller/dropped"], "0");
  EXPECT_EQ(retained.count(made_up_topic), 0u);
}

TEST(MqttPublish, UrlsAreCheckedWhole) {
  const auto o = mqtt::ParseMqttUrl("mqtt://broker.local:1884/site/a");
  EXPECT_EQ(o.host, "broker.local");
  EXPECT_EQ(o.port, 1884);
  EXPECT_EQ(o.prefix, "site/a");
  EXPECT_EQ(mqtt::ParseMqttUrl("mqtt://h").port, 1883);
  // A prefix no topic can carry (no UTF-8, control characters) is refused,
  // and the message echoes the URL escaped.
  struct Bad {
    std::string url;
    std::string message;
  };
  const Bad bad[] = {
      {"http://h/p", "does not start with mqtt://"},
      {"mqtt://:1883/p", "no host"},
      {"mqtt://h:0/p", "port is not 1 to 65535"},
      {"mqtt://h:x/p", "port is not 1 to 65535"},
      {"mqtt://h/", "the prefix is empty"},
      {"mqtt://h/a/#", "holds '+' or '#'"},
      {"mqtt://h/a\xff", "the prefix is not UTF-8 text without control characters"},
      {"mqtt://h/\x1b[31m", "'mqtt://h/\\u001b[31m': the prefix is not UTF-8"},
      {std::string("mqtt://h/a\0b", 12), "the prefix is not UTF-8"},
      {"mqtt://h/a\xc2\x9b", "the prefix is not UTF-8"},
      {"mqtt://h:\x1b/p", "'mqtt://h:\\u001b/p': port"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.url);
    try {
      mqtt::ParseMqttUrl(b.url);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(mqtt::ParseMqttUrl("mqtt://h/Durchflu\xc3\x9f").prefix, "Durchflu\xc3\x9f");
}

TEST(MqttPublish, BufferBoundsAndClientIdsAreChecked) {
  using std::chrono::milliseconds;
  EXPECT_EQ(mqtt::ParseBufferBound("250").count, 250u);
  EXPECT_EQ(mqtt::ParseBufferBound("250").age, milliseconds(0));
  EXPECT_EQ(mqtt::ParseBufferBound("60s").age, milliseconds(60000));
  EXPECT_EQ(mqtt::ParseBufferBound("60s").count, 10'000'000u);
  for (const char* bad : {"", "0", "s", "0s", "-5", "12x", "60 s", "10000001", "86401s", "1e3"}) {
    EXPECT_THROW(mqtt::ParseBufferBound(bad), std::invalid_argument) << bad;
  }
  EXPECT_EQ(mqtt::ParseClientId("north-1_a"), "north-1_a");
  EXPECT_EQ(mqtt::ParseClientId(""), "");
  for (const char* bad : {"a/b", "a+b", "a#", "with space", "\xc3\x9f", "x123456789012345678901234"}) {
    EXPECT_THROW(mqtt::ParseClientId(bad), std::invalid_argument) << bad;
  }
}

// Readings older than the buffer's age go first, counted, while the broker is away.
TEST(MqttPublish, ABufferInSecondsDropsWhatWaitedLonger) {
  Broker broker;
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::seconds(1000));
  mqtt::PublisherOptions options = Publishing(broker.Port(), 1000);
  options.max_age = std::chrono::seconds(60);
  options.now = [clock] { return *clock; };
  mqtt::Publisher publisher(options);
  ASSERT_TRUE(Eventually([&] { return publisher.Connected(); }));
  broker.Stop();
  ASSERT_TRUE(Eventually([&] { return !publisher.Connected(); }));
  for (std::uint64_t cycle = 0; cycle < 70; ++cycle) {
    publisher.OnReading(Pv(cycle));
    *clock += std::chrono::seconds(1);
  }
  // The reading of second 69 arrived when those of seconds 0 to 8 had waited over 60 s.
  EXPECT_EQ(publisher.Dropped(), 9u);
  EXPECT_EQ(publisher.Unacknowledged(), 61u);
}

}  // namespace
