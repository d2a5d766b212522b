// A real MQTT broker for tests: Debian's mosquitto on a free loopback port
// with a generated configuration (persistent sessions, so a subscriber's
// QoS 1 messages survive a restart), started and stopped by the test, and a
// subscriber that keeps every message it receives. Every wait is for the
// event itself, with a generous bound.
#pragma once

#include <mosquitto.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testing_mqtt {

class Broker {
 public:
  Broker();   // starts it; throws std::runtime_error when it does not come up
  ~Broker();  // stops it and removes its folder
  void Stop();
  void Start();
  // A hung broker: its connections stay open and nothing is answered.
  void Pause();
  void Resume();
  std::uint16_t Port() const { return port_; }

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  int pid_ = -1;
};

struct Received {
  std::string topic;
  std::string payload;
  bool retained = false;
};

class Subscriber {
 public:
  // Subscribes to `filter` at QoS 1 with a persistent session; returns once
  // the broker confirmed the subscription.
  Subscriber(std::uint16_t port, const std::string& filter);
  ~Subscriber();
  std::vector<Received> Messages() const;
  // Waits up to `bound` until `done` holds for the messages received so far.
  bool WaitFor(const std::function<bool(const std::vector<Received>&)>& done,
               std::chrono::seconds bound = std::chrono::seconds(30)) const;

 private:
  static void OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* m);
  static void OnSubscribe(struct mosquitto*, void* self, int, int, const int*);
  static void OnConnect(struct mosquitto*, void* self, int rc);

  struct mosquitto* client_ = nullptr;
  std::string filter_;
  mutable std::mutex mutex_;
  std::vector<Received> messages_;
  bool subscribed_ = false;
};

// Waits up to `bound` for `done`, checking every few milliseconds.
bool Eventually(const std::function<bool()>& done,
                std::chrono::seconds bound = std::chrono::seconds(30));

}  // namespace testing_mqtt
