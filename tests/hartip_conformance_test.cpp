// HART-IP as other peers read it: the one status table read by our client,
// error messages with their code, newer versions answered in ours, publish
// messages only for subscribers, replies matched by id and sequence number
// wherever the stream is cut, timeouts that end the wait, keep-alive
// intervals, a session the server drops silently, a device that stops
// answering (counted for each device), floods of unsolicited messages, and a
// capture that lies about its lengths.
#include <future>
#include <set>

#include "capture_reader.h"
#include "hartip_peer.h"
#include "hartip_support.h"

namespace {

using namespace hartip_test;
using hartip::Severity;

hart::Bytes ReplyFrame(std::uint8_t command, hart::Bytes data = {0x11, 0x22}) {
  hart::Frame f;
  f.reply = true;
  f.address = hart::Address::Short(0);
  f.command = command;
  f.data = std::move(data);
  return hart::Encode(f, 0);
}

// Peers that answer are given all the time a loaded machine may need; where a
// peer keeps silent on purpose, the test names a shorter timeout.
hartip::ClientOptions Patient() {
  hartip::ClientOptions o;
  o.timeout = 20000ms;
  return o;
}

hartip::ClientOptions Brief() {
  hartip::ClientOptions o;
  o.timeout = 500ms;
  return o;
}

// A peer that keeps silent on purpose moves the client's clock past the
// client's timeout as it does, so the client gives up on the answer without
// waiting for real time.
hartip::ClientOptions Brief(const ManualClock& clock) {
  hartip::ClientOptions o = Brief();
  o.now = clock.Function();
  return o;
}
std::vector<Bytes> Silence(ManualClock& clock) {
  clock.Advance(Brief().timeout);
  return {};
}

class Conformance : public ::testing::TestWithParam<bool> {};  // true: UDP

// --- the status table ---------------------------------------------------------

TEST(HartIpStatus, OneTableWithDistinctCodesAndTexts) {
  std::set<int> codes;
  std::set<std::string_view> texts;
  for (const auto& s : hartip::Statuses()) {
    EXPECT_TRUE(codes.insert(s.code).second) << static_cast<int>(s.code);
    EXPECT_TRUE(texts.insert(s.text).second) << s.text;
    EXPECT_EQ(hartip::StatusText(s.code), s.text);
  }
  // The statuses the peers and the dissector agree on.
  EXPECT_EQ(hartip::FindStatus(8).severity, Severity::kWarning);
  EXPECT_EQ(hartip::FindStatus(14).severity, Severity::kWarning);
  EXPECT_EQ(hartip::FindStatus(15).text, "all sessions in use");
  EXPECT_EQ(hartip::FindStatus(16).text, "session already exists");
  EXPECT_EQ(hartip::FindStatus(200).text, "unknown status");
  EXPECT_EQ(hartip::FindStatus(200).severity, Severity::kError);
  std::set<std::string_view> error_texts;
  for (const auto code : hartip::ErrorCodes()) {
    error_texts.insert(hartip::ErrorCodeText(static_cast<std::uint8_t>(code)));
  }
  EXPECT_EQ(error_texts.size(), hartip::ErrorCodes().size());
  EXPECT_EQ(hartip::ErrorCodeText(0), "session closed");
}

TEST(HartIpStatus, MessageIdsAreNamedAsTheProtocolNamesThem) {
  EXPECT_EQ(hartip::MessageIdName(MessageId::kDirectPdu), "direct PDU");
  EXPECT_EQ(hartip::MessageIdName(MessageId::kReadAuditLog), "read audit log");
  EXPECT_EQ(hartip::MessageIdName(MessageId::kDiscovery), "discovery");
  for (int id = 0; id < 256; ++id) {
    const bool known = id <= 5 || id == 128;
    EXPECT_EQ(hartip::KnownMessageId(static_cast<std::uint8_t>(id)), known) << id;
  }
}

// Every status of the table, as the answer to a session initiate and to a
// request: a success or a warning opens the session and passes the reply, an
// error refuses with the table's text.
TEST(HartIpClient, ReadsEveryStatusOfTheTable) {
  for (const auto& s : hartip::Statuses()) {
    SCOPED_TRACE(static_cast<int>(s.code));
    const std::string text(s.text);
    {  // the session initiate
      ScriptedPeer peer([&](const Message& m, int) {
        return std::vector<Bytes>{
            Answer(m, m.header.id == MessageId::kSessionInitiate ? s.code : 0)};
      });
      try {
        hartip::Client client(peer.Url(), Patient());
        EXPECT_NE(s.severity, Severity::kError) << "opened";
        EXPECT_EQ(client.InitiateStatus(), s.code);
      } catch (const hartip::HartIpError& e) {
        EXPECT_EQ(s.severity, Severity::kError) << e.what();
        EXPECT_EQ(e.error(), hartip::Error::kSessionRefused);
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
      }
    }
    {  // a token-passing PDU
      ScriptedPeer peer([&](const Message& m, int) {
        const bool pdu = m.header.id == MessageId::kTokenPassingPdu;
        return std::vector<Bytes>{Answer(m, pdu ? s.code : 0, ReplyFrame(1))};
      });
      hartip::Client client(peer.Url(), Patient());
      try {
        EXPECT_EQ(client.Transact(Pdu(1)), ReplyFrame(1));
        EXPECT_NE(s.severity, Severity::kError);
      } catch (const hartip::HartIpError& e) {
        EXPECT_EQ(s.severity, Severity::kError) << e.what();
        EXPECT_EQ(e.error(), hartip::Error::kErrorMessage);
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
      }
    }
  }
}

// Error messages say why in their body. "Session closed" makes the client
// open a new session and ask again (once); the others are reported.
TEST(HartIpClient, ReadsEveryErrorCode) {
  for (const auto code : hartip::ErrorCodes()) {
    const auto byte = static_cast<std::uint8_t>(code);
    SCOPED_TRACE(static_cast<int>(byte));
    std::atomic<int> pdus{0};
    ScriptedPeer peer([&](const Message& m, int) {
      if (m.header.id == MessageId::kTokenPassingPdu && pdus++ == 0) {
        return std::vector<Bytes>{
            hartip::Encode(MessageType::kError, m.header.id, m.header.sequence, 0, Bytes{byte})};
      }
      return std::vector<Bytes>{Answer(m, 0, ReplyFrame(1))};
    });
    hartip::Client client(peer.Url(), Patient());
    try {
      EXPECT_EQ(client.Transact(Pdu(1)), ReplyFrame(1));
      EXPECT_EQ(code, hartip::ErrorCode::kSessionClosed);
      EXPECT_EQ(peer.Count(MessageId::kSessionInitiate), 2);
    } catch (const hartip::HartIpError& e) {
      EXPECT_NE(code, hartip::ErrorCode::kSessionClosed) << e.what();
      EXPECT_EQ(e.error(), hartip::Error::kErrorMessage);
      EXPECT_NE(std::string(e.what()).find(hartip::ErrorCodeText(byte)), std::string::npos)
          << e.what();
    }
  }
}

// --- our server's answers --------------------------------------------------------

TEST_P(Conformance, ANewerVersionsInitiateIsAnsweredInOurs) {
  Served s;
  Raw raw(GetParam(), s.server->Port());
  Bytes initiate =
      hartip::Encode(MessageType::kRequest, MessageId::kSessionInitiate, 3, 0, InitiateBody(5000));
  initiate[0] = 2;
  raw.Send(initiate);
  const auto answer = raw.Receive(20000ms);
  ASSERT_TRUE(answer);
  const Message m = hartip::Decode(*answer);  // version 1, or Decode throws
  EXPECT_EQ(m.header.type, MessageType::kResponse);
  EXPECT_EQ(m.header.status, hartip::status::kVersionNotSupported);
  EXPECT_EQ(m.header.sequence, 3);
  EXPECT_EQ(hartip::DecodeSessionInitiate(m.body).inactivity_ms, 5000u);
  EXPECT_EQ(s.server->Sessions(), 1);
  // The client fell back: version 1 from here on.
  const Message reply = raw.Exchange(
      hartip::Encode(MessageType::kRequest, MessageId::kTokenPassingPdu, 4, 0, Pdu(0)));
  EXPECT_EQ(reply.header.status, 0);
  EXPECT_EQ(hart::Decode(reply.body).command, 0);
}

TEST_P(Conformance, PublishGoesOnlyToSessionsThatSubscribed) {
  hartip::ServerOptions o;
  o.publish_period = 20ms;
  Served s(o);
  hartip::Client subscriber(s.Url(GetParam()));
  hartip::Client other(s.Url(GetParam()));
  ASSERT_TRUE(subscriber.Subscribe(hartip::kSubscribeProcessData));
  ASSERT_TRUE(subscriber.Transact(Pdu(109, {1})));  // burst mode on
  std::size_t published = 0;
  ASSERT_TRUE(Eventually([&] {
    published += subscriber.WaitPublished(50ms).size();
    return published >= 3;
  }));
  // The server published to both in the same turn, had it published to the
  // other: its next reply is read after whatever came before it.
  const auto reply = other.Transact(Pdu(1));
  ASSERT_TRUE(reply);
  EXPECT_EQ(hart::Decode(*reply).command, 1);
  EXPECT_TRUE(other.TakePublished().empty());
  // Subscription flags 0 end it.
  ASSERT_TRUE(subscriber.Subscribe(0));
  subscriber.TakePublished();
  const auto after = subscriber.Transact(Pdu(1));  // reads what was in flight
  ASSERT_TRUE(after);
  subscriber.TakePublished();
  EXPECT_TRUE(subscriber.Transact(Pdu(1)));
  EXPECT_TRUE(other.Transact(Pdu(1)));
  EXPECT_TRUE(other.TakePublished().empty());
}

TEST(HartIpServer, ASubscriptionForAnotherDeviceIsRefused) {
  Served s;
  hartip::Client client(s.Url(false));
  hart::Frame request;
  request.address = hart::Address::Short(0);
  request.command = 31;
  request.data = {0x02, 0x15, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x01};
  auto reply = client.Transact(hart::Encode(request, 0));
  ASSERT_TRUE(reply);
  EXPECT_EQ(hart::Decode(*reply).response_code, 65);  // unknown unique id
  request.data.resize(5);
  reply = client.Transact(hart::Encode(request, 0));
  ASSERT_TRUE(reply);
  EXPECT_EQ(hart::Decode(*reply).response_code, 5);  // too few data bytes
}

INSTANTIATE_TEST_SUITE_P(Loopback, Conformance, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Udp" : "Tcp"; });

// --- what the client takes as a reply --------------------------------------------

TEST(HartIpClient, OnlyAMessageWithTheRequestsIdAndSequenceIsTheReply) {
  ScriptedPeer peer([](const Message& m, int) {
    if (m.header.id != MessageId::kTokenPassingPdu) return std::vector<Bytes>{Answer(m)};
    const auto seq = m.header.sequence;
    return std::vector<Bytes>{
        hartip::Encode(MessageType::kPublish, MessageId::kTokenPassingPdu, seq, 0, ReplyFrame(1)),
        hartip::Encode(MessageType::kResponse, MessageId::kTokenPassingPdu,
                       static_cast<std::uint16_t>(seq - 1), 0, ReplyFrame(2)),
        hartip::Encode(MessageType::kResponse, MessageId::kKeepAlive, seq),
        hartip::Encode(MessageType::kRequest, MessageId::kTokenPassingPdu, seq, 0, Pdu(4)),
        Bytes{9, 1, 3, 0, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 0,
              8},  // another version
        Answer(m, 0, ReplyFrame(3)),
    };
  });
  hartip::Client client(peer.Url(), Patient());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.Transact(Pdu(3)), ReplyFrame(3)) << i;
  EXPECT_EQ(client.TakePublished().size(), 3u);
}

// The stream is cut wherever the peer's writes cut it: a reply in pieces,
// a message longer than one read before the reply, the next message begun
// in the same write as the reply and ended in the next one.
TEST(HartIpClient, RepliesAreFoundWhereverTheStreamIsCut) {
  const auto publish = [](std::size_t body_size) {
    return hartip::Encode(MessageType::kPublish, MessageId::kTokenPassingPdu, 0, 0,
                          Bytes(body_size, 0x5a));
  };
  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  struct Case {
    const char* name;
    // The writes answering one PDU request; `tail` carries bytes to the next
    // (none after the last).
    std::function<std::vector<Bytes>(const Bytes& reply, Bytes& tail, bool last)> writes;
    std::size_t published;  // whole publish messages among the writes of three requests
    std::size_t published_size;
  };
  const std::vector<Case> cases{
      {"a reply in pieces",
       [](const Bytes& reply, Bytes&, bool) {
         return std::vector<Bytes>{Bytes(reply.begin(), reply.begin() + 1),
                                   Bytes(reply.begin() + 1, reply.begin() + 9),
                                   Bytes(reply.begin() + 9, reply.end())};
       },
       0, 0},
      {"a long message before the reply",
       [&](const Bytes& reply, Bytes&, bool) {
         return std::vector<Bytes>{join({publish(9000), reply})};
       },
       3, 9000},
      {"the next message begun with the reply",
       [&](const Bytes& reply, Bytes& tail, bool last) {
         const Bytes next = last ? Bytes{} : publish(3000);
         const std::size_t cut = std::min<std::size_t>(5, next.size());
         const Bytes write = join({tail, reply, Bytes(next.begin(), next.begin() + cut)});
         tail.assign(next.begin() + cut, next.end());
         return std::vector<Bytes>{write};
       },
       2, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes tail;
    ScriptedPeer peer([&](const Message& m, int) {
      if (m.header.id != MessageId::kTokenPassingPdu) return std::vector<Bytes>{Answer(m)};
      const hart::Frame f = hart::Decode(m.body);
      return c.writes(Answer(m, 0, ReplyFrame(f.command, {f.command, 0x22})), tail, f.command == 3);
    });
    hartip::Client client(peer.Url(), Patient());
    for (std::uint8_t command = 1; command <= 3; ++command) {
      EXPECT_EQ(client.Transact(Pdu(command)), ReplyFrame(command, {command, 0x22}))
          << int{command};
    }
    const auto published = client.TakePublished();
    ASSERT_EQ(published.size(), c.published);
    for (const Message& m : published) EXPECT_EQ(m.body.size(), c.published_size);
  }
}

TEST(HartIpClient, AFloodOfUnsolicitedMessagesIsReportedAsOne) {
  ScriptedPeer peer([](const Message& m, int) {
    if (m.header.id != MessageId::kTokenPassingPdu) return std::vector<Bytes>{Answer(m)};
    std::vector<Bytes> flood;
    for (int i = 0; i < 300; ++i) {
      flood.push_back(hartip::Encode(MessageType::kResponse, MessageId::kTokenPassingPdu,
                                     static_cast<std::uint16_t>(40000 + i), 0, ReplyFrame(0)));
    }
    return flood;
  });
  auto options = Patient();  // the flood, not the timeout, ends the wait
  options.max_unsolicited = 100;
  hartip::Client client(peer.Url(), options);
  try {
    client.Transact(Pdu(0));
    ADD_FAILURE() << "took a message of the flood as the reply";
  } catch (const hartip::HartIpError& e) {
    EXPECT_EQ(e.error(), hartip::Error::kUnsolicitedFlood) << e.what();
  }
}

TEST(HartIpClient, KeepAlivesFollowTheGrantedTimer) {
  struct Case {
    std::chrono::milliseconds granted, configured, interval;
  };
  for (const Case c : {Case{0ms, 0ms, 0ms}, Case{60000ms, 0ms, 20000ms}, Case{900ms, 0ms, 300ms},
                       Case{150ms, 0ms, 75ms}, Case{240ms, 0ms, 100ms}, Case{1ms, 0ms, 0ms},
                       Case{0ms, 50ms, 50ms}, Case{60000ms, 700ms, 700ms}}) {
    SCOPED_TRACE(c.granted.count());
    EXPECT_EQ(hartip::KeepAliveInterval(c.granted, c.configured), c.interval);
  }
}

// --- sessions that end -----------------------------------------------------------

// A server that drops the session after its timer but keeps the connection
// open, and then answers nothing but a new session initiate.
TEST(HartIpClient, ASessionDroppedSilentlyIsOpenedAgainOnce) {
  std::atomic<bool> dropped{false};
  ManualClock clock;
  ScriptedPeer peer([&](const Message& m, int) {
    if (m.header.id == MessageId::kSessionInitiate) {
      dropped = false;
      return std::vector<Bytes>{Answer(m)};
    }
    if (dropped) return Silence(clock);
    return std::vector<Bytes>{Answer(m, 0, ReplyFrame(1))};
  });
  std::vector<std::string> notes;
  auto options = Brief(clock);
  options.log = [&](const std::string& line) { notes.push_back(line); };
  hartip::Client client(peer.Url(), options);
  EXPECT_TRUE(client.Transact(Pdu(1)));
  dropped = true;
  EXPECT_EQ(client.Transact(Pdu(1)), ReplyFrame(1));
  EXPECT_EQ(peer.Count(MessageId::kSessionInitiate), 2);
  // The request, the keep-alive that found the session gone, the request again.
  EXPECT_EQ(peer.Count(MessageId::kTokenPassingPdu), 3);
  EXPECT_EQ(peer.Count(MessageId::kKeepAlive), 1);
  ASSERT_FALSE(notes.empty());
  EXPECT_NE(notes.back().find("the server dropped the session"), std::string::npos) << notes.back();
}

// The request and the keep-alive after it were lost, not the session: the
// server answers the new initiate with "session already exists", and the
// client goes on in that session.
TEST(HartIpClient, ASessionTheServerStillHoldsIsUsedAgain) {
  std::atomic<bool> lose{false};
  ManualClock clock;
  ScriptedPeer peer([&](const Message& m, int) {
    if (m.header.id == MessageId::kSessionInitiate) {
      const bool again = lose.exchange(false);
      return std::vector<Bytes>{Answer(m, again ? hartip::status::kSessionExists : 0)};
    }
    if (lose) return Silence(clock);
    return std::vector<Bytes>{Answer(m, 0, ReplyFrame(1))};
  });
  hartip::Client client(peer.Url(), Brief(clock));
  EXPECT_TRUE(client.Transact(Pdu(1)));
  lose = true;
  EXPECT_EQ(client.Transact(Pdu(1)), ReplyFrame(1));
  EXPECT_EQ(peer.Count(MessageId::kSessionInitiate), 2);
  EXPECT_EQ(client.InitiateStatus(), hartip::status::kSuccess);
}

TEST(HartIpClient, AfterTheServerClosesTheNextRequestConnectsAgain) {
  hartip::ServerOptions o;
  Served s(o);
  hartip::ClientOptions options;
  options.inactivity = 1000ms;
  options.keep_alive = 3600000ms;  // none while the test runs
  hartip::Client client(s.Url(false), options);
  ASSERT_TRUE(client.Transact(Pdu(1)));
  s.clock.Advance(1500ms);  // the server's timer closes the session and the connection
  ASSERT_TRUE(s.SessionsBecome(0));
  ASSERT_TRUE(Eventually([&] { return s.server->Connections() == 0; }));
  EXPECT_TRUE(client.Transact(Pdu(1)));
  EXPECT_EQ(s.server->Sessions(), 1);
}

// A peer that answers command 0 and lets every other request go unanswered
// (keep-alives still answered: the session is there, the device is not).
auto AnswersCommand0Only(ManualClock& clock, hart::Bytes identity = {0x11, 0x22}) {
  return [&clock, identity](const Message& m, int) {
    if (m.header.id != MessageId::kTokenPassingPdu) return std::vector<Bytes>{Answer(m)};
    const hart::Frame f = hart::Decode(m.body);
    if (f.command == 0) return std::vector<Bytes>{Answer(m, 0, ReplyFrame(0, identity))};
    return Silence(clock);
  };
}

// A device that answered command 0 and then stops answering.
TEST(HartIpClient, ADeviceThatStopsAnsweringIsReportedAfterAFewRequests) {
  ManualClock clock;
  ScriptedPeer peer(AnswersCommand0Only(clock));
  auto options = Brief(clock);
  options.max_silent_requests = 3;
  hartip::Client client(peer.Url(), options);
  EXPECT_FALSE(client.Transact(Pdu(5, {}, 7)));  // another address that never answered
  EXPECT_FALSE(client.Transact(Pdu(5, {}, 7)));
  EXPECT_FALSE(client.Transact(Pdu(5, {}, 7)));
  ASSERT_TRUE(client.Transact(Pdu(0)));
  EXPECT_FALSE(client.Transact(Pdu(3)));
  EXPECT_FALSE(client.Transact(Pdu(13)));
  try {
    client.Transact(Pdu(20));
    ADD_FAILURE() << "a third silent request went unreported";
  } catch (const hartip::HartIpError& e) {
    EXPECT_EQ(e.error(), hartip::Error::kDeviceSilent);
    EXPECT_NE(std::string(e.what()).find("the device stopped answering: 3 requests in a row unanswered since it answered command 0"), std::string::npos)
        << e.what();
  }
}

// Silence is counted for each device apart: a long address, the short one
// of another device, and that short address again with the burst bit set
// (the same device).
TEST(HartIpClient, SilenceIsCountedForEachDeviceApart) {
  ManualClock clock;
  ScriptedPeer peer(AnswersCommand0Only(clock));
  hart::Frame to_long;
  to_long.address.is_long = true;
  to_long.address.manufacturer = 0x26;
  to_long.address.device_type = 0x81;
  to_long.address.device_id = 0x000102;
  const auto long_pdu = [&](std::uint8_t command) {
    to_long.command = command;
    return hart::Encode(to_long, 0);
  };
  Bytes bursting = Pdu(3);  // address 0 with the burst bit set
  bursting[1] |= 0x40;
  bursting.back() ^= 0x40;
  ASSERT_EQ(hart::Decode(bursting).address.polling, 0);
  auto options = Brief(clock);
  options.max_silent_requests = 3;
  hartip::Client client(peer.Url(), options);
  ASSERT_TRUE(client.Transact(Pdu(0)));
  ASSERT_TRUE(client.Transact(long_pdu(0)));
  // Two silences each, in turns: neither device has reached three.
  for (int turn = 0; turn < 2; ++turn) {
    EXPECT_FALSE(client.Transact(Pdu(3))) << turn;
    EXPECT_FALSE(client.Transact(long_pdu(3))) << turn;
  }
  try {
    client.Transact(bursting);
    ADD_FAILURE() << "the third silence of address 0 went unreported";
  } catch (const hartip::HartIpError& e) {
    EXPECT_EQ(e.error(), hartip::Error::kDeviceSilent) << e.what();
  }
}

// A device identified at polling address 0 and then asked at its unique
// address is one device: it is reported once three requests in a row go
// unanswered there, one at a time or in flight together.
TEST(HartIpClient, SilenceIsCountedForTheDeviceWhicheverAddressReachedIt) {
  hart::Bytes identity(22, 0);  // command 0: expanded type 0x1132, device id 0x000102
  identity[0] = 254;
  identity[1] = 0x11;
  identity[2] = 0x32;
  identity[11] = 0x02;
  identity[10] = 0x01;
  hart::Frame to_unique;
  to_unique.address = hart::Address::Long(0x11, 0x32, 0x000102);
  std::vector<Bytes> reads;
  for (const std::uint8_t command : {1, 2, 3, 12, 13, 48}) {
    to_unique.command = command;
    reads.push_back(hart::Encode(to_unique, 0));
  }
  for (const int in_flight : {1, 8}) {
    SCOPED_TRACE(testing::Message() << in_flight << " in flight");
    ManualClock clock;
    ScriptedPeer peer(AnswersCommand0Only(clock, identity));
    auto options = Brief(clock);
    options.max_silent_requests = 3;
    options.max_in_flight = in_flight;
    hartip::Client client(peer.Url(), options);
    ASSERT_TRUE(client.Transact(Pdu(0)));
    try {
      client.TransactAll(reads);
      ADD_FAILURE() << "six silent requests went unreported";
    } catch (const hartip::HartIpError& e) {
      EXPECT_EQ(e.error(), hartip::Error::kDeviceSilent) << e.what();
      EXPECT_NE(std::string(e.what()).find("the device stopped answering: 3 requests in a row unanswered since it answered command 0"), std::string::npos)
          << e.what();
    }
  }
}

// Nothing but the session's opening and closing is answered; each
// wait alone would last ten minutes of the client's time. The peer moves the
// client's clock by the command's deadline when the request comes: that ends
// the command, with nothing more sent.
TEST(HartIpClient, EveryCommandEndsByItsDeadline) {
  ManualClock clock;
  ScriptedPeer peer([&](const Message& m, int) {
    if (m.header.id == MessageId::kSessionInitiate || m.header.id == MessageId::kSessionClose) {
      return std::vector<Bytes>{Answer(m)};
    }
    clock.Advance(200ms);
    return std::vector<Bytes>{};
  });
  hartip::ClientOptions options;
  options.timeout = 600000ms;
  options.command_deadline = 200ms;
  options.keep_alive = 3600000ms;
  options.now = clock.Function();
  auto done = std::async(std::launch::async, [&] {
    hartip::Client client(peer.Url() + "?timeout-ms=600000", options);
    return client.Transact(Pdu(1)).has_value();
  });
  const bool ended = done.wait_for(20s) == std::future_status::ready;
  if (!ended) clock.Advance(3600s);  // ends every wait, so the test can report
  ASSERT_TRUE(ended) << "the deadline did not end it";
  EXPECT_FALSE(done.get());
  EXPECT_EQ(peer.Count(MessageId::kTokenPassingPdu), 1);
  EXPECT_EQ(peer.Count(MessageId::kKeepAlive), 0) << "something was sent after the deadline";
}

// A wait for the server ends at the request's own timeout, also when the
// one before it was allowed much longer (real time: the client's clock is
// the steady clock here).
TEST(HartIpClient, AShorterTimeoutEndsTheNextWaitInTime) {
  std::future<bool> done;  // outlives the peer: closing the peer ends a wait that hangs
  ScriptedPeer peer([](const Message& m, int) {
    if (m.header.id != MessageId::kTokenPassingPdu) return std::vector<Bytes>{Answer(m)};
    const hart::Frame f = hart::Decode(m.body);
    if (f.address.polling == 7) return std::vector<Bytes>{};  // nobody at address 7
    return std::vector<Bytes>{Answer(m, 0, ReplyFrame(f.command))};
  });
  const std::string url = peer.Url();
  done = std::async(std::launch::async, [url] {
    hartip::ClientOptions options;
    options.timeout = 600000ms;
    options.command_deadline = 600000ms;
    options.keep_alive = 3600000ms;
    hartip::Client client(url, options);
    if (!client.Transact(Pdu(1))) return false;
    client.SetTimeout(100ms);
    return !client.Transact(Pdu(1, {}, 7)).has_value();
  });
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready)
      << "the wait kept the earlier, longer timeout";
  EXPECT_TRUE(done.get());
}

// --- requests in flight together ---------------------------------------------------

// Up to the bound go out before any reply, and never more; replies are
// matched by sequence number in whatever order they come; a request answered
// with an error message is asked again alone.
TEST(HartIpClient, RequestsInFlightTogetherAreMatchedBySequence) {
  std::optional<std::uint16_t> held;  // command 1's request, answered after command 2's
  int errors = 0;
  ScriptedPeer peer([&](const Message& m, int) {
    if (m.header.id != MessageId::kTokenPassingPdu) return std::vector<Bytes>{Answer(m)};
    const std::uint8_t command = hart::Decode(m.body).command;
    if (command == 1) {
      held = m.header.sequence;
      return std::vector<Bytes>{};
    }
    if (command == 2) {
      return std::vector<Bytes>{Answer(m, 0, ReplyFrame(2)),
                                hartip::Encode(MessageType::kResponse, MessageId::kTokenPassingPdu,
                                               held.value_or(0), 0, ReplyFrame(1))};
    }
    if (command == 3 && errors++ == 0) {
      const auto closed = static_cast<std::uint8_t>(hartip::ErrorCode::kSessionClosed);
      return std::vector<Bytes>{hartip::Encode(MessageType::kError, m.header.id,
                                               m.header.sequence, 0, Bytes{closed})};
    }
    return std::vector<Bytes>{Answer(m, 0, ReplyFrame(command))};
  });
  auto options = Patient();
  options.max_in_flight = 3;
  int in_flight = 0;
  int most = 0;
  options.observe = [&](bool to_server, std::span<const std::uint8_t> bytes) {
    if (hartip::PeekHeader(bytes).id != static_cast<std::uint8_t>(MessageId::kTokenPassingPdu))
      return;
    in_flight += to_server ? 1 : -1;
    most = std::max(most, in_flight);
  };
  hartip::Client client(peer.Url(), options);
  ASSERT_EQ(client.InFlight(), 3);
  const std::vector<std::uint8_t> commands{1, 2, 3, 5, 6, 7};
  std::vector<Bytes> requests;
  for (std::uint8_t c : commands) requests.push_back(Pdu(c));
  const auto replies = client.TransactAll(requests);
  ASSERT_EQ(replies.size(), commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i)
    EXPECT_EQ(replies[i], ReplyFrame(commands[i])) << "command " << int{commands[i]};
  EXPECT_EQ(most, 3);
  EXPECT_EQ(peer.Count(MessageId::kTokenPassingPdu), 7);  // command 3 twice
  EXPECT_EQ(peer.Count(MessageId::kKeepAlive), 0);
}

// The server reads requests that came together and answers each, those of
// one read in one write: a batch of reads gets what the same reads get one
// at a time.
TEST(HartIpServer, AnswersRequestsInFlightTogether) {
  Served s;
  auto options = Patient();
  options.max_in_flight = 8;
  hartip::Client client(s.Url(false), options);
  std::vector<Bytes> requests;
  for (int round = 0; round < 5; ++round) {
    for (std::uint8_t command : {0, 1, 2, 3, 12, 13, 15}) requests.push_back(Pdu(command));
  }
  const auto together = client.TransactAll(requests);
  ASSERT_EQ(together.size(), requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const auto alone = client.Transact(requests[i]);
    ASSERT_TRUE(together[i]);
    ASSERT_TRUE(alone);
    EXPECT_EQ(hart::Decode(*together[i]).command, hart::Decode(requests[i]).command);
    EXPECT_EQ(together[i], alone);
  }
}

// What a batch leaves unanswered is settled as a single request would be: a
// keep-alive that is answered means the device is silent; one that is not
// means the session is gone, and the requests go again in a new one; after a
// closed connection they go again on a new connection.
TEST(HartIpClient, WhatABatchLeavesUnansweredIsSettledOneAtATime) {
  enum class Fault { kSilentDevice, kDroppedSession, kClosedConnection };
  struct Case {
    const char* name;
    Fault fault;
    bool answered;
    int initiates;
    int connections;
  };
  const Case cases[] = {
      {"silent device", Fault::kSilentDevice, false, 1, 1},
      {"dropped session", Fault::kDroppedSession, true, 2, 1},
      {"closed connection", Fault::kClosedConnection, true, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    std::atomic<bool> failing{false};
    ScriptedPeer peer([&](const Message& m, int) {
      if (m.header.id == MessageId::kSessionInitiate) {
        if (c.fault != Fault::kSilentDevice) failing = false;
        return std::vector<Bytes>{Answer(m)};
      }
      const bool pdu = m.header.id == MessageId::kTokenPassingPdu;
      if (!pdu && (!failing || c.fault == Fault::kSilentDevice))
        return std::vector<Bytes>{Answer(m)};
      if (!failing) return std::vector<Bytes>{Answer(m, 0, ReplyFrame(hart::Decode(m.body).command))};
      if (c.fault == Fault::kClosedConnection) return std::vector<Bytes>{Bytes{}};
      return Silence(clock);
    });
    auto options = Brief(clock);
    options.max_in_flight = 4;
    hartip::Client client(peer.Url(), options);
    ASSERT_TRUE(client.Transact(Pdu(0)));
    failing = true;
    const auto replies = client.TransactAll(std::vector<Bytes>{Pdu(4), Pdu(5)});
    ASSERT_EQ(replies.size(), 2u);
    if (c.answered) {
      EXPECT_EQ(replies[0], ReplyFrame(4));
      EXPECT_EQ(replies[1], ReplyFrame(5));
    } else {
      EXPECT_FALSE(replies[0]);
      EXPECT_FALSE(replies[1]);
    }
    EXPECT_EQ(peer.Count(MessageId::kSessionInitiate), c.initiates);
    EXPECT_EQ(peer.Connections(), c.connections);
  }
}

// --- captures ----------------------------------------------------------------------

TEST(HartIpCapture, ACapturedLengthNearFourGigabytesIsRefused) {
  // An enhanced packet block whose captured length (0xfffffff0) wrapped a
  // 32-bit bound check and sent the extractor past the buffer.
  const std::string hex =
      "0a0d0d0a1c0000004d3c2b1a01000000ffffffffffffffff1c000000010000001400000001000000ffff0000"
      "14000000ad0b0000300000000000000000000000000000000000000000000000000000000000000000000000"
      "00000000300000000600000020000000000000000000000000000000f0ffffff0000000020000000";
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  ASSERT_EQ(bytes.size(), 128u);
  try {
    hartip::ReadCapture(bytes);
    ADD_FAILURE() << "read";
  } catch (const hartip::HartIpError& e) {
    EXPECT_EQ(e.error(), hartip::Error::kBadCapture);
    EXPECT_NE(std::string(e.what()).find("packet beyond its block"), std::string::npos) << e.what();
  }
}

}  // namespace
