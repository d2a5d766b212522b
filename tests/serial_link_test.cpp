// The serial link over a pseudo-terminal pair, against the simulated loop in
// this process at full speed: devices at their polling addresses, the master
// bit, echoing modems, burst frames and another master skipped, and each
// fault of the loop ending in its retried success or its named error.
#include <gtest/gtest.h>

#include "serial_support.h"

namespace {

using hart::Bytes;
using serial::LinkFault;
using tvx::testing::PtyLoop;
using tvx::testing::Request;

// Quick bus times: the pty carries characters at once.
constexpr const char* kQuick = "listen-first=off&rt1-chars=5&rt2-chars=1&timeout-ms=300";

serial::LoopServerOptions Fast() {
  serial::LoopServerOptions options;
  options.paced = false;
  return options;
}

TEST(SerialLinkTest, DevicesAnswerAtTheirPollingAddresses) {
  PtyLoop loop(Fast(), 3, 5);
  auto link = loop.Link(kQuick);
  const auto meter = link->Transact(Request(3, 0));
  ASSERT_TRUE(meter);
  const hart::Frame m = hart::Decode(*meter);
  EXPECT_EQ(m.address.polling, 3);
  EXPECT_EQ(m.data.at(1), device::SimulatedMeter::kManufacturerId);
  const auto transmitter = link->Transact(Request(5, 0));
  ASSERT_TRUE(transmitter);
  EXPECT_EQ(hart::Decode(*transmitter).data.at(4), 7);  // HART 7
  EXPECT_FALSE(link->Transact(Request(4, 0)));           // nobody there
}

// The request goes out with the configured master bit, whatever the caller
// put there, and the device answers that master.
TEST(SerialLinkTest, MasterBitOfTheConfiguredMaster) {
  PtyLoop loop(Fast());
  for (const auto& [query, primary] : {std::pair{"&master=primary", true}, std::pair{"&master=secondary", false}}) {
    SCOPED_TRACE(query);
    auto link = loop.Link(std::string(kQuick) + query);
    const auto reply = link->Transact(Request(3, 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(((*reply)[1] & 0x80) != 0, primary);
  }
}

// An echoing modem: the link takes its own frame back (echo) or skips it as a
// request on the bus (without the option); either way the reply is found.
TEST(SerialLinkTest, EchoSuppressed) {
  auto options = Fast();
  options.echo = true;
  PtyLoop loop(options);
  auto with = loop.Link(std::string(kQuick) + "&echo");
  ASSERT_TRUE(with->Transact(Request(3, 1)));
  EXPECT_EQ(with->Counters().echoes, 1);
  EXPECT_EQ(with->Counters().skipped_frames, 0);
  with.reset();
  auto without = loop.Link(kQuick);
  ASSERT_TRUE(without->Transact(Request(3, 1)));
  EXPECT_EQ(without->Counters().skipped_frames, 1);
}

// Each fault the loop can put on a reply: retried to success when it strikes
// every second reply, named after the last try when it strikes every reply.
TEST(SerialLinkTest, LoopFaultsRetriedThenNamed) {
  struct Case {
    const char* name;
    int serial::LoopFaults::*every;
    std::optional<LinkFault> fault;
  };
  const Case cases[] = {
      {"noise", &serial::LoopFaults::noise_every, LinkFault::kChecksum},
      {"lost byte", &serial::LoopFaults::lose_every, LinkFault::kGap},
      {"parity error", &serial::LoopFaults::parity_every, LinkFault::kCharacter},
      {"late answer", &serial::LoopFaults::late_every, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto options = Fast();
      options.faults.late_ms = 450;
      options.faults.*c.every = 2;  // the second reply of the loop
      PtyLoop loop(options);
      auto link = loop.Link(kQuick);
      ASSERT_TRUE(link->Transact(Request(3, 1)));
      ASSERT_TRUE(link->Transact(Request(3, 2)));
      EXPECT_LE(link->Counters().retries, 1);
      if (c.fault) {
        EXPECT_EQ(link->Counters().retries, 1);
      }
    }
    if (!c.fault) continue;
    auto options = Fast();
    options.faults.*c.every = 1;
    PtyLoop loop(options);
    auto link = loop.Link(std::string(kQuick) + "&retries=1");
    try {
      link->Transact(Request(3, 1));
      ADD_FAILURE() << "no error";
    } catch (const serial::SerialError& e) {
      EXPECT_EQ(e.fault(), *c.fault) << e.what();
    }
  }
}

// With a bursting neighbour and a second master on the loop, their frames
// are skipped (and shown to an observer) and every request is answered.
TEST(SerialLinkTest, BurstFramesAndAnotherMasterSkipped) {
  auto options = Fast();
  options.burst_ms = 100;
  options.second_master_ms = 150;
  options.second_master_polling = 5;
  PtyLoop loop(options, 3, 5, /*burst_command=*/3);
  auto link = loop.Link("rt2-chars=1&timeout-ms=150&rt1-chars=20");
  int bursts = 0;
  int other_master = 0;
  link->SetObserver([&](const serial::SeenFrame& f) {
    bursts += f.kind == serial::FrameKind::kBurst;
    other_master += f.kind != serial::FrameKind::kBurst && f.primary_master;
  });
  for (int i = 0; i < 12; ++i) {
    const auto reply = link->Transact(Request(5, 1));
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(hart::Decode(*reply).address.polling, 5);
  }
  EXPECT_GT(bursts, 0);
  EXPECT_GT(other_master, 0);
}

TEST(SerialLinkTest, PortFaultsNamed) {
  serial::SteadyClock clock;
  try {
    serial::OpenTty("/nonexistent/tty", 1200, clock);
    ADD_FAILURE();
  } catch (const serial::PortError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot open /nonexistent/tty"), std::string::npos);
  }
  try {
    serial::OpenTty("/dev/null", 1200, clock);
    ADD_FAILURE();
  } catch (const serial::PortError& e) {
    EXPECT_NE(std::string(e.what()).find("/dev/null is not a serial port"), std::string::npos) << e.what();
  }
  // RTS keying needs modem lines; a pty has none.
  PtyLoop loop(Fast());
  EXPECT_THROW(loop.Link("rts=on-to-send"), serial::PortError);
}

// One host at a time on a port (also for root, whom TIOCEXCL does not stop),
// and the port free again once that host let go of it.
TEST(SerialLinkTest, PortHeldExclusivelyAndReleased) {
  PtyLoop loop(Fast());
  serial::SteadyClock clock;
  auto first = serial::OpenTty(loop.path(), 1200, clock);
  try {
    serial::OpenTty(loop.path(), 1200, clock);
    ADD_FAILURE() << "opened twice";
  } catch (const serial::PortError& e) {
    EXPECT_NE(std::string(e.what()).find("is in use by another program"), std::string::npos) << e.what();
  }
  first.reset();
  auto link = loop.Link(kQuick);
  EXPECT_TRUE(link->Transact(Request(3, 1)));
}

}  // namespace
