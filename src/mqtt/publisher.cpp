#include "mqtt/publisher.h"

#include "kernel/json_text.h"
#include "kernel/trace.h"
#include "protocol/echo.h"

#include <fmt/format.h>
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <thread>

namespace mqtt {
namespace {

constexpr int kQos = 1;

// Outside input as a message echoes it: escaped, and cut when long.
std::string Cut(std::string_view text) { return kernel::Clipped(text); }

void InitLibrary() {
  static const int once = [] { return mosquitto_lib_init(); }();
  (void)once;
}

std::string DefaultClientId() {
  char host[64] = {};
  gethostname(host, sizeof host - 1);
  return fmt::format("ddhost-{}-{}", host, getpid());
}

}  // namespace

PublisherOptions ParseMqttUrl(std::string_view url) {
  constexpr std::string_view kScheme = "mqtt://";
  if (!url.starts_with(kScheme)) {
    throw std::invalid_argument(fmt::format("--mqtt '{}' does not start with mqtt://", Cut(url)));
  }
  std::string_view rest = url.substr(kScheme.size());
  PublisherOptions options;
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
    options.prefix = std::string(rest.substr(slash + 1));
    rest = rest.substr(0, slash);
    while (!options.prefix.empty() && options.prefix.back() == '/') options.prefix.pop_back();
    if (options.prefix.empty() || options.prefix.find_first_of("+#") != std::string::npos) {
      throw std::invalid_argument(fmt::format("--mqtt '{}': the prefix is empty or holds '+' or "
                                              "'#'", Cut(url)));
    }
    // A topic is UTF-8 without NUL; a broker drops a client that sends
    // another, and control characters make topics no one can type.
    if (!hart::Printable(options.prefix)) {
      throw std::invalid_argument(fmt::format(
          "--mqtt '{}': the prefix is not UTF-8 text without control characters", Cut(url)));
    }
  }
  if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    const auto port = rest.substr(colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      throw std::invalid_argument(fmt::format("--mqtt '{}': port is not 1 to 65535", Cut(url)));
    }
    options.port = static_cast<std::uint16_t>(value);
    rest = rest.substr(0, colon);
  }
  if (rest.empty()) throw std::invalid_argument(fmt::format("--mqtt '{}': no host", Cut(url)));
  options.host = std::string(rest);
  return options;
}

BufferBound ParseBufferBound(std::string_view text) {
  constexpr std::size_t kMost = 10'000'000;
  const bool seconds = text.ends_with('s');
  const std::string_view digits = seconds ? text.substr(0, text.size() - 1) : text;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value == 0 ||
      value > (seconds ? 86400 : kMost)) {
    throw std::invalid_argument(fmt::format(
        "--mqtt-buffer '{}' is neither a count of readings (1 to {}) nor seconds (1s to 86400s)",
        Cut(text), kMost));
  }
  if (!seconds) return BufferBound{value, {}};
  return BufferBound{kMost, std::chrono::seconds(value)};
}

std::string ParseClientId(std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
  if (!plain || text.size() > 23) {
    throw std::invalid_argument(fmt::format(
        "--mqtt-client-id '{}': 1 to 23 letters, digits, '-' or '_'", Cut(text)));
  }
  return std::string(text);
}

Publisher::Publisher(PublisherOptions options) : options_(std::move(options)) {
  if (options_.buffer == 0) throw std::invalid_argument("MQTT buffer must hold at least 1 reading");
  if (options_.max_in_flight == 0) {
    throw std::invalid_argument("MQTT in-flight bound must be at least 1 reading");
  }
  if (options_.client_id.empty()) {
    options_.client_id = DefaultClientId();
    made_up_id_ = true;
  }
  InitLibrary();
  client_ = mosquitto_new(options_.client_id.c_str(), true, this);
  if (!client_) throw std::runtime_error("cannot create the MQTT client");
  mosquitto_threaded_set(client_, true);
  mosquitto_max_inflight_messages_set(client_, static_cast<unsigned>(options_.max_in_flight));
  mosquitto_connect_callback_set(client_, &Publisher::OnConnect);
  mosquitto_disconnect_callback_set(client_, &Publisher::OnDisconnect);
  mosquitto_publish_callback_set(client_, &Publisher::OnPublish);
  const std::string will_topic = PollerTopic("status");
  mosquitto_will_set(client_, will_topic.c_str(), 7, "offline", kQos, true);
  delay_ = options_.reconnect_min;
  network_ = std::thread(&Publisher::NetworkLoop, this);
}

