// The server against peers that hold on to it: connections that never open a
// session or never finish a message, more connections than it takes, a peer
// that never reads its replies, and datagrams that take every session.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "hartip_support.h"

namespace {

using namespace hartip_test;

TEST(HartIpServerLimits, AConnectionWithoutASessionIsClosedAfterTheInitiateTimeout) {
  hartip::ServerOptions o;
  o.initiate_timeout = 3000ms;
  Served s(o);
  Raw idle(false, s.server->Port());
  Raw opened(false, s.server->Port());
  ASSERT_EQ(OpenSession(opened).header.status, 0);
  ASSERT_TRUE(Eventually([&] { return s.server->Connections() == 2; }));
  s.clock.Advance(2900ms);  // not yet
  EXPECT_FALSE(Eventually([&] { return s.server->Connections() < 2; }, 100ms));
  s.clock.Advance(200ms);
  EXPECT_TRUE(ClosedByServer(idle));
  // Counted per peer: another test's client may reach this port too.
  EXPECT_EQ(s.Logged(idle.Peer()), 1) << s.All();
  EXPECT_EQ(s.Count(idle.Peer() + ": no session initiated within 3000 ms"), 1) << s.All();
  // The one with a session stays.
  EXPECT_EQ(s.Logged(opened.Peer()), 0) << s.All();
  EXPECT_EQ(opened.Exchange(hartip::Encode(MessageType::kRequest, MessageId::kKeepAlive, 2))
                .header.status,
            0);
}

TEST(HartIpServerLimits, AMessageThatDoesNotCompleteIsClosedAfterTheReadTimeout) {
  const Bytes keep_alive = hartip::Encode(MessageType::kRequest, MessageId::kKeepAlive, 2);
  Bytes promised = hartip::Encode(MessageType::kRequest, MessageId::kTokenPassingPdu, 2, 0, Pdu(0));
  const std::size_t whole = promised.size();
  promised.resize(whole - 3);  // the byte count says three more
  struct Case {
    std::string name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"half a header", Bytes(keep_alive.begin(), keep_alive.begin() + 4)},
      {"a byte count beyond what came", promised},
  };
  hartip::ServerOptions o;
  o.read_timeout = 2000ms;
  o.initiate_timeout = 3600000ms;
  Served s(o);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = s.Count("message incomplete after 2000 ms");
    Raw raw(false, s.server->Port());
    ASSERT_EQ(OpenSession(raw).header.status, 0);
    raw.Send(c.bytes);
    // The server notes when the partial message came in its own time, which
    // the test cannot see: move time on in steps until the connection goes,
    // and check that it did not go before the read timeout had passed.
    std::chrono::milliseconds moved{0};
    bool closed = false;
    for (int step = 0; step < 100 && !closed; ++step) {
      s.clock.Advance(250ms);
      moved += 250ms;
      closed = Eventually([&] { return s.Count("message incomplete") > before; }, 50ms);
    }
    ASSERT_TRUE(closed);
    EXPECT_GT(moved, 2000ms);
    EXPECT_TRUE(ClosedByServer(raw));
    EXPECT_EQ(s.Count("message incomplete after 2000 ms"), before + 1);
  }
  // A message that does complete, slowly in server time, is served.
  Raw slow(false, s.server->Port());
  ASSERT_EQ(OpenSession(slow).header.status, 0);
  slow.Send(Bytes(keep_alive.begin(), keep_alive.begin() + 4));
  EXPECT_FALSE(slow.Receive(100ms));
  s.clock.Advance(1500ms);
  const Message done = slow.Exchange(Bytes(keep_alive.begin() + 4, keep_alive.end()));
  EXPECT_EQ(done.header.id, MessageId::kKeepAlive);
}

TEST(HartIpServerLimits, ConnectionsAreCappedApartFromSessions) {
  hartip::ServerOptions o;
  o.max_connections = 3;
  o.max_sessions = 8;
  Served s(o);
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<Raw>(false, s.server->Port()));
  ASSERT_TRUE(Eventually([&] { return s.server->Connections() == 3; }));
  for (int i = 0; i < 4; ++i) {
    Raw extra(false, s.server->Port());
    EXPECT_TRUE(ClosedByServer(extra)) << i;
  }
  EXPECT_EQ(s.Count("connection refused, all 3 connections in use"), 1) << "logged once";
  EXPECT_EQ(s.server->Connections(), 3);
  held.pop_back();
  ASSERT_TRUE(Eventually([&] { return s.server->Connections() == 2; }));
  hartip::Client client(s.Url(false));
  EXPECT_TRUE(client.Transact(Pdu(0)).has_value());
}

