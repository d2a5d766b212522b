// The HART-IP client against a hostile server: the input is what the server
// sends, on its first connection and (after each "\n--next--\n") on the ones
// the client opens again, each stream followed by the end of the stream. The
// client opens its session, then, by the first input byte, sends one request,
// a batch of requests (with up to 8 in flight), a keep-alive, or waits for
// publish messages; at the end it closes.
//
// What must hold: nothing but HartIpError escapes; every message the client
// takes from the stream is as long as its header's byte count says; a reply
// handed back is the body of a response the server sent with the token-passing
// id, version 1, a status that is no error and the sequence number of the
// request it answers (a request of the same frame).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hartip/client.h"
#include "hartip/message.h"
#include "scripted_server.h"

namespace {

using hartip::MessageId;
using hartip::MessageType;

// The traffic as the client's observer saw it.
struct Traffic {
  std::map<std::uint16_t, hart::Bytes> asked;  // token-passing requests by sequence
  std::multimap<std::uint16_t, hart::Bytes> answers;  // bodies of answering responses

  void Observe(bool to_server, std::span<const std::uint8_t> bytes) {
    if (bytes.size() < hartip::kHeaderSize) std::abort();
    const hartip::RawHeader raw = hartip::PeekHeader(bytes);
    if (!to_server) {
      // The stream is cut where the byte count says (a header at least).
      const std::size_t count = raw.byte_count < hartip::kHeaderSize ? hartip::kHeaderSize
                                                                     : raw.byte_count;
      if (bytes.size() != count) std::abort();
    }
    hartip::Message m;
    try {
      m = hartip::Decode(bytes);
    } catch (const hartip::HartIpError&) {
      if (to_server) std::abort();  // the client's own message
      return;
    }
    if (m.header.id != MessageId::kTokenPassingPdu) return;
    if (to_server) {
      asked[m.header.sequence] = m.body;
    } else if (m.header.type == MessageType::kResponse &&
               hartip::FindStatus(m.header.status).severity != hartip::Severity::kError) {
      answers.emplace(m.header.sequence, m.body);
    }
  }

  // True when `reply` answers a request of `frame`.
  bool Answers(std::span<const std::uint8_t> frame, const hart::Bytes& reply) const {
    for (const auto& [sequence, body] : asked) {
      if (!std::equal(body.begin(), body.end(), frame.begin(), frame.end())) continue;
      const auto [first, last] = answers.equal_range(sequence);
      for (auto it = first; it != last; ++it) {
        if (it->second == reply) return true;
      }
    }
    return false;
  }
};

// A request for `command` to polling address 0, its frame distinct per command.
hart::Bytes Request(std::uint8_t command) {
  hart::Frame f;
  f.address = hart::Address::Short(0);
  f.command = command;
  return hart::Encode(f, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzzing::ScriptedServer server(fuzzing::SplitStreams(text, "\n--next--\n"));

  Traffic traffic;
  hartip::ClientOptions options;
  // Each wait ends at the end of the server's stream; these only bound a hang.
  options.timeout = std::chrono::milliseconds(5000);
  options.command_deadline = std::chrono::milliseconds(20000);
  options.keep_alive = std::chrono::hours(1);  // no keep-alive on its own
  options.max_in_flight = 1 + ((mode >> 2) & 7);
  options.observe = [&](bool to_server, std::span<const std::uint8_t> bytes) {
    traffic.Observe(to_server, bytes);
  };
  hartip::Url url;
  url.host = "127.0.0.1";
  url.port = server.port();
  try {
    hartip::Client client(url, options);
    switch (mode & 3) {
      case 0: {
        const hart::Bytes request = Request(0);
        const auto reply = client.Transact(request);
        if (reply && !traffic.Answers(request, *reply)) std::abort();
        break;
      }
      case 1: {
        std::vector<hart::Bytes> requests;
        for (std::uint8_t c = 0; c < 4; ++c) requests.push_back(Request(c));
        const auto replies = client.TransactAll(requests);
        if (replies.size() != requests.size()) std::abort();
        for (std::size_t i = 0; i < replies.size(); ++i) {
          if (replies[i] && !traffic.Answers(requests[i], *replies[i])) std::abort();
        }
        break;
      }
      case 2:
        client.KeepAlive();
        break;
      case 3:
        for (const hartip::Message& m : client.WaitPublished(std::chrono::milliseconds(50))) {
          if (m.header.type != MessageType::kPublish) std::abort();
        }
        break;
    }
    client.Close();
  } catch (const hartip::HartIpError&) {
    // refused, closed, flooded: each a HartIpError with its text
  }
  return 0;
}
