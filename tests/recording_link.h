// A link that passes frames on to another (a device in this process, or a
// HART-IP client), keeps what it carried, and can lose a chosen request or
// answer it "busy", for the tests that drive the master. It can say it keeps
// several requests in flight, and keeps the size of every batch it got.
#pragma once

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "protocol/frame_exchange.h"

namespace tvx::testing {

class RecordingLink final : public hart::FrameExchange {
 public:
  explicit RecordingLink(hart::FrameExchange& inner) : inner_(inner) {}
  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override {
    last_request.assign(request.begin(), request.end());
    requests.push_back(last_request);
    const int command = hart::Decode(request).command;
    const int occurrence = ++sent[command];
    if (drop && drop->first == command && drop->second == occurrence) {
      last_reply.reset();
      return std::nullopt;
    }
    if (busy && busy->first == command && busy->second == occurrence) {
      hart::Frame reply = hart::Decode(request);
      reply.reply = true;
      reply.response_code = 32;
      reply.data.clear();
      last_reply = hart::Encode(reply, inner_.Preambles());
      return last_reply;
    }
    last_reply = inner_.Transact(request);
    return last_reply;
  }
  int Preambles() const override { return inner_.Preambles(); }
  int InFlight() const override { return in_flight; }
  std::vector<std::optional<hart::Bytes>> TransactAll(
      std::span<const hart::Bytes> batch) override {
    batches.push_back(batch.size());
    return FrameExchange::TransactAll(batch);
  }

  hart::Bytes last_request;
  std::optional<hart::Bytes> last_reply;  // of the last request; nothing when it was not answered
  std::vector<hart::Bytes> requests;
  std::map<int, int> sent;  // requests per command number
  // (command, n): the n-th request of that command is lost on its way.
  std::optional<std::pair<int, int>> drop;
  // (command, n): the n-th request of that command is answered "busy".
  std::optional<std::pair<int, int>> busy;
  int in_flight = 1;
  std::vector<std::size_t> batches;  // the size of each TransactAll

 private:
  hart::FrameExchange& inner_;
};

}  // namespace tvx::testing
