// When the serial link sends and how long it waits, on a fake clock: the
// bus-idle times before a request (RT1 of silence, RT2 after its own reply,
// at once after a frame to the other master), the reply read by byte count,
// and each fault ending in its retried success or its named error within a
// bounded time.
#include <gtest/gtest.h>

#include <optional>

#include "serial_support.h"

namespace {

using namespace std::chrono_literals;
using hart::Bytes;
using serial::LinkFault;
using tvx::testing::FakeClock;
using tvx::testing::Request;
using tvx::testing::ScriptedPort;

constexpr std::chrono::nanoseconds kCt = std::chrono::nanoseconds(11'000'000'000LL / 1200);

// A link over a scripted port, and the meter (at polling address 0) that
// answers its requests with real replies.
struct Bench {
  explicit Bench(const std::string& query = "", bool modem_lines = false) {
    auto port = std::make_unique<ScriptedPort>(clock, writes);
    scripted = port.get();
    scripted->modem_lines = modem_lines;
    link = std::make_unique<serial::SerialLink>(
        serial::ParseSerialUrl("serial:/dev/fake" + (query.empty() ? "" : "?" + query)),
        std::move(port), clock);
  }
  // Each request is answered `turnaround` after its end, as `shape` says.
  enum class Shape { kGood, kSilent, kStopsHalfway, kParityMark, kBadCheck, kLate };
  void Answer(std::function<Shape(int attempt)> shape) {
    scripted->on_write = [this, shape](const Bytes& request, serial::TimePoint at) {
      const int attempt = attempts++;
      const Shape s = shape(attempt);
      if (s == Shape::kSilent) return;
      auto reply = meter.Transact(request);
      ASSERT_TRUE(reply);
      const auto end = at + kCt * static_cast<long long>(request.size());
      std::size_t mark = SIZE_MAX;
      if (s == Shape::kStopsHalfway) reply->resize(reply->size() / 2);
      if (s == Shape::kParityMark) mark = reply->size() - 3;
      if (s == Shape::kBadCheck) reply->back() ^= 0x5A;
      const auto start = end + (s == Shape::kLate ? kCt * 45 : kCt * 2);
      reply_end = start + kCt * static_cast<long long>(reply->size() - 1);
      scripted->Arrive(start, *reply, kCt, mark);
    };
  }
  double Ct(serial::TimePoint t) const { return static_cast<double>((t - serial::TimePoint{}) / 1ns) / static_cast<double>(kCt / 1ns); }

  FakeClock clock;
  std::vector<ScriptedPort::Written> writes;
  ScriptedPort* scripted = nullptr;
  std::unique_ptr<serial::SerialLink> link;
  device::SimulatedMeter meter;
  int attempts = 0;
  serial::TimePoint reply_end{};
};

TEST(SerialTimingTest, SilenceBeforeTheFirstRequestAndRt2AfterItsReply) {
  struct Case {
    const char* query;
    double first_at_ct;  // RT1 of the master type, or at once
    std::uint8_t master_bit;
  };
  const Case cases[] = {
      {"", 41, 0x00},
      {"master=primary", 33, 0x80},
      {"listen-first=off", 0, 0x00},
      {"rt1-chars=50&rt2-chars=12", 50, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Bench b(c.query);
    b.Answer([](int) { return Bench::Shape::kGood; });
    ASSERT_TRUE(b.link->Transact(Request(0, 1)));
    ASSERT_EQ(b.writes.size(), 1u);
    EXPECT_NEAR(b.Ct(b.writes[0].at), c.first_at_ct, 0.01);
    // Own preambles, own master bit, check byte fixed: the frame still decodes.
    const Bytes& sent = b.writes[0].bytes;
    ASSERT_EQ(sent[5], 0x02);  // after the five preambles: the delimiter, then the address
    EXPECT_EQ(sent[6] & 0x80, c.master_bit);
    EXPECT_NO_THROW(hart::Decode(sent));
    const auto end = b.reply_end;
    ASSERT_TRUE(b.link->Transact(Request(0, 2)));
    ASSERT_EQ(b.writes.size(), 2u);
    const int rt2 = std::string(c.query).find("rt2-chars=12") != std::string::npos ? 12 : 8;
    EXPECT_NEAR(b.Ct(b.writes[1].at) - b.Ct(end), rt2, 0.01);
  }
}

// A burst frame to the other master hands the bus over at once; one to this
// master does not, and the host waits for RT1 of silence.
TEST(SerialTimingTest, RequestSentInTheGapAfterABurstFrame) {
  device::SimulatedMeter bursting;
  bursting.Transact(Request(0, 108, {3}));
  bursting.Transact(Request(0, 109, {1}));
  const auto body = bursting.BurstFrame();
  ASSERT_TRUE(body);
  struct Case {
    const char* name;
    bool to_primary;
    double wait_ct;  // after the burst frame's end
  };
  for (const Case& c : {Case{"to the other master", true, 0}, Case{"to this master", false, 41}}) {
    SCOPED_TRACE(c.name);
    Bytes frame = *body;
    frame.insert(frame.begin(), 5, 0xFF);
    const std::uint8_t before = frame[6];
    frame[6] = static_cast<std::uint8_t>((before & 0x3F) | 0x40 | (c.to_primary ? 0x80 : 0));
    frame.back() ^= static_cast<std::uint8_t>(before ^ frame[6]);
    Bench b;
    int burst_frames = 0;
    b.link->SetObserver([&](const serial::SeenFrame& f) { burst_frames += f.kind == serial::FrameKind::kBurst; });
    const auto arrives = serial::TimePoint{} + 20 * kCt;
    b.scripted->Arrive(arrives, frame, kCt);
    const auto burst_end = arrives + kCt * static_cast<long long>(frame.size() - 1);
    b.Answer([](int) { return Bench::Shape::kGood; });
    ASSERT_TRUE(b.link->Transact(Request(0, 1)));
    EXPECT_NEAR(b.Ct(b.writes.at(0).at) - b.Ct(burst_end), c.wait_ct, 0.01);
    EXPECT_EQ(burst_frames, 1);
    EXPECT_EQ(b.link->Counters().skipped_frames, 1);
  }
}

// Each fault: retried to success when it strikes once, its own named error
// when it strikes every try; a device that stops halfway never hangs the link.
TEST(SerialTimingTest, FaultsRetriedThenNamed) {
  using Shape = Bench::Shape;
  struct Case {
    const char* name;
    Shape shape;
    std::optional<LinkFault> fault;  // on every try; nothing: no answer (an empty reply)
  };
  const Case cases[] = {
      {"silent", Shape::kSilent, std::nullopt},
      {"stops halfway", Shape::kStopsHalfway, LinkFault::kGap},
      {"parity mark", Shape::kParityMark, LinkFault::kCharacter},
      {"bad check byte", Shape::kBadCheck, LinkFault::kChecksum},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Bench once;
      once.Answer([&](int attempt) { return attempt == 0 ? c.shape : Shape::kGood; });
      const auto reply = once.link->Transact(Request(0, 1));
      ASSERT_TRUE(reply);
      EXPECT_EQ(hart::Decode(*reply).command, 1);
      EXPECT_EQ(once.writes.size(), 2u);
      EXPECT_EQ(once.link->Counters().retries, 1);
    }
    Bench always("retries=2");
    always.Answer([&](int) { return c.shape; });
    if (c.fault) {
      try {
        always.link->Transact(Request(0, 1));
        ADD_FAILURE() << "no error";
      } catch (const serial::SerialError& e) {
        EXPECT_EQ(e.fault(), *c.fault) << e.what();
        EXPECT_NE(std::string(e.what()).find("(3 tries)"), std::string::npos) << e.what();
      }
    } else {
      EXPECT_FALSE(always.link->Transact(Request(0, 1)));
    }
    EXPECT_EQ(always.writes.size(), 3u);
    // Three tries, each within a few RT1 times: bounded, whatever the fault.
    EXPECT_LT(always.clock.Elapsed(), 3 * 3 * 41 * kCt);
  }
}

// A reply that starts after the time-out is still the reply: heard while the
// link tries again, it is taken although the second try is not answered.
TEST(SerialTimingTest, LateReplyTakenWhileTryingAgain) {
  Bench b;
  b.Answer([](int attempt) { return attempt == 0 ? Bench::Shape::kLate : Bench::Shape::kSilent; });
  const auto reply = b.link->Transact(Request(0, 1));
  ASSERT_TRUE(reply);
  EXPECT_EQ(hart::Decode(*reply).command, 1);
  EXPECT_EQ(b.writes.size(), 2u);
}

// Command 0's reply raises the preambles sent to what the device asks, never
// below the configured count nor above 20.
TEST(SerialTimingTest, PreamblesFollowCommandZero) {
  struct Case {
    const char* query;
    std::uint8_t asked;  // command 0's fourth data byte
    std::size_t sent_next;
  };
  for (const Case& c : {Case{"preambles=5", 10, 10}, Case{"preambles=7", 5, 7}, Case{"", 30, 20}}) {
    SCOPED_TRACE(c.query);
    Bench b(c.query);
    b.scripted->on_write = [&](const Bytes& request, serial::TimePoint at) {
      auto reply = *b.meter.Transact(request);
      std::size_t at_data = 0;
      while (reply[at_data] == 0xFF) ++at_data;
      at_data += (reply[at_data] & 0x80) != 0 ? 8 : 4;
      if (hart::Decode(request).command == 0) {
        const std::size_t i = at_data + 2 + 3;
        reply.back() ^= static_cast<std::uint8_t>(reply[i] ^ c.asked);
        reply[i] = c.asked;
      }
      b.scripted->Arrive(at + kCt * static_cast<long long>(request.size() + 2), reply, kCt);
    };
    ASSERT_TRUE(b.link->Transact(Request(0, 0)));
    ASSERT_TRUE(b.link->Transact(Request(0, 1)));
    std::size_t preambles = 0;
    while (b.writes.at(1).bytes[preambles] == 0xFF) ++preambles;
    EXPECT_EQ(preambles, c.sent_next);
    EXPECT_EQ(b.link->Preambles(), static_cast<int>(c.sent_next));
  }
}

// RTS keys the modem's carrier: raised the hold time before the first
// character, dropped the hold time after the last one left, and held
// inactive from the start (the kernel raises it on open).
TEST(SerialTimingTest, RtsKeysTheCarrierAroundTheRequest) {
  for (const auto& [query, active] : {std::pair{"rts=on-to-send&rts-hold-ms=5", true},
                                      std::pair{"rts=off-to-send&rts-hold-ms=5", false}}) {
    SCOPED_TRACE(query);
    Bench b(std::string(query) + "&listen-first=off", /*modem_lines=*/true);
    b.Answer([](int) { return Bench::Shape::kGood; });
    ASSERT_TRUE(b.link->Transact(Request(0, 1)));
    ASSERT_EQ(b.scripted->rts.size(), 3u);
    EXPECT_EQ(b.scripted->rts[0].second, !active);  // at open
    EXPECT_EQ(b.scripted->rts[1].second, active);
    EXPECT_EQ(b.scripted->rts[2].second, !active);
    const auto& request = b.writes.at(0);
    EXPECT_EQ(request.at - b.scripted->rts[1].first, 5ms);
    EXPECT_EQ(b.scripted->rts[2].first - request.at,
              kCt * static_cast<long long>(request.bytes.size()) + 5ms);
  }
}

// A reply reporting a communication error (the device heard the request
// damaged) is tried again; on the last try it is the reply, for the master
// to report.
TEST(SerialTimingTest, CommunicationErrorReplyTriedAgain) {
  Bench once;
  once.meter.CommunicationErrorNext(1, 0x40);
  once.Answer([](int) { return Bench::Shape::kGood; });
  auto reply = once.link->Transact(Request(0, 1));
  ASSERT_TRUE(reply);
  EXPECT_EQ(hart::Decode(*reply).response_code, 0);
  EXPECT_EQ(once.writes.size(), 2u);
  Bench always("retries=1");
  for (int i = 0; i < 2; ++i) always.meter.CommunicationErrorNext(1, 0x40);
  always.Answer([](int) { return Bench::Shape::kGood; });
  reply = always.link->Transact(Request(0, 1));
  ASSERT_TRUE(reply);
  EXPECT_EQ(hart::Decode(*reply).response_code, 0xC0);
  EXPECT_EQ(always.writes.size(), 2u);
}

// A request by tag goes to the broadcast address; the device with the tag
// answers from that address or from its own unique address, and either way
// it is the reply.
TEST(SerialTimingTest, ReplyToABroadcastByTag) {
  for (const bool own_address : {false, true}) {
    SCOPED_TRACE(own_address ? "from its own address" : "from the broadcast address");
    Bench b("listen-first=off");
    b.scripted->on_write = [&](const Bytes& request, serial::TimePoint at) {
      auto reply = *b.meter.Transact(request);
      if (own_address) {
        hart::Frame f = hart::Decode(reply);
        f.address = hart::Address::Long(device::SimulatedMeter::kManufacturerId,
                                        device::SimulatedMeter::kDeviceType, 0x00A1B2);
        f.address.primary_master = false;
        reply = hart::Encode(f);
      }
      b.scripted->Arrive(at + kCt * static_cast<long long>(request.size() + 2), reply, kCt);
    };
    hart::Frame by_tag;
    by_tag.address = hart::Address::Long(0, 0, 0);
    by_tag.command = 11;
    hart::PutPackedAscii(by_tag.data, "VANTREL1", 8);
    const auto reply = b.link->Transact(hart::Encode(by_tag));
    ASSERT_TRUE(reply);
    const hart::Frame frame = hart::Decode(*reply);
    EXPECT_EQ(frame.command, 11);
    EXPECT_EQ(frame.data.at(2), device::SimulatedMeter::kDeviceType);
    EXPECT_EQ(b.writes.size(), 1u);
  }
}

}  // namespace
