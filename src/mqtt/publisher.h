// Publishes the poller's readings to an MQTT broker (QoS 1): one topic per
// device and variable under a prefix, a retained identity message per device,
// the poller's own status as a retained message with a last will ("offline"
// when the poller vanishes), reconnection with a growing delay, and readings
// kept in a bounded buffer until the broker acknowledges them, so a broker
// that goes away and comes back loses nothing within the bound. When the
// buffer overflows the oldest readings go and the count of dropped readings
// is published (retained).
//
// Topics, under PREFIX:
//   PREFIX/DEVICE/VARIABLE          a reading (JSON, as the poller's JSON lines)
//   PREFIX/DEVICE/identity          retained: name, server, unique address
//   PREFIX/_pollers/CLIENT/status   retained: "online", or "offline" (the will)
//   PREFIX/_pollers/CLIENT/dropped  retained: readings dropped so far
//
// Thread-safe: the poller calls OnReading on its thread while the client's
// network thread acknowledges and reconnects.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/poller.h"
#include "fleet/reading.h"

struct mosquitto;

namespace mqtt {

struct PublisherOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 1883;
  std::string prefix = "ddhost";
  std::string client_id;     // empty: ddhost-HOSTNAME-PID
  std::size_t buffer = 10000;  // readings not yet acknowledged, at most
  int keepalive_s = 30;
  int reconnect_min_s = 1;   // the delay doubles up to reconnect_max_s
  int reconnect_max_s = 30;
};

// mqtt://HOST[:PORT][/PREFIX]; throws std::invalid_argument naming what is
// wrong.
PublisherOptions ParseMqttUrl(std::string_view url);

class Publisher final : public fleet::ReadingSink {
 public:
  // Starts the client's network thread and the first connection attempt; a
  // broker that is not there yet is tried again. Throws std::runtime_error
  // when the client cannot be set up.
  explicit Publisher(PublisherOptions options);
  ~Publisher() override;
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Published (retained) on every connection.
  void AnnounceDevice(const fleet::PollTarget& target);
  void OnReading(const fleet::Reading& reading) override;

  // Waits up to `wait` for every reading to be acknowledged, then says
  // "offline" and disconnects. True when nothing was left unacknowledged.
  bool Finish(std::chrono::milliseconds wait = std::chrono::seconds(5));

  bool Connected() const;
  std::size_t Unacknowledged() const;  // buffered and in flight
  std::uint64_t Dropped() const;
  std::string Topic(std::string_view device, std::string_view variable) const;
  std::string PollerTopic(std::string_view leaf) const;

 private:
  struct Message {
    std::string topic;
    std::string payload;
    bool retain = false;
  };
  static void OnConnect(struct mosquitto*, void* self, int rc);
  static void OnDisconnect(struct mosquitto*, void* self, int rc);
  static void OnPublish(struct mosquitto*, void* self, int mid);

  // With mutex_ held.
  void SendWaiting();
  bool Send(const Message& message, bool tracked);
  void SendControl();

  PublisherOptions options_;
  struct mosquitto* client_ = nullptr;
  mutable std::mutex mutex_;
  bool connected_ = false;
  std::deque<Message> waiting_;
  std::map<int, Message> in_flight_;  // by message id
  std::vector<Message> identities_;
  std::uint64_t dropped_ = 0;
};

}  // namespace mqtt
