// The server's publishing: the client subscription commands (532 and 533,
// through command 31) that the server answers itself, and the device's burst
// frame published to the sessions that subscribed.
#include <fmt/format.h>

#include <algorithm>

#include "hartip/server_impl.h"

namespace hartip {
namespace {

// The expanded command numbers of the client subscription commands, reached
// through command 31.
constexpr std::uint8_t kExpandedCommand = 31;
constexpr std::uint16_t kReadSubscription = 532;
constexpr std::uint16_t kWriteSubscription = 533;
// Response codes of the subscription commands.
constexpr std::uint8_t kRcTooFewDataBytes = 5;
constexpr std::uint8_t kRcUnknownUniqueId = 65;

}  // namespace

// Commands 532 (read) and 533 (write) of the session's subscription, which
// the server answers itself: the target unique id (all zero: every device)
// and the subscription flags. Nothing for any other request.
std::optional<Bytes> Server::Impl::Subscribe(const hart::Frame& request, Session& session) {
  if (request.reply || request.command != kExpandedCommand || request.data.size() < 2) {
    return std::nullopt;
  }
  const auto expanded = static_cast<std::uint16_t>((request.data[0] << 8) | request.data[1]);
  if (expanded != kReadSubscription && expanded != kWriteSubscription) return std::nullopt;
  hart::Frame reply;
  reply.reply = true;
  reply.address = request.address;
  reply.command = request.command;
  reply.data.assign(request.data.begin(), request.data.begin() + 2);
  const std::size_t needs = expanded == kWriteSubscription ? 9 : 7;
  if (request.data.size() < needs) {
    reply.response_code = kRcTooFewDataBytes;
    return hart::Encode(reply, 0);
  }
  const std::span<const std::uint8_t, 5> target(request.data.data() + 2, 5);
  bool ours = std::all_of(target.begin(), target.end(), [](std::uint8_t b) { return b == 0; });
  if (!ours) {
    std::lock_guard lock(device_mutex_);
    ours = device_.HasUniqueId(target);
  }
  if (!ours) {
    reply.response_code = kRcUnknownUniqueId;
    return hart::Encode(reply, 0);
  }
  if (expanded == kWriteSubscription) {
    session.subscription = static_cast<std::uint16_t>((request.data[7] << 8) | request.data[8]);
    Log(fmt::format("{}: subscription flags {:04x}", session.who, session.subscription));
  }
  reply.data.insert(reply.data.end(), target.begin(), target.end());
  hart::PutUnsigned(reply.data, session.subscription, 2);
  return hart::Encode(reply, 0);
}

void Server::Impl::SchedulePublish() {
  publish_->expires_after(options_.publish_period);
  publish_->async_wait([this](const asio::error_code& ec) {
    if (ec || stopping_) return;
    Publish();
    SchedulePublish();
  });
}

void Server::Impl::Publish() {
  const auto subscribed = [this](const Session& s) {
    return options_.publish_to_all || (s.subscription & kSubscribeProcessData) != 0;
  };
  if (std::none_of(sessions_.begin(), sessions_.end(),
                   [&](const auto& entry) { return subscribed(entry.second); })) {
    return;
  }
  std::optional<Bytes> frame;
  {
    std::lock_guard lock(device_mutex_);
    AdvanceClock();
    frame = device_.BurstFrame();
  }
  if (!frame) return;
  // Sending may close a connection (and end its session): send after the walk.
  std::vector<std::pair<std::function<void(const Bytes&)>, Bytes>> out;
  for (auto& [key, session] : sessions_) {
    if (!subscribed(session)) continue;
    out.emplace_back(session.send, Encode(MessageType::kPublish, MessageId::kTokenPassingPdu,
                                          session.publish_sequence++, status::kSuccess, *frame));
    if (AuditRecord* record = Audit(session.audit)) ++record->publishes;
  }
  for (const auto& [send, bytes] : out) send(bytes);
}

}  // namespace hartip
