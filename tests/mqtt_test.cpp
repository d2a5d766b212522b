// Publishing readings to a real broker (Debian's mosquitto, started by the
// test on a free loopback port): every reading of a fixed poll arrives once
// with its value, a broker restart in the middle of a poll loses nothing
// within the buffer's bound, and an overflow drops the oldest readings and
// publishes how many.
#include <gtest/gtest.h>

#include <map>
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
  o.reconnect_max_s = 1;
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
    fleet::Reading r;
    r.device = "gw/1";
    r.variable = "pv";
    r.value = static_cast<double>(cycle) + 0.5;
    r.cycle = cycle;
    publisher.OnReading(r);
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

}  // namespace
