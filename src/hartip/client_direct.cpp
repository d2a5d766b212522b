// Reads batched into direct PDUs (message id 4): several commands to the
// server's own device in one message and one reply, instead of a
// token-passing PDU each. Each reply is given back as the frame the device
// would have sent, so a caller sees the same frames either way (the device
// status byte is the one the batch's reply carries).
#include <fmt/format.h>

#include "hartip/client_impl.h"

namespace hartip {
namespace {

// What small servers take in one direct PDU's body (their receive buffer of
// 1034 bytes less the header).
constexpr std::size_t kMaxDirectBody = 1026;

// The command of a request frame as a direct PDU carries it (command 31's
// expanded number unwrapped); nothing for a frame that is no request.
std::optional<DirectCommand> AsDirect(const hart::Frame& frame) {
  if (frame.reply) return std::nullopt;
  DirectCommand command;
  if (frame.command == 31) {
    if (frame.data.size() < 2) return std::nullopt;
    command.command = static_cast<std::uint16_t>(hart::GetUnsigned(frame.data, 2));
    command.data.assign(frame.data.begin() + 2, frame.data.end());
  } else {
    command.command = frame.command;
    command.data = frame.data;
  }
  return command;
}

// The reply frame the device would have sent to `request`.
Bytes AsFrame(const hart::Frame& request, const DirectResult& result, std::uint8_t device_status) {
  hart::Frame reply;
  reply.reply = true;
  reply.address = request.address;
  reply.command = request.command;
  reply.response_code = result.response_code;
  reply.device_status = device_status;
  if (request.command == 31) hart::PutUnsigned(reply.data, result.command, 2);
  reply.data.insert(reply.data.end(), result.data.begin(), result.data.end());
  return hart::Encode(reply, 0);
}

}  // namespace

bool Client::Impl::ProbeDirect(Clock::time_point deadline) {
  std::optional<Message> m;
  try {
    const DirectCommand identity{0, {}};
    m = Exchange(MessageId::kDirectPdu, EncodeDirectRequest(std::span(&identity, 1)), deadline);
  } catch (const HartIpError& e) {
    if (e.error() != Error::kNak && e.error() != Error::kErrorMessage) throw;
    m.reset();
  }
  std::optional<DirectReply> reply;
  if (m && m->header.type == MessageType::kResponse &&
      FindStatus(m->header.status).severity != Severity::kError) {
    try {
      reply = DecodeDirectReply(m->body);
    } catch (const HartIpError&) {
      reply.reset();
    }
  }
  // Command 0's reply: 254, the expanded device type (its low 14 bits are
  // the unique address's first two bytes), ..., the device id in bytes 9-11.
  if (!reply || reply->results.size() != 1 || reply->results[0].command != 0 ||
      reply->results[0].response_code != 0 || reply->results[0].data.size() < 12) {
    Note("the server does not take direct PDUs; reads go as token-passing PDUs");
    direct_ = Direct::kRefused;
    return false;
  }
  const Bytes& data = reply->results[0].data;
  direct_device_ = hart::Address::Long(data[1] & 0x3F, data[2],
                                       hart::GetUnsigned(std::span(data).subspan(9, 3), 3));
  direct_ = Direct::kTaken;
  return true;
}

void Client::Impl::DirectAll(std::span<const hart::Bytes> requests,
                             std::vector<std::optional<hart::Bytes>>& replies,
                             std::vector<bool>& done, Clock::time_point deadline) {
  if (version_ != kSecureVersion || !DirectPossible()) return;
  if (direct_ == Direct::kUnknown && !ProbeDirect(deadline)) return;
  // The requests for the server's own device, in batches.
  struct Item {
    std::size_t index;
    hart::Frame frame;
  };
  std::vector<Item> batch;
  std::vector<DirectCommand> commands;
  std::size_t body = 2;
  const auto flush = [&] {
    if (commands.empty()) return;
    std::optional<Message> m;
    try {
      m = Exchange(MessageId::kDirectPdu, EncodeDirectRequest(commands), deadline);
    } catch (const HartIpError& e) {
      if (e.error() != Error::kNak && e.error() != Error::kErrorMessage) throw;
    }
    std::optional<DirectReply> reply;
    if (m && m->header.type == MessageType::kResponse) {
      try {
        reply = DecodeDirectReply(m->body);
      } catch (const HartIpError&) {
      }
    }
    // A reply that does not answer the batch command for command leaves the
    // batch to token-passing PDUs.
    if (reply && reply->results.size() == batch.size()) {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (reply->results[i].command != commands[i].command) {
          reply.reset();
          break;
        }
      }
    }
    // So does a result no frame can carry (more data than a frame holds).
    std::vector<Bytes> frames;
    try {
      for (std::size_t i = 0; reply && i < batch.size(); ++i) {
        frames.push_back(AsFrame(batch[i].frame, reply->results[i], reply->device_status));
      }
    } catch (const hart::FrameError&) {
      frames.clear();
    }
    if (frames.size() == batch.size()) {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        Account(hart::WithoutPreambles(requests[batch[i].index]), true, &frames[i]);
        replies[batch[i].index] = std::move(frames[i]);
        done[batch[i].index] = true;
      }
    }
    batch.clear();
    commands.clear();
    body = 2;
  };
  for (std::size_t i = 0; i < requests.size() && Now() < deadline; ++i) {
    hart::Frame frame;
    try {
      frame = hart::Decode(requests[i]);
    } catch (const hart::FrameError&) {
      continue;  // goes as it is, and is refused there
    }
    const bool own = frame.address.is_long ? frame.address.SameDevice(direct_device_)
                                           : frame.address.polling == 0;
    std::optional<DirectCommand> command = own ? AsDirect(frame) : std::nullopt;
    if (!command) continue;
    const std::size_t size = 3 + command->data.size();
    if (body + size > kMaxDirectBody || commands.size() == static_cast<std::size_t>(kDirectBatch)) {
      flush();
    }
    commands.push_back(std::move(*command));
    batch.push_back(Item{i, std::move(frame)});
    body += size;
  }
  flush();
}

}  // namespace hartip
