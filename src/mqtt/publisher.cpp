#include "mqtt/publisher.h"

#include "kernel/json_text.h"
#include "kernel/trace.h"
#include "protocol/echo.h"

#include <fmt/format.h>
#include <mosquitto.h>
#include <unistd.h>

#include <charconv>
#include <nlohmann/json.hpp>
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

Publisher::Publisher(PublisherOptions options) : options_(std::move(options)) {
  if (options_.buffer == 0) throw std::invalid_argument("MQTT buffer must hold at least 1 reading");
  if (options_.client_id.empty()) options_.client_id = DefaultClientId();
  InitLibrary();
  client_ = mosquitto_new(options_.client_id.c_str(), true, this);
  if (!client_) throw std::runtime_error("cannot create the MQTT client");
  mosquitto_connect_callback_set(client_, &Publisher::OnConnect);
  mosquitto_disconnect_callback_set(client_, &Publisher::OnDisconnect);
  mosquitto_publish_callback_set(client_, &Publisher::OnPublish);
  mosquitto_reconnect_delay_set(client_, static_cast<unsigned>(options_.reconnect_min_s),
                                static_cast<unsigned>(options_.reconnect_max_s), true);
  const std::string will_topic = PollerTopic("status");
  mosquitto_will_set(client_, will_topic.c_str(), 7, "offline", kQos, true);
  // A broker that is not there yet is tried again by the network thread.
  mosquitto_connect_async(client_, options_.host.c_str(), options_.port, options_.keepalive_s);
  const int rc = mosquitto_loop_start(client_);
  if (rc != MOSQ_ERR_SUCCESS) {
    mosquitto_destroy(client_);
    throw std::runtime_error(fmt::format("cannot start the MQTT client: {}",
                                         mosquitto_strerror(rc)));
  }
}

Publisher::~Publisher() {
  mosquitto_disconnect(client_);
  mosquitto_loop_stop(client_, false);
  mosquitto_destroy(client_);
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
  identities_.push_back(Message{Topic(target.name, "identity"), kernel::JsonText(j), true});
  if (connected_) Send(identities_.back(), false);
}

void Publisher::OnReading(const fleet::Reading& reading) {
  std::lock_guard lock(mutex_);
  if (waiting_.size() + in_flight_.size() >= options_.buffer) {
    if (waiting_.empty()) {  // everything held is in flight: the new one goes
      ++dropped_;
      SendControl();
      return;
    }
    waiting_.pop_front();
    ++dropped_;
    SendControl();
  }
  waiting_.push_back(Message{Topic(reading.device, reading.variable), fleet::ToJson(reading),
                             false});
  SendWaiting();
}

bool Publisher::Send(const Message& m, bool tracked) {
  int mid = 0;
  const int rc = mosquitto_publish(client_, &mid, m.topic.c_str(),
                                   static_cast<int>(m.payload.size()), m.payload.data(), kQos,
                                   m.retain);
  if (rc != MOSQ_ERR_SUCCESS) return false;
  if (tracked) in_flight_.emplace(mid, m);
  return true;
}

void Publisher::SendWaiting() {
  while (connected_ && !waiting_.empty()) {
    if (!Send(waiting_.front(), true)) return;
    waiting_.pop_front();
  }
}

void Publisher::SendControl() {
  if (!connected_) return;  // sent on the next connection
  Send(Message{PollerTopic("dropped"), std::to_string(dropped_), true}, false);
}

void Publisher::OnConnect(struct mosquitto*, void* self, int rc) {
  auto* p = static_cast<Publisher*>(self);
  if (rc != 0) return;  // refused; the network thread tries again
  std::lock_guard lock(p->mutex_);
  p->connected_ = true;
  p->Send(Message{p->PollerTopic("status"), "online", true}, false);
  for (const auto& identity : p->identities_) p->Send(identity, false);
  if (p->dropped_ > 0) p->SendControl();
  p->SendWaiting();
}

void Publisher::OnDisconnect(struct mosquitto*, void* self, int) {
  auto* p = static_cast<Publisher*>(self);
  std::lock_guard lock(p->mutex_);
  p->connected_ = false;
  // Whatever the broker did not acknowledge goes out again, in its order.
  for (auto it = p->in_flight_.rbegin(); it != p->in_flight_.rend(); ++it) {
    p->waiting_.push_front(std::move(it->second));
  }
  p->in_flight_.clear();
}

void Publisher::OnPublish(struct mosquitto*, void* self, int mid) {
  auto* p = static_cast<Publisher*>(self);
  std::lock_guard lock(p->mutex_);
  p->in_flight_.erase(mid);
}

bool Publisher::Finish(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (Unacknowledged() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool all = Unacknowledged() == 0;
  {
    std::lock_guard lock(mutex_);
    if (connected_) Send(Message{PollerTopic("status"), "offline", true}, false);
  }
  mosquitto_disconnect(client_);
  return all;
}

bool Publisher::Connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

std::size_t Publisher::Unacknowledged() const {
  std::lock_guard lock(mutex_);
  return waiting_.size() + in_flight_.size();
}

std::uint64_t Publisher::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace mqtt
