// The server shared between addresses: a peer at 127.0.0.2 (or .3) stands for
// another host that takes connections and sessions and holds them silent; the
// test's own client at 127.0.0.1 must still be served.
#include "hartip_support.h"

namespace {

using namespace hartip_test;

using Held = std::vector<std::unique_ptr<Raw>>;

// A session opened from 127.0.0.1 answers command 0.
bool Served127(Served& s, bool udp = false) {
  hartip::Client client(s.Url(udp));
  return client.Transact(Pdu(0)).has_value();
}

TEST(HartIpServerFairness, OneAddressCannotTakeEveryConnection) {
  Served s;  // 32 connections, 8 for one address
  Held flood;
  for (int i = 0; i < 40; ++i) flood.push_back(std::make_unique<Raw>(false, s.server->Port(), "127.0.0.2"));
  ASSERT_TRUE(Eventually([&] {
    return s.Count("connection refused, 127.0.0.2 holds 8, as many as one source may") == 1 &&
           s.server->Connections() == 8;
  })) << s.All();
  EXPECT_TRUE(Served127(s));
  EXPECT_EQ(s.Count("connection refused"), 1) << "logged once per address\n" << s.All();
}

TEST(HartIpServerFairness, AFullTableGivesRoomFromTheAddressHoldingMost) {
  hartip::ServerOptions o;
  o.max_connections = 6;
  o.max_connections_per_source = 4;
  Served s(o);
  Held two;
  Held three;
  for (int i = 0; i < 4; ++i) two.push_back(std::make_unique<Raw>(false, s.server->Port(), "127.0.0.2"));
  for (int i = 0; i < 2; ++i) three.push_back(std::make_unique<Raw>(false, s.server->Port(), "127.0.0.3"));
  ASSERT_TRUE(Eventually([&] { return s.server->Connections() == 6; }));
  // 127.0.0.2's oldest connection without a session makes room.
  EXPECT_TRUE(Served127(s));
  EXPECT_TRUE(ClosedByServer(*two.front())) << s.All();
  EXPECT_EQ(s.Count(two.front()->Peer() + ": connection without a session closed to make room for 127.0.0.1"), 1)
      << s.All();
  // Full again with a session from here: 127.0.0.2 holds 3, only one more
  // than 127.0.0.3, so it keeps them and 127.0.0.3 gets no room; no session
  // is given up for a connection either.
  ASSERT_TRUE(Eventually([&] { return s.server->Connections() == 5; }));
  Held opened;
  opened.push_back(std::make_unique<Raw>(false, s.server->Port()));
  ASSERT_EQ(OpenSession(*opened.back()).header.status, hartip::status::kSuccess);
  Raw more(false, s.server->Port(), "127.0.0.3");
  EXPECT_TRUE(ClosedByServer(more));
  EXPECT_EQ(s.Count("tcp:127.0.0.3: connection refused, all 6 connections in use"), 1) << s.All();
  EXPECT_EQ(s.server->Sessions(), 1);
}

// Sessions held silent by another address, over TCP, UDP or both, with the
// longest timer: clients from here still get theirs, over either transport.
TEST(HartIpServerFairness, OneAddressCannotTakeEverySession) {
  struct Case {
    int tcp;
    int udp;
  };
  for (const Case c : {Case{2, 0}, Case{0, 2}, Case{1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.tcp << " TCP and " << c.udp << " UDP sessions");
    Served s;  // 4 sessions, 2 for one address
    Held other;
    for (int i = 0; i < c.tcp + c.udp; ++i) {
      other.push_back(std::make_unique<Raw>(i >= c.tcp, s.server->Port(), "127.0.0.2"));
      ASSERT_EQ(OpenSession(*other.back(), 300000).header.status, hartip::status::kSuccess) << i;
    }
    for (const bool udp : {false, true}) {
      Raw third(udp, s.server->Port(), "127.0.0.2");
      EXPECT_EQ(OpenSession(third, 300000).header.status, hartip::status::kAllSessionsInUse);
    }
    EXPECT_EQ(s.Count("127.0.0.2 holds 2, as many as one source may"), 1) << s.All();
    hartip::Client tcp(s.Url(false));
    hartip::Client udp(s.Url(true));
    EXPECT_TRUE(tcp.Transact(Pdu(0)).has_value());
    EXPECT_TRUE(udp.Transact(Pdu(0)).has_value());
  }
}

TEST(HartIpServerFairness, ANewAddressTakesThePlaceOfTheSessionIdleLongest) {
  hartip::ServerOptions o;
  o.max_sessions = 3;
  o.max_sessions_per_source = 2;
  o.tcp = true;
  o.udp = false;
  Served s(o);  // reclaim after 30 s idle
  Raw a(false, s.server->Port(), "127.0.0.2");
  ASSERT_EQ(OpenSession(a, 300000).header.status, hartip::status::kSuccess);
  s.clock.Advance(1000ms);
  Raw b(false, s.server->Port(), "127.0.0.3");
  Raw c(false, s.server->Port(), "127.0.0.3");
  ASSERT_EQ(OpenSession(b, 300000).header.status, hartip::status::kSuccess);
  ASSERT_EQ(OpenSession(c, 300000).header.status, hartip::status::kSuccess);
  // Not idle long enough yet.
  s.clock.Advance(28000ms);
  EXPECT_THROW(Served127(s), hartip::HartIpError);
  s.clock.Advance(2000ms);  // a: 31 s, b and c: 30 s
  // An address that holds a session does not push others out.
  Raw d(false, s.server->Port(), "127.0.0.3");
  EXPECT_EQ(OpenSession(d, 300000).header.status, hartip::status::kAllSessionsInUse);
  // A new one does, taking the place of the session idle longest.
  EXPECT_TRUE(Served127(s));
  EXPECT_TRUE(ClosedByServer(a));
  EXPECT_EQ(s.Count(a.Peer() + ": session closed after 31000 ms without a message, to make room for tcp:127.0.0.1"), 1)
      << s.All();
  const Bytes keep_alive = hartip::Encode(MessageType::kRequest, MessageId::kKeepAlive, 2, 0);
  EXPECT_EQ(b.Exchange(keep_alive).header.type, MessageType::kResponse);
}

}  // namespace