Publisher::~Publisher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  mosquitto_disconnect(client_);
  if (network_.joinable()) network_.join();
  mosquitto_destroy(client_);
}

// The library's own reconnection waits 1, 4, 9, 16 ... seconds; this loop
// doubles the delay after each failure and starts again from the shortest
// once the broker accepted the connection.
void Publisher::NetworkLoop() {
  bool first = true;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    int rc = first ? mosquitto_connect(client_, options_.host.c_str(), options_.port,
                                       options_.keepalive_s)
                   : mosquitto_reconnect(client_);
    first = false;
    // Once stopping, the loop runs on until the disconnect Finish queued has
    // gone out (the library then ends the connection), so the broker does
    // not take the end for a vanished client and publish the last will; a
    // broker that takes nothing more gets 2 s.
    std::optional<std::chrono::steady_clock::time_point> stop_seen;
    while (rc == MOSQ_ERR_SUCCESS) {
      {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
          PublishDropped(false);
        } else if (!stop_seen) {
          stop_seen = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - *stop_seen > std::chrono::seconds(2)) {
          return;
        }
      }
      TakeIncoming();
      rc = mosquitto_loop(client_, 10, 1);
    }
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    reconnect_delays_.push_back(delay_);
    // Readings still come while the broker is away: into the buffer, or
    // counted as dropped, every 100 ms.
    const auto until = std::chrono::steady_clock::now() + delay_;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      wake_.wait_for(lock, std::min(left, std::chrono::milliseconds(100)),
                     [this] { return stopping_; });
      lock.unlock();
      TakeIncoming();
      lock.lock();
    }
    if (stopping_) return;
    delay_ = std::min(delay_ * 2, options_.reconnect_max);
  }
}

std::string Publisher::Topic(std::string_view device, std::string_view variable) const {
  return fmt::format("{}/{}/{}", options_.prefix, device, variable);
}

std::string Publisher::PollerTopic(std::string_view leaf) const {
  return fmt::format("{}/_pollers/{}/{}", options_.prefix, options_.client_id, leaf);
}

void Publisher::AnnounceDevice(const fleet::PollTarget& target) {
  nlohmann::json j;
  j["device"] = target.name;
  j["server"] = fmt::format("hartip://{}:{}", target.host, target.port);
  j["device_id"] = target.device_id;
  j["address"] = fmt::format("{:02X}{:02X}{:06X}", target.address.manufacturer & 0x3F,
                             target.address.device_type, target.address.device_id);
  std::lock_guard lock(mutex_);
  identities_.push_back(Message{Topic(target.name, "identity"), kernel::JsonText(j), true, {}});
  if (connected_) Send(identities_.back(), Kind::kControl);
}

// The poller's thread only hands the reading over; the network thread (or
// whoever asks for the counts) turns it into a message and sends it.
void Publisher::OnReading(const fleet::Reading& reading) {
  const auto now = options_.now();
  bool full = false;
  {
    std::lock_guard lock(incoming_mutex_);
    incoming_.push_back(Incoming{reading, now});
    full = incoming_.size() >= kIncomingBatch;
  }
  // A network thread held up (connecting to a host that does not answer)
  // leaves the buffer's bound to the poller.
  if (full) TakeIncoming();
}

void Publisher::TakeIncoming() {
  std::lock_guard order(take_mutex_);  // batches in the order they came
  std::vector<Incoming> batch;
  {
    std::lock_guard lock(incoming_mutex_);
    batch.swap(incoming_);
  }
  if (batch.empty()) {
    std::lock_guard lock(mutex_);
    PublishDropped(false);  // a count that waited out its second goes now
    return;
  }
  std::vector<Message> messages;
  messages.reserve(batch.size());
  for (const Incoming& in : batch) {
    messages.push_back(Message{Topic(in.reading.device, in.reading.variable),
                               fleet::ToJson(in.reading), false, in.queued});
  }
  std::lock_guard lock(mutex_);
  // Each as if it were taken in when it came.
  for (Message& m : messages) {
    DropExpired(m.queued);
    if (waiting_.size() + readings_in_flight_ >= options_.buffer) {
      ++dropped_;
      if (waiting_.empty()) continue;  // everything held is in flight: the new one goes
      waiting_.pop_front();
    }
    waiting_.push_back(std::move(m));
    SendWaiting();
  }
  PublishDropped(false);
}

