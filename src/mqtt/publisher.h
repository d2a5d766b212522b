// Publishes the poller's readings to an MQTT broker (QoS 1): one topic per
// device and variable under a prefix, a retained identity message per device,
// the poller's own status as a retained message with a last will ("offline"
// when the poller vanishes), reconnection after 1 s, 2 s, 4 s ... up to 30 s,
// and readings kept in a bounded buffer until the broker acknowledges them, so
// a broker that goes away and comes back loses nothing within the bound.
//
// What the publisher handed to the client library is the library's to send
// again after a reconnection (at most `max_in_flight` readings at a time, so
// its queue stays bounded); what waits in the buffer is the publisher's. Each
// reading is therefore either acknowledged, dropped from the buffer (the
// oldest first, when it is full or a reading waited longer than `max_age`),
// or still unacknowledged when the publisher finishes: the three counts add
// up to the readings it was given.
//
// Topics, under PREFIX:
//   PREFIX/DEVICE/VARIABLE          a reading (JSON, as the poller's JSON lines)
//   PREFIX/DEVICE/identity          retained: name, server, unique address
//   PREFIX/_pollers/CLIENT/status   retained: "online", or "offline" (the will)
//   PREFIX/_pollers/CLIENT/dropped  retained: readings dropped so far, 0 from the
//                                   start, at most once a second
// A poller with a client id of its own choosing leaves "offline" behind when
// it finishes; one whose id was made up for the run (HOST and PID) clears its
// two retained topics, so runs leave no topics behind.
//
// Thread-safe: the poller calls OnReading on its thread while the publisher's
// network thread acknowledges and reconnects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fleet/poller.h"
#include "fleet/reading.h"

struct mosquitto;

namespace mqtt {

struct PublisherOptions {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  std::string host = "127.0.0.1";
  std::uint16_t port = 1883;
  std::string prefix = "ddhost";
  std::string client_id;     // empty: ddhost-HOSTNAME-PID, cleared up after the run
  std::size_t buffer = 10000;  // readings not yet acknowledged, at most
  std::chrono::milliseconds max_age{0};  // 0: none; else older waiting readings are dropped
  std::size_t max_in_flight = 1000;  // readings handed to the client library at once
  int keepalive_s = 30;
  std::chrono::milliseconds reconnect_min{1000};  // the delay doubles up to reconnect_max
  std::chrono::milliseconds reconnect_max{30000};
  std::chrono::milliseconds dropped_every{1000};  // the dropped count, at most this often
  Clock now = [] { return std::chrono::steady_clock::now(); };
};

// mqtt://HOST[:PORT][/PREFIX]; throws std::invalid_argument naming what is
// wrong.
PublisherOptions ParseMqttUrl(std::string_view url);

// --mqtt-buffer: a count of readings ("10000"), or the readings of so many
// seconds ("60s": each waits at most that long, and up to 10,000,000 are
// kept, about 250 bytes each). Throws std::invalid_argument naming what is
// wrong.
struct BufferBound {
  std::size_t count = 10000;
  std::chrono::milliseconds age{0};
};
BufferBound ParseBufferBound(std::string_view text);

// --mqtt-client-id: 1 to 23 letters, digits, '-' or '_' (what every broker
// takes); it also names topics. Empty stays empty (made up for the run).
// Throws std::invalid_argument naming what is wrong.
std::string ParseClientId(std::string_view text);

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
  // "offline" (or clears its topics) and disconnects. True when nothing was
  // left unacknowledged.
  bool Finish(std::chrono::milliseconds wait = std::chrono::seconds(5));

  bool Connected() const;
  // The counts take in the readings handed over first.
  std::size_t Unacknowledged();  // readings buffered and in flight
  std::uint64_t Acknowledged();  // readings the broker acknowledged
  std::uint64_t Dropped();
  // The delays the network thread waited before each connection attempt
  // that followed a failure, in order.
  std::vector<std::chrono::milliseconds> ReconnectDelays() const;
  std::string Topic(std::string_view device, std::string_view variable) const;
  std::string PollerTopic(std::string_view leaf) const;

 private:
  struct Message {
    std::string topic;
    std::string payload;
    bool retain = false;
    std::chrono::steady_clock::time_point queued{};
  };
  enum class Kind { kReading, kControl };
  struct Incoming {
    fleet::Reading reading;
    std::chrono::steady_clock::time_point queued;
  };
  // Readings handed over that the poller's thread takes in itself.
  static constexpr std::size_t kIncomingBatch = 4096;
  static void OnConnect(struct mosquitto*, void* self, int rc);
  static void OnDisconnect(struct mosquitto*, void* self, int rc);
  static void OnPublish(struct mosquitto*, void* self, int mid);
  void NetworkLoop();
  void WaitBeforeConnecting(std::chrono::milliseconds& delay);

  // Readings handed over into the buffer, and sent; without mutex_ held.
  void TakeIncoming();
  // With mutex_ held.
  void SendWaiting();
  bool Send(const Message& message, Kind kind);
  // Drops what waited longer than the buffer's age at `now`.
  void DropExpired(std::chrono::steady_clock::time_point now);
  void PublishDropped(bool now);

  PublisherOptions options_;
  bool made_up_id_ = false;
  struct mosquitto* client_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool connected_ = false;
  bool stopping_ = false;
  std::mutex take_mutex_;      // one TakeIncoming at a time
  std::mutex incoming_mutex_;  // only around incoming_
  std::vector<Incoming> incoming_;
  std::deque<Message> waiting_;
  std::map<int, Kind> in_flight_;  // every message the library holds, by message id
  std::size_t readings_in_flight_ = 0;
  std::vector<Message> identities_;
  std::uint64_t dropped_ = 0;
  std::uint64_t acknowledged_ = 0;
  std::uint64_t dropped_published_ = UINT64_MAX;
  std::chrono::steady_clock::time_point dropped_published_at_{};
  std::chrono::milliseconds delay_{0};
  std::vector<std::chrono::milliseconds> reconnect_delays_;
  std::thread network_;
};

}  // namespace mqtt
