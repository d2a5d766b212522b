// HART-IP version 2 over UDP in DTLS 1.2 with pre-shared keys: client and
// server against each other, each against OpenSSL's own s_client/s_server as
// an independent peer, and hostile peers (wrong keys, ClientHellos without a
// cookie from many ports, stalled handshakes) refused while a legitimate
// client is served alongside.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>

#include "hartip/dtls.h"
#include "tls_support.h"

namespace hartip_test {
namespace {

using Udp = asio::ip::udp;

const asio::ip::address kLoopback = asio::ip::make_address("127.0.0.1");

Bytes Versioned(Bytes m) {
  m[0] = hartip::kSecureVersion;
  return m;
}

Bytes SecureInitiate() {
  return Versioned(
      hartip::Encode(MessageType::kRequest, MessageId::kSessionInitiate, 1, 0, InitiateBody()));
}

// The next datagram on `socket` within `wait` (`from` gets its sender).
std::optional<Bytes> ReceiveWithin(Udp::socket& socket, std::chrono::milliseconds wait,
                                   Udp::endpoint* from = nullptr) {
  pollfd p{socket.native_handle(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
  std::array<std::uint8_t, 4096> buffer{};
  Udp::endpoint sender;
  asio::error_code ec;
  const std::size_t n = socket.receive_from(asio::buffer(buffer), sender, 0, ec);
  if (ec) return std::nullopt;
  if (from) *from = sender;
  return Bytes(buffer.begin(), buffer.begin() + static_cast<long>(n));
}

// Relays datagrams between whoever writes to its port and `target` (from a
// socket of its own), after `clear` ran the part of the session in the
// clear: OpenSSL's tools speak DTLS from the first datagram. Every datagram
// relayed is kept, to look at what went over the wire.
class UdpRelay {
 public:
  // (the socket facing the peer, the peer once known, the socket facing the target)
  using Clear = std::function<void(Udp::socket&, Udp::endpoint&, Udp::socket&)>;
  UdpRelay(std::uint16_t target, Clear clear)
      : near_(io_, {kLoopback, 0}), far_(io_, {kLoopback, 0}) {
    far_.connect({kLoopback, target});
    thread_ = std::thread([this, clear] {
      try {
        Udp::endpoint peer;
        clear(near_, peer, far_);
        // Both ways until the test ends or a minute passes.
        for (int i = 0; i < 600 && !stop_; ++i) {
          pollfd fds[2] = {{near_.native_handle(), POLLIN, 0}, {far_.native_handle(), POLLIN, 0}};
          if (::poll(fds, 2, 100) <= 0) continue;
          if ((fds[0].revents & POLLIN) != 0) {
            auto bytes = ReceiveWithin(near_, 0ms, &peer);
            if (bytes) {
              Keep(true, *bytes);
              far_.send(asio::buffer(*bytes));
            }
          }
          if ((fds[1].revents & POLLIN) != 0) {
            auto bytes = ReceiveWithin(far_, 0ms);
            if (bytes && peer.port() != 0) {
              Keep(false, *bytes);
              near_.send_to(asio::buffer(*bytes), peer);
            }
          }
        }
      } catch (const std::exception&) {
        // a side went away: the relay ends
      }
    });
  }
  ~UdpRelay() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t Port() const { return near_.local_endpoint().port(); }
  // (toward the target, bytes) of each datagram relayed after the clear part.
  std::vector<std::pair<bool, Bytes>> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void Keep(bool toward_target, const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    seen_.emplace_back(toward_target, bytes);
  }
  asio::io_context io_;
  Udp::socket near_;
  Udp::socket far_;
  std::mutex mutex_;
  std::vector<std::pair<bool, Bytes>> seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Whether a UDP socket is bound to the loopback port (the kernel's table).
bool BoundUdp(std::uint16_t port) {
  std::ifstream table("/proc/net/udp");
  const std::string local = fmt::format("0100007F:{:04X}", port);
  std::string line;
  for (int i = 0; i < 100000 && std::getline(table, line); ++i) {
    std::istringstream fields(line);
    std::string slot, address;
    fields >> slot >> address;
    if (address == local) return true;
  }
  return false;
}

std::uint16_t FreeUdpPort() {
  asio::io_context io;
  Udp::socket s(io, {kLoopback, 0});
  return s.local_endpoint().port();
}

// Whether `bytes` holds `part` anywhere.
bool Holds(const Bytes& bytes, const Bytes& part) {
  return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// --- client and server --------------------------------------------------------

TEST(HartIpDtls, ClientReadsAVariableThroughDtls) {
  Served served(Provisioned());
  // Between the two: what goes over the wire.
  UdpRelay relay(served.server->Port(), [](Udp::socket&, Udp::endpoint&, Udp::socket&) {});
  std::vector<std::pair<bool, Bytes>> observed;
  auto options = Secure();
  options.observe = [&](bool to_server, std::span<const std::uint8_t> m) {
    observed.emplace_back(to_server, Bytes(m.begin(), m.end()));
  };
  const Bytes request = Pdu(1);  // the primary variable
  {
    hartip::Client client("hartip://127.0.0.1:" + std::to_string(relay.Port()) + "?udp", options);
    const auto reply = client.Transact(request);
    ASSERT_TRUE(reply.has_value()) << served.All();
    EXPECT_EQ(*reply, Direct(served, request));
    EXPECT_EQ(served.Count("DTLS established (PSK-AES128-GCM-SHA256)"), 1) << served.All();
    EXPECT_EQ(served.server->DtlsPeers(), 1);
    // The audit log tells the session from one of version 1 in the clear.
    const auto log = client.ReadAuditLog(0, 1);
    ASSERT_TRUE(log.has_value());
    ASSERT_EQ(log->records.size(), 1U);
    EXPECT_EQ(log->records[0].status & hartip::audit::kInsecure, 0);
  }
  // Closed: the session and its DTLS are gone on the server.
  EXPECT_TRUE(served.SessionsBecome(0)) << served.All();
  EXPECT_TRUE(Eventually([&] { return served.server->DtlsPeers() == 0; }));
  // The observer saw the messages before encryption, in version 2.
  ASSERT_GE(observed.size(), 4U);
  EXPECT_EQ(hartip::Decode(observed[2].second, hartip::kSecureVersion).body, Stripped(request));
  // On the wire: the initiate and its answer in the clear, then DTLS records
  // only, none of which shows the request's bytes; at the end each side's
  // close-notify (an alert, content type 21).
  const auto alert_from = [&](bool client) {
    const auto seen = relay.Seen();
    return std::any_of(seen.begin(), seen.end(),
                       [&](const auto& d) { return d.first == client && d.second[0] == 21; });
  };
  EXPECT_TRUE(Eventually([&] { return alert_from(true); })) << "no close-notify from the client";
  EXPECT_TRUE(Eventually([&] { return alert_from(false); })) << "no close-notify from the server";
  const auto seen = relay.Seen();
  ASSERT_GE(seen.size(), 8U);
  EXPECT_EQ(hartip::PeekHeader(seen[0].second).id,
            static_cast<std::uint8_t>(MessageId::kSessionInitiate));
  EXPECT_EQ(hartip::PeekHeader(seen[1].second).version, hartip::kSecureVersion);
  for (std::size_t i = 2; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(hartip::DatagramListener::LooksLikeDtls(seen[i].second));
    EXPECT_FALSE(Holds(seen[i].second, Stripped(request)));
  }
}

// --- against OpenSSL's own peers ----------------------------------------------

// s_client -dtls1_2, after the initiate in the clear from the same port, with
// each suite the server takes: a variable read through it is the meter's own
// answer.
TEST(HartIpDtls, OpensslClientReadsFromTheServer) {
  if (!HaveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  for (const std::string suite :
       {"PSK-AES128-GCM-SHA256", "PSK-AES128-CBC-SHA256", "PSK-AES128-CCM"}) {
    SCOPED_TRACE(suite);
    Served served(Provisioned());
    UdpRelay relay(served.server->Port(), [](Udp::socket&, Udp::endpoint&, Udp::socket& server) {
      server.send(asio::buffer(SecureInitiate()));
      const auto reply = ReceiveWithin(server, 20000ms);
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(hartip::Decode(*reply, hartip::kSecureVersion).header.status, 0);
    });
    Openssl client({"s_client", "-dtls1_2", "-connect", "127.0.0.1:" + std::to_string(relay.Port()),
                    "-cipher", suite, "-psk_identity", Key().identity, "-psk", Hex(Key().key),
                    "-quiet"});
    client.Write(Versioned(
        hartip::Encode(MessageType::kRequest, MessageId::kTokenPassingPdu, 2, 0, Pdu(1))));
    const auto reply = client.Message();
    ASSERT_TRUE(reply.has_value()) << served.All();
    const Message m = hartip::Decode(*reply, hartip::kSecureVersion);
    EXPECT_EQ(m.header.sequence, 2);
    EXPECT_EQ(m.body, Direct(served, Pdu(1)));
    EXPECT_EQ(served.Count("DTLS established (" + suite + ")"), 1) << served.All();
  }
}

// The client against s_server -dtls1_2: the initiate answered in the clear,
// then a request through s_server answered with what a meter says.
TEST(HartIpDtls, ClientTalksToOpensslServer) {
  if (!HaveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  const std::uint16_t port = FreeUdpPort();
  Openssl server({"s_server", "-dtls1_2", "-accept", "127.0.0.1:" + std::to_string(port), "-nocert",
                  "-psk_identity", Key().identity, "-psk", Hex(Key().key), "-naccept", "1",
                  "-quiet"});
  ASSERT_TRUE(Eventually([&] { return BoundUdp(port); })) << "s_server did not start";
  UdpRelay relay(port, [](Udp::socket& client, Udp::endpoint& peer, Udp::socket&) {
    const auto bytes = ReceiveWithin(client, 20000ms, &peer);
    ASSERT_TRUE(bytes.has_value());
    const Message initiate = hartip::Decode(*bytes, hartip::kSecureVersion);
    client.send_to(
        asio::buffer(Versioned(hartip::Encode(MessageType::kResponse, MessageId::kSessionInitiate,
                                              initiate.header.sequence, 0, initiate.body))),
        peer);
  });
  hartip::Client client("hartip://127.0.0.1:" + std::to_string(relay.Port()) + "?udp", Secure());
  auto asked = std::async(std::launch::async, [&] { return client.Transact(Pdu(1)); });
  const auto request = server.Message();
  ASSERT_TRUE(request.has_value());
  const Message m = hartip::Decode(*request, hartip::kSecureVersion);
  ASSERT_EQ(m.header.id, MessageId::kTokenPassingPdu);
  EXPECT_EQ(m.body, Stripped(Pdu(1)));
  device::SimulatedMeter meter;
  const Bytes answer = Stripped(*meter.Transact(m.body));
  server.Write(Versioned(hartip::Encode(MessageType::kResponse, MessageId::kTokenPassingPdu,
                                        m.header.sequence, 0, answer)));
  const auto reply = asked.get();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, answer);
}

// --- hostile peers ----------------------------------------------------------------

// A DTLS client driven by hand over a raw socket, to stop where a test wants.
class HandDriven {
 public:
  explicit HandDriven(Served& served) : raw_(true, served.server->Port()), channel_(Key()) {}
  Raw& raw() { return raw_; }
  // The initiate in the clear and its answer.
  void Initiate() {
    raw_.Send(SecureInitiate());
    const auto reply = raw_.Receive(20000ms);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(hartip::Decode(*reply, hartip::kSecureVersion).header.status, 0);
  }
  // The ClientHello without a cookie.
  Bytes Hello() {
    channel_.Start();
    hello_ = channel_.Output();
    return hello_;
  }
  // The answer to the ClientHello (a HelloVerifyRequest) taken in: the
  // ClientHello with the cookie.
  Bytes WithCookie(const Bytes& verify_request) {
    std::vector<Bytes> none;
    channel_.Receive(verify_request, none);
    return channel_.Output();
  }

 private:
  Raw raw_;
  hartip::DatagramChannel channel_;
  Bytes hello_;
};

// Whether `datagram` is a HelloVerifyRequest (a handshake record whose
// message is of type 3).
bool IsHelloVerifyRequest(const std::optional<Bytes>& datagram) {
  return datagram && datagram->size() > 13 && (*datagram)[0] == 22 && (*datagram)[13] == 3;
}

// Each hostile peer is refused (its session gone, no DTLS end left) while a
// legitimate client opened before it goes on being served.
TEST(HartIpDtls, HostilePeersRefusedLegitimateClientServed) {
  struct Case {
    std::string name;
    std::function<void(Served&)> attack;  // returns once the server refused it
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"wrong identity",
       [](Served& served) {
         try {
           hartip::Client client(served.Url(true), Secure(Key("someone-else")));
           ADD_FAILURE() << "a session with the wrong identity";
         } catch (const hartip::HartIpError& e) {
           EXPECT_EQ(e.error(), hartip::Error::kSessionRefused) << e.what();
         }
       },
       "DTLS handshake failed"},
      {"wrong key",
       [](Served& served) {
         // The server cannot read the client's Finished and drops it: the
         // handshake never ends, each side gives up at its own time.
         ManualClock client_clock;
         auto options = Secure(Key("ddhost-test-client", 0x33));
         options.now = client_clock.Function();
         auto attempt = std::async(std::launch::async, [&] {
           try {
             hartip::Client client(served.Url(true), options);
             return std::string("a session with the wrong key");
           } catch (const hartip::HartIpError& e) {
             return std::string(e.what());
           }
         });
         EXPECT_TRUE(Eventually([&] { return served.server->DtlsPeers() == 2; }));
         served.clock.Advance(served.options.handshake_timeout + 1ms);
         EXPECT_TRUE(Eventually([&] { return served.server->DtlsPeers() == 1; }));
         client_clock.Advance(options.timeout + 1ms);
         EXPECT_NE(attempt.get().find("DTLS handshake not done"), std::string::npos);
         EXPECT_EQ(served.Count("DTLS established"), 1) << served.All();
       },
       "DTLS handshake not done within 3000 ms"},
      {"ClientHellos without a cookie from many ports",
       [](Served& served) {
         HandDriven probe(served);
         const Bytes hello = probe.Hello();
         // From ports without a session: dropped, nothing kept.
         std::vector<std::unique_ptr<Raw>> spoofed;
         for (int i = 0; i < 64; ++i) {
           spoofed.push_back(std::make_unique<Raw>(true, served.server->Port()));
           spoofed.back()->Send(hello);
         }
         // From a port with a session: answered with a HelloVerifyRequest
         // each time, nothing kept either.
         probe.Initiate();
         for (int i = 0; i < 16; ++i) {
           probe.raw().Send(hello);
           EXPECT_TRUE(IsHelloVerifyRequest(probe.raw().Receive(20000ms))) << i;
         }
         EXPECT_EQ(served.server->DtlsPeers(), 1);
         for (auto& s : spoofed) EXPECT_FALSE(s->Receive(0ms).has_value());
         // Its handshake never done, the session ends in its time.
         served.clock.Advance(served.options.handshake_timeout + 1ms);
       },
       "DTLS handshake without a session dropped"},
      {"HART-IP in the clear after the initiate",
       [](Served& served) {
         Raw raw(true, served.server->Port());
         raw.Send(SecureInitiate());
         ASSERT_TRUE(raw.Receive(20000ms).has_value());
         raw.Send(Versioned(
             hartip::Encode(MessageType::kRequest, MessageId::kTokenPassingPdu, 2, 0, Pdu(1))));
         EXPECT_TRUE(
             Eventually([&] { return served.Count("datagram in the clear dropped") == 1; }));
         EXPECT_FALSE(raw.Receive(0ms).has_value()) << "answered in the clear";
         served.clock.Advance(served.options.handshake_timeout + 1ms);
       },
       "DTLS handshake not done within 3000 ms"},
      {"stalled handshake after the cookie",
       [](Served& served) {
         HandDriven stalled(served);
         stalled.Initiate();
         stalled.raw().Send(stalled.Hello());
         const auto verify = stalled.raw().Receive(20000ms);
         ASSERT_TRUE(IsHelloVerifyRequest(verify));
         stalled.raw().Send(stalled.WithCookie(*verify));
         ASSERT_TRUE(stalled.raw().Receive(20000ms).has_value()) << "no ServerHello";
         EXPECT_EQ(served.server->DtlsPeers(), 2);
         served.clock.Advance(served.options.handshake_timeout + 1ms);
         EXPECT_TRUE(Eventually([&] { return served.server->DtlsPeers() == 1; }));
       },
       "DTLS handshake not done within 3000 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Served served(Provisioned());
    hartip::Client legitimate(served.Url(true), Secure());
    ASSERT_TRUE(legitimate.Transact(Pdu(0)).has_value());
    c.attack(served);
    EXPECT_TRUE(served.SessionsBecome(1)) << served.All();
    EXPECT_EQ(served.server->DtlsPeers(), 1);
    EXPECT_TRUE(Eventually([&] { return served.Count(c.logged) == 1; })) << served.All();
    const auto reply = legitimate.Transact(Pdu(1));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, Direct(served, Pdu(1)));
    // The attempt is in the audit log as a bad initiate; the legitimate
    // session is not.
    const auto audit = legitimate.ReadAuditLog(0, 17);
    ASSERT_TRUE(audit.has_value());
    ASSERT_EQ(audit->records.size(), 2U);
    EXPECT_EQ(audit->records[0].status & hartip::audit::kBadInitiate, 0);
    EXPECT_NE(audit->records[1].status & hartip::audit::kBadInitiate, 0);
  }
}

}  // namespace
}  // namespace hartip_test