TEST(HartIpServerLimits, APeerThatDoesNotReadItsRepliesIsDropped) {
  hartip::ServerOptions o;
  o.max_reply_queue = 4096;
  Served s(o);
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.open(asio::ip::tcp::v4());
  socket.set_option(asio::socket_base::receive_buffer_size(1024));
  socket.connect({asio::ip::make_address("127.0.0.1"), s.server->Port()});
  Bytes batch =
      hartip::Encode(MessageType::kRequest, MessageId::kSessionInitiate, 1, 0, InitiateBody());
  for (int i = 0; i < 500; ++i) {
    const Bytes pdu = hartip::Encode(MessageType::kRequest, MessageId::kTokenPassingPdu,
                                     static_cast<std::uint16_t>(i), 0, Pdu(0));
    batch.insert(batch.end(), pdu.begin(), pdu.end());
  }
  // Requests, never a read, until the server gives up on this peer (a
  // bounded number of them: far more replies than any socket buffers hold).
  asio::error_code ec;
  for (int i = 0; i < 4000 && !ec && s.Count("does not read its replies") == 0; ++i) {
    asio::write(socket, asio::buffer(batch), ec);
  }
  EXPECT_TRUE(Eventually([&] { return s.Count("does not read its replies") == 1; }));
  EXPECT_TRUE(Eventually([&] { return s.server->Connections() == 0; }));
  hartip::Client client(s.Url(false));
  EXPECT_TRUE(client.Transact(Pdu(0)).has_value());
}

// Datagrams from many ports take sessions; the last one is kept for TCP, and
// each refused source is logged once.
TEST(HartIpServerLimits, UdpCannotTakeTheSessionKeptForTcp) {
  hartip::ServerOptions o;
  o.max_sessions = 3;
  o.max_sessions_per_source = 3;  // every datagram comes from this test's address
  Served s(o);
  std::vector<std::unique_ptr<Raw>> udp;
  for (int i = 0; i < 5; ++i) {
    udp.push_back(std::make_unique<Raw>(true, s.server->Port()));
    const Message m = OpenSession(*udp.back());
    EXPECT_EQ(m.header.status, i < 2 ? hartip::status::kSuccess : hartip::status::kAllSessionsInUse)
        << i;
  }
  EXPECT_EQ(s.Count("session refused"), 1) << "one source, logged once";
  hartip::Client tcp(s.Url(false));
  EXPECT_TRUE(tcp.Transact(Pdu(0)).has_value());
  EXPECT_EQ(s.server->Sessions(), 3);
  // Full now: neither transport gets one.
  for (bool over_udp : {false, true}) {
    try {
      hartip::Client extra(s.Url(over_udp));
      ADD_FAILURE() << "a fourth session opened";
    } catch (const hartip::HartIpError& e) {
      EXPECT_EQ(e.error(), hartip::Error::kSessionRefused) << e.what();
    }
  }
}

// The process runs out of file descriptors while peers keep connecting: the
// server pauses accepting (logged once) and serves again once descriptors are
// free, instead of failing the accept over and over.
TEST(HartIpServerLimits, RunningOutOfDescriptorsPausesAccepting) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks (UBSan's type checks) need descriptors and
  // report false errors in a process that has none left.
  GTEST_SKIP() << "not under the sanitizers: they need descriptors of their own";
#endif
  Served s;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  int open_now = 0;
  for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++open_now;
  }
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(open_now + 8);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  // Plain sockets: nothing here may need a descriptor of its own (or throw)
  // while there are none. Each connection costs this process two (ours and
  // the one the server accepts); when ours cannot open, one of ours is given
  // back, so that the next connection is the one the server cannot accept.
  std::vector<int> held;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(s.server->Port());
  for (int i = 0; i < 40 && s.Count("accepting failed") == 0; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
      if (!held.empty()) {
        ::close(held.front());
        held.erase(held.begin());
      }
      continue;
    }
    held.push_back(fd);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  const bool failed = Eventually([&] { return s.Count("accepting failed") > 0; });
  setrlimit(RLIMIT_NOFILE, &saved);
  for (const int fd : held) ::close(fd);
  EXPECT_TRUE(failed);
  hartip::Client client(s.Url(false));
  EXPECT_TRUE(client.Transact(Pdu(0)).has_value());
  EXPECT_EQ(s.Count("accepting failed"), 1) << "logged once";
}

}  // namespace
