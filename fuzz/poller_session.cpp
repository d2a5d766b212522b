// The poller's HART-IP session against a hostile server: the input after its
// first byte is what the server sends, then the end of the stream. The session
// connects, opens its session and sends 1 to 8 token-passing requests (the
// first byte: how many), all in flight at once, on its io_context, which runs
// until every request is settled.
//
// What must hold: every request is settled once, and the session ends with
// the stream; a request is sent only after the server accepted the session
// with a response of the initiate's sequence number; a reply handed back is
// the frame of a response the server sent with the token-passing id, a status
// that is no error and the request's sequence number.
#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/session.h"
#include "hartip/message.h"
#include "scripted_server.h"

namespace {

using hartip::MessageId;
using hartip::MessageType;

// The whole messages at the front of `stream` (as a reader of the byte count
// cuts them; a message the session would refuse ends the list).
std::vector<hartip::Message> Messages(std::string_view stream) {
  std::vector<hartip::Message> out;
  while (stream.size() >= hartip::kHeaderSize) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    const std::size_t count = hartip::PeekHeader({bytes, stream.size()}).byte_count;
    if (count < hartip::kHeaderSize || count > stream.size()) break;
    try {
      out.push_back(hartip::Decode({bytes, count}));
    } catch (const hartip::HartIpError&) {
      break;
    }
    stream.remove_prefix(count);
  }
  return out;
}

bool NoError(const hartip::Message& m) {
  return hartip::FindStatus(m.header.status).severity != hartip::Severity::kError;
}

bool SameFrame(const hart::Frame& a, const hart::Frame& b) {
  return a.reply == b.reply && a.address.Encode() == b.address.Encode() && a.command == b.command &&
         a.response_code == b.response_code && a.device_status == b.device_status &&
         a.data == b.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int count = 1 + (data[0] & 7);
  const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzzing::ScriptedServer server({stream});

  asio::io_context io;
  fleet::InFlightBudget budget;
  auto session = std::make_shared<fleet::AsyncSession>(io, "127.0.0.1", server.port(), count,
                                                       budget, std::chrono::milliseconds(60000));
  struct Settled {
    int times = 0;
    std::optional<hart::Frame> reply;
  };
  std::vector<Settled> settled(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    hart::Frame f;
    f.address = hart::Address::Short(0);
    f.command = static_cast<std::uint8_t>(i);
    session->Submit(hart::Encode(f, 0), std::chrono::seconds(20),
                    [&settled, i](std::optional<hart::Frame> reply, const std::string& error) {
                      Settled& s = settled[static_cast<std::size_t>(i)];
                      ++s.times;
                      if (!reply && error.empty()) std::abort();  // nothing, and no reason
                      s.reply = std::move(reply);
                    });
  }
  // Bounded: the stream ends at once, a hang takes the whole bound.
  io.run_for(std::chrono::seconds(30));
  for (const Settled& s : settled) {
    if (s.times != 1) std::abort();
  }
  if (budget.used != 0) std::abort();

  // Sequence numbers: the initiate 1, the requests 2, 3, ... in order.
  const std::vector<hartip::Message> sent = Messages(stream);
  session.reset();
  const std::vector<std::string> received = server.Stop();
  const std::vector<hartip::Message> asked =
      received.empty() ? std::vector<hartip::Message>{} : Messages(received[0]);
  bool requested = false;
  for (const hartip::Message& m : asked) requested |= m.header.id == MessageId::kTokenPassingPdu;
  if (requested) {
    bool accepted = false;
    for (const hartip::Message& m : sent) {
      accepted |= m.header.id == MessageId::kSessionInitiate &&
                  m.header.type == MessageType::kResponse && m.header.sequence == 1 && NoError(m);
    }
    if (!accepted) std::abort();
  }
  for (int i = 0; i < count; ++i) {
    const auto& reply = settled[static_cast<std::size_t>(i)].reply;
    if (!reply) continue;
    bool found = false;
    for (const hartip::Message& m : sent) {
      if (m.header.id != MessageId::kTokenPassingPdu || m.header.type != MessageType::kResponse ||
          m.header.sequence != 2 + i || !NoError(m)) {
        continue;
      }
      try {
        found |= SameFrame(hartip::DecodePdu(m), *reply);
      } catch (const hartip::HartIpError&) {
      }
    }
    if (!found) std::abort();
  }
  return 0;
}