bool Publisher::Send(const Message& m, Kind kind) {
  int mid = 0;
  const int rc = mosquitto_publish(client_, &mid, m.topic.c_str(),
                                   static_cast<int>(m.payload.size()), m.payload.data(), kQos,
                                   m.retain);
  if (rc != MOSQ_ERR_SUCCESS) return false;
  // The acknowledgement cannot come before this: it takes mutex_, held here.
  in_flight_[mid] = kind;
  if (kind == Kind::kReading) ++readings_in_flight_;
  return true;
}

void Publisher::SendWaiting() {
  while (connected_ && !waiting_.empty() && readings_in_flight_ < options_.max_in_flight) {
    if (!Send(waiting_.front(), Kind::kReading)) return;
    waiting_.pop_front();
  }
}

void Publisher::DropExpired(std::chrono::steady_clock::time_point now) {
  if (options_.max_age.count() <= 0) return;
  while (!waiting_.empty() && now - waiting_.front().queued > options_.max_age) {
    waiting_.pop_front();
    ++dropped_;
  }
}

void Publisher::PublishDropped(bool force) {
  if (!connected_ || (!force && dropped_ == dropped_published_)) return;
  const auto now = options_.now();
  if (!force && now - dropped_published_at_ < options_.dropped_every) return;
  if (Send(Message{PollerTopic("dropped"), std::to_string(dropped_), true, {}}, Kind::kControl)) {
    dropped_published_ = dropped_;
    dropped_published_at_ = now;
  }
}

void Publisher::OnConnect(struct mosquitto*, void* self, int rc) {
  auto* p = static_cast<Publisher*>(self);
  if (rc != 0) return;  // refused; the network loop tries again
  std::lock_guard lock(p->mutex_);
  p->connected_ = true;
  p->delay_ = p->options_.reconnect_min;
  p->Send(Message{p->PollerTopic("status"), "online", true, {}}, Kind::kControl);
  for (const auto& identity : p->identities_) p->Send(identity, Kind::kControl);
  p->PublishDropped(true);
  p->SendWaiting();
}

// What the library holds it sends again on the next connection, with the
// same message ids: nothing is queued twice here.
void Publisher::OnDisconnect(struct mosquitto*, void* self, int) {
  auto* p = static_cast<Publisher*>(self);
  std::lock_guard lock(p->mutex_);
  p->connected_ = false;
}

void Publisher::OnPublish(struct mosquitto*, void* self, int mid) {
  auto* p = static_cast<Publisher*>(self);
  std::lock_guard lock(p->mutex_);
  const auto it = p->in_flight_.find(mid);
  if (it == p->in_flight_.end()) return;
  if (it->second == Kind::kReading) {
    --p->readings_in_flight_;
    ++p->acknowledged_;
  }
  p->in_flight_.erase(it);
  p->SendWaiting();
}

bool Publisher::Finish(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (Unacknowledged() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool all = Unacknowledged() == 0;
  bool said = false;
  {
    std::lock_guard lock(mutex_);
    if (connected_) {
      if (made_up_id_) {  // an id no later run has: its retained topics go
        Send(Message{PollerTopic("dropped"), "", true, {}}, Kind::kControl);
        Send(Message{PollerTopic("status"), "", true, {}}, Kind::kControl);
      } else {
        PublishDropped(true);
        Send(Message{PollerTopic("status"), "offline", true, {}}, Kind::kControl);
      }
      said = true;
    }
  }
  // The last words are acknowledged before the connection closes.
  const auto said_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (said && std::chrono::steady_clock::now() < said_until) {
    {
      std::lock_guard lock(mutex_);
      if (in_flight_.empty() || !connected_) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  mosquitto_disconnect(client_);
  if (network_.joinable()) network_.join();
  return all;
}

bool Publisher::Connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

std::size_t Publisher::Unacknowledged() {
  TakeIncoming();
  std::lock_guard lock(mutex_);
  return waiting_.size() + readings_in_flight_;
}

std::uint64_t Publisher::Acknowledged() {
  TakeIncoming();
  std::lock_guard lock(mutex_);
  return acknowledged_;
}

std::uint64_t Publisher::Dropped() {
  TakeIncoming();
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::vector<std::chrono::milliseconds> Publisher::ReconnectDelays() const {
  std::lock_guard lock(mutex_);
  return reconnect_delays_;
}

}  // namespace mqtt
