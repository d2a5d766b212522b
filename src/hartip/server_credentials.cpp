// The commands a HART-IP server answers for itself: 538 reads the ports it
// listens on; 542 writes the client key it takes. A key is written only
// inside TLS or DTLS, kept in the key file (replaced whole) before anything
// uses it, and then taken by every new session; sessions already open go on
// with the key they began with. Neither the key nor the file's text is logged.
#include <fmt/format.h>

#include <algorithm>

#include "hartip/key_store.h"
#include "hartip/server_impl.h"

namespace hartip {
namespace {

constexpr std::uint8_t kExpandedCommand = 31;

}  // namespace

std::optional<DirectResult> Server::Impl::OwnCommand(std::uint16_t number,
                                                     std::span<const std::uint8_t> data,
                                                     const Peer& peer) {
  if (number != kReadServerPorts && number != kWriteClientPsk) return std::nullopt;
  DirectResult result;
  result.command = number;
  if (number == kReadServerPorts) {
    const std::uint16_t port = port_;
    hart::PutUnsigned(result.data, options_.udp ? port : 0, 2);
    hart::PutUnsigned(result.data, options_.tcp ? port : 0, 2);
    return result;
  }
  if (peer.version != kSecureVersion || options_.psk_file.empty()) {
    result.response_code = psk_rc::kAccessRestricted;
    LogOnce("542", peer.source,
            fmt::format("{}: command 542 (write client key) refused: {}", peer.who,
                        peer.version != kSecureVersion ? "keys are written only inside TLS or DTLS"
                                                       : "this server keeps no key file"));
    return result;
  }
  WritePskCheck check = CheckWritePsk(data);
  if (check.response_code != 0) {
    result.response_code = check.response_code;
    Log(fmt::format("{}: command 542 (write client key) refused with response code {}: {}",
                    peer.who, check.response_code, check.why));
    return result;
  }
  try {
    SavePskFile(options_.psk_file, check.psk);
  } catch (const std::runtime_error& e) {
    result.response_code = psk_rc::kDeviceSpecific;
    Log(fmt::format("{}: command 542 (write client key) not done: {}", peer.who, e.what()));
    return result;
  }
  Log(fmt::format("{}: client key of identity '{}' written to {}; new sessions take it", peer.who,
                  check.psk.identity, options_.psk_file));
  options_.psk = std::move(check.psk);
  if (listener_) listener_->SetPsk(*options_.psk);
  security_changed_ =
      std::chrono::duration_cast<std::chrono::seconds>(options_.wall_now().time_since_epoch())
          .count();
  result.data.assign(data.begin(), data.end());  // the request, echoed
  return result;
}

std::optional<Bytes> Server::Impl::OwnCommandFrame(const hart::Frame& request, const Peer& peer) {
  if (request.reply || request.command != kExpandedCommand || request.data.size() < 2) {
    return std::nullopt;
  }
  const auto number = static_cast<std::uint16_t>(hart::GetUnsigned(request.data, 2));
  if (number != kReadServerPorts && number != kWriteClientPsk) return std::nullopt;
  // Only for the server's own device: at polling address 0, or its unique address.
  if (request.address.is_long) {
    const Bytes address = request.address.Encode();
    std::array<std::uint8_t, 5> unique{};
    std::copy(address.begin(), address.end(), unique.begin());
    unique[0] &= 0x3F;
    std::lock_guard lock(device_mutex_);
    if (!device_.HasUniqueId(unique)) return std::nullopt;
  } else if (request.address.polling != 0) {
    return std::nullopt;
  }
  const auto result = OwnCommand(number, std::span(request.data).subspan(2), peer);
  hart::Frame reply;
  reply.reply = true;
  reply.address = request.address;
  reply.command = request.command;
  reply.response_code = result->response_code;
  // The expanded number again, then the result's data (sized first: GCC 12
  // warns about growing a vector of two bytes by a range).
  reply.data.resize(2 + result->data.size());
  std::copy_n(request.data.begin(), 2, reply.data.begin());
  std::copy(result->data.begin(), result->data.end(), reply.data.begin() + 2);
  return hart::Encode(reply, 0);
}

}  // namespace hartip
