// HART-IP version 2 in TLS with pre-shared keys: the key file, client and
// server against each other, each against OpenSSL's own s_client/s_server as
// an independent peer, and hostile peers refused while a legitimate client is
// served alongside.
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>

#include "child_process.h"
#include "hartip/tls.h"
#include "tls_support.h"

namespace hartip_test {
namespace {

// --- the key file -----------------------------------------------------------

TEST(HartIpTlsKeyFile, LoadsIdentityAndKey) {
  TempDir dir;
  const Psk want = Key("plant-7");
  const auto file =
      dir.Write("good", "# the plant's key\nidentity plant-7\n\nkey " + Hex(want.key) + "\n", 0600);
  const Psk got = hartip::LoadPskFile(file);
  EXPECT_EQ(got.identity, want.identity);
  EXPECT_EQ(got.key, want.key);
}

TEST(HartIpTlsKeyFile, RefusesWithTheFileAndWhatIsWrong) {
  const std::string key = Hex(Key().key);
  struct Case {
    std::string name;
    std::string text;
    mode_t mode;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"group-readable", "identity a\nkey " + key + "\n", 0640, "mode 0640"},
      {"world-readable", "identity a\nkey " + key + "\n", 0604, "mode 0604"},
      {"group-writable", "identity a\nkey " + key + "\n", 0620, "mode 0620"},
      {"no-key", "identity a\n", 0600, "no key line"},
      {"no-identity", "key " + key + "\n", 0600, "no identity line"},
      {"odd-digits", "identity a\nkey " + key + "0\n", 0600, "line 2: key is not an even number"},
      {"not-hex", "identity a\nkey " + key.substr(0, 30) + "zz\n", 0600,
       "line 2: key has a character"},
      {"short-key", "identity a\nkey 00112233\n", 0600, "line 2: key of 4 bytes"},
      {"unknown-entry", "identity a\npassword x\n", 0600, "line 2: unknown entry 'password'"},
      {"two-keys", "identity a\nkey " + key + "\nkey " + key + "\n", 0600, "line 3: a second key"},
      {"two-values", "identity a b\n", 0600, "line 1: identity takes one value"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.Write(c.name, c.text, c.mode);
    try {
      hartip::LoadPskFile(file);
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("key file " + file), std::string::npos) << what;
      EXPECT_NE(what.find(c.why), std::string::npos) << what;
      EXPECT_EQ(what.find(key.substr(0, 8)), std::string::npos) << "the key shows: " << what;
    }
  }
  EXPECT_THROW(hartip::LoadPskFile(dir.Write("missing", "", 0600) + ".none"), std::runtime_error);
}

// --- client and server --------------------------------------------------------

TEST(HartIpTls, ClientReadsAVariableThroughTls) {
  Served served(Provisioned());
  // What a capture sees: the messages as they were before encryption.
  std::vector<std::pair<bool, Bytes>> seen;
  auto options = Secure();
  options.observe = [&](bool to_server, std::span<const std::uint8_t> m) {
    seen.emplace_back(to_server, Bytes(m.begin(), m.end()));
  };
  hartip::Client client(served.Url(false), options);
  const Bytes request = Pdu(1);  // the primary variable
  const auto reply = client.Transact(request);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, Direct(served, request));
  ASSERT_EQ(seen.size(), 4U);  // the initiate and its answer, the request and its answer
  for (const auto& [to_server, m] : seen) {
    const Message decoded = hartip::Decode(m, hartip::kSecureVersion);
    EXPECT_EQ(decoded.header.type, to_server ? MessageType::kRequest : MessageType::kResponse);
  }
  EXPECT_EQ(hartip::Decode(seen[2].second, hartip::kSecureVersion).body, Stripped(request));
  EXPECT_EQ(hartip::Decode(seen[3].second, hartip::kSecureVersion).body, *reply);
  EXPECT_EQ(hart::Decode(*reply).response_code, 0);
  // Both ends can do TLS 1.3: they agree on it.
  EXPECT_EQ(served.Count("TLS established (TLS_AES_128_GCM_SHA256)"), 1) << served.All();
  // The audit log tells the session from one of version 1 in the clear.
  const auto log = client.ReadAuditLog(0, 1);
  ASSERT_TRUE(log.has_value());
  ASSERT_EQ(log->records.size(), 1U);
  EXPECT_EQ(log->records[0].status & hartip::audit::kInsecure, 0);
}

TEST(HartIpTls, KeyNeverInTheLog) {
  Served served(Provisioned());
  std::vector<std::string> notes;
  auto options = Secure(Key("ddhost-test-client", 0x11));  // the wrong key
  options.log = [&](const std::string& line) { notes.push_back(line); };
  EXPECT_THROW(hartip::Client(served.Url(false), options), hartip::HartIpError);
  for (const Psk& psk : {Key(), Key("x", 0x11)}) {
    EXPECT_EQ(served.All().find(Hex(psk.key).substr(0, 8)), std::string::npos) << served.All();
    for (const auto& line : notes)
      EXPECT_EQ(line.find(Hex(psk.key).substr(0, 8)), std::string::npos);
  }
}

// A version-2 client and a server of version 1: refused, unless the client
// was told it may speak version 1.
TEST(HartIpTls, VersionOneOnlyWhenAllowed) {
  Served served;  // no key: version 1
  try {
    hartip::Client client(served.Url(false), Secure());
    ADD_FAILURE() << "a session with a server of version 1";
  } catch (const hartip::HartIpError& e) {
    EXPECT_EQ(e.error(), hartip::Error::kSessionRefused) << e.what();
    EXPECT_NE(std::string(e.what()).find("takes no sessions in TLS"), std::string::npos)
        << e.what();
  }
  auto options = Secure();
  options.allow_version1 = true;
  std::vector<std::string> notes;
  options.log = [&](const std::string& line) { notes.push_back(line); };
  hartip::Client client(served.Url(false), options);
  const auto reply = client.Transact(Pdu(1));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, Direct(served, Pdu(1)));
  ASSERT_FALSE(notes.empty());
  EXPECT_NE(notes[0].find("version 1 in the clear, as allowed"), std::string::npos) << notes[0];
}

// With a key, a datagram in the clear other than a version-2 initiate gets
// no answer (sessions over UDP run in DTLS: hartip_dtls_test.cpp).
TEST(HartIpTls, DatagramsInTheClearAreNotServedWithAKey) {
  Served served(Provisioned());
  Raw raw(true, served.server->Port());
  raw.Send(
      hartip::Encode(MessageType::kRequest, MessageId::kSessionInitiate, 1, 0, InitiateBody()));
  EXPECT_FALSE(raw.Receive(300ms).has_value());
  EXPECT_TRUE(Eventually([&] { return served.Count("datagram dropped") == 1; })) << served.All();
  EXPECT_EQ(served.server->Sessions(), 0);
}

// --- against OpenSSL's own peers ----------------------------------------------

// Whether something listens on the loopback port (the kernel's table of TCP
// sockets says so; probing by connecting would use up s_server's one accept).
bool Listening(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  const std::string local = fmt::format("0100007F:{:04X}", port);
  std::string line;
  for (int i = 0; i < 100000 && std::getline(table, line); ++i) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (address == local && state == "0A") return true;
  }
  return false;
}

// Joins the first connection to its port with a connection to `target`,
// after `clear` has run the part of the session in the clear on the two
// sockets (accepted, target): OpenSSL's tools speak TLS from the first byte.
class Relay {
 public:
  using Clear = std::function<void(asio::ip::tcp::socket&, asio::ip::tcp::socket&)>;
  Relay(std::uint16_t target, Clear clear)
      : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this, target, clear] {
      try {
        pollfd p{acceptor_.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return;
        asio::ip::tcp::socket a = acceptor_.accept();
        asio::ip::tcp::socket b(io_);
        b.connect({asio::ip::make_address("127.0.0.1"), target});
        clear(a, b);
        // Both ways until one side closes, the test ends, or a minute passes.
        for (int i = 0; i < 600 && !stop_; ++i) {
          pollfd fds[2] = {{a.native_handle(), POLLIN, 0}, {b.native_handle(), POLLIN, 0}};
          if (::poll(fds, 2, 100) <= 0) continue;
          std::array<std::uint8_t, 4096> buffer{};
          for (int k = 0; k < 2; ++k) {
            if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            auto& from = k == 0 ? a : b;
            auto& to = k == 0 ? b : a;
            const std::size_t n = from.read_some(asio::buffer(buffer));
            {
              std::lock_guard lock(mutex_);
              seen_.emplace_back(k == 0, Bytes(buffer.begin(), buffer.begin() + n));
            }
            asio::write(to, asio::buffer(buffer.data(), n));
          }
        }
      } catch (const std::exception&) {
        // a side closed: the relay ends
      }
    });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  // (toward the target, bytes) of each read relayed after the clear part.
  std::vector<std::pair<bool, Bytes>> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::pair<bool, Bytes>> seen_;
  std::thread thread_;
};

Bytes ReadMessage(asio::ip::tcp::socket& s) {
  Bytes m(8);
  asio::read(s, asio::buffer(m));
  m.resize(std::max<std::size_t>(hartip::PeekHeader(m).byte_count, 8));
  asio::read(s, asio::buffer(m.data() + 8, m.size() - 8));
  return m;
}

Bytes Versioned(Bytes m) {
  m[0] = hartip::kSecureVersion;
  return m;
}

// A TLS client driven by hand over its own connection, to send what our
// client never would.
class TlsByHand {
 public:
  TlsByHand(std::uint16_t port, const Psk& psk)
      : socket_(io_), channel_(hartip::Channel::Role::kClient, psk) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket_,
                asio::buffer(Versioned(hartip::Encode(
                    MessageType::kRequest, MessageId::kSessionInitiate, 1, 0, InitiateBody()))));
    answer_ = hartip::Decode(ReadMessage(socket_), hartip::kSecureVersion);
  }
  const Message& answer() const { return answer_; }
  bool Handshake() {
    channel_.Start();
    Bytes plain;
    for (int reads = 0; reads < 64 && !channel_.Established(); ++reads) {
      SendRaw(channel_.Output());
      pollfd p{socket_.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return false;
      std::array<std::uint8_t, 4096> buffer{};
      asio::error_code ec;
      const std::size_t n = socket_.read_some(asio::buffer(buffer), ec);
      if (ec) return false;
      channel_.Receive(std::span(buffer.data(), n), plain);
    }
    SendRaw(channel_.Output());
    return channel_.Established();
  }
  void SendRaw(const Bytes& bytes) {
    asio::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
  }
  // A message inside TLS.
  void Send(const Bytes& message) {
    channel_.Send(message);
    SendRaw(channel_.Output());
  }
  // Reads until the server closes: whether its close-notify came first.
  bool ClosedWithCloseNotify() {
    Bytes plain;
    for (int reads = 0; reads < 100; ++reads) {
      pollfd p{socket_.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return false;
      std::array<std::uint8_t, 4096> buffer{};
      asio::error_code ec;
      const std::size_t n = socket_.read_some(asio::buffer(buffer), ec);
      if (ec) return channel_.PeerClosed();
      channel_.Receive(std::span(buffer.data(), n), plain);
    }
    return false;
  }
  // Whether the server closes the connection (an alert may come first).
  bool ClosedByServer() {
    for (int reads = 0; reads < 100; ++reads) {
      pollfd p{socket_.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return false;
      std::array<std::uint8_t, 4096> buffer{};
      asio::error_code ec;
      socket_.read_some(asio::buffer(buffer), ec);
      if (ec) return true;
    }
    return false;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  hartip::Channel channel_;
  Message answer_;
};

// A record header announcing more than a record may hold (16 KiB of
// plaintext and 2 KiB of expansion), of content type `type`, and a few bytes.
Bytes Oversized(std::uint8_t type) {
  constexpr std::size_t kLength = 16384 + 2048 + 1;
  // Made at its full size first: GCC 12 warns about growing a five-byte vector.
  Bytes bytes(64, 0x41);
  bytes[0] = type;
  bytes[1] = 0x03;
  bytes[2] = 0x03;
  bytes[3] = static_cast<std::uint8_t>(kLength >> 8);
  bytes[4] = static_cast<std::uint8_t>(kLength & 0xFF);
  return bytes;
}

// Each hostile peer is refused (its connection closed, its session gone)
// while a legitimate client opened before it goes on being served.
TEST(HartIpTls, HostilePeersRefusedLegitimateClientServed) {
  const Bytes v2_initiate = [] {
    Bytes m =
        hartip::Encode(MessageType::kRequest, MessageId::kSessionInitiate, 1, 0, InitiateBody());
    m[0] = hartip::kSecureVersion;
    return m;
  }();
  struct Case {
    std::string name;
    std::function<void(Served&)> attack;  // returns once the server refused it
    std::string logged;
    // The audit log's records of the attempts: sessions refused before TLS
    // ran are bad initiates, those ended later aborted.
    int attempts = 1;
    bool bad_initiate = true;
  };
  const auto wrong_client = [](Psk psk) {
    return [psk](Served& served) {
      try {
        hartip::Client client(served.Url(false), Secure(psk));
        ADD_FAILURE() << "a session with the wrong key or identity";
      } catch (const hartip::HartIpError& e) {
        EXPECT_EQ(e.error(), hartip::Error::kSessionRefused) << e.what();
      }
    };
  };
  const std::vector<Case> cases = {
      {"wrong key", wrong_client(Key("ddhost-test-client", 0x33)), "TLS handshake failed"},
      {"wrong identity", wrong_client(Key("someone-else")), "TLS handshake failed"},
      {"version-1 initiate",
       [](Served& served) {
         Raw raw(false, served.server->Port());
         raw.Send(hartip::Encode(MessageType::kRequest, MessageId::kSessionInitiate, 1, 0,
                                 InitiateBody()));
         bool closed = false;
         EXPECT_FALSE(raw.Receive(20000ms, &closed).has_value()) << "answered";
         EXPECT_TRUE(closed);
       },
       "version-1 session initiate refused"},
      {"HART-IP in the clear after the initiate",
       [&](Served& served) {
         Raw raw(false, served.server->Port());
         raw.Send(v2_initiate);
         const auto reply = raw.Receive(20000ms);
         ASSERT_TRUE(reply.has_value());
         EXPECT_EQ(hartip::Decode(*reply, hartip::kSecureVersion).header.status, 0);
         Bytes request =
             hartip::Encode(MessageType::kRequest, MessageId::kTokenPassingPdu, 2, 0, Pdu(1));
         request[0] = hartip::kSecureVersion;
         raw.Send(request);
         bool closed = false;
         EXPECT_FALSE(raw.Receive(20000ms, &closed).has_value()) << "answered in the clear";
         EXPECT_TRUE(closed);
       },
       "TLS handshake failed"},
      {"stalled handshake",
       [&](Served& served) {
         Raw raw(false, served.server->Port());
         raw.Send(v2_initiate);
         ASSERT_TRUE(raw.Receive(20000ms).has_value());
         EXPECT_TRUE(served.SessionsBecome(2));
         EXPECT_FALSE(raw.Receive(100ms).has_value());
         served.clock.Advance(served.options.handshake_timeout + 1ms);
         EXPECT_TRUE(ClosedByServer(raw));
       },
       "TLS handshake not done within 3000 ms"},
      {"oversized record in the handshake",
       [](Served& served) {
         TlsByHand peer(served.server->Port(), Key());
         peer.SendRaw(Oversized(22));
         EXPECT_TRUE(peer.ClosedByServer());
       },
       "TLS handshake failed"},
      {"oversized record in the session",
       [](Served& served) {
         TlsByHand peer(served.server->Port(), Key());
         ASSERT_TRUE(peer.Handshake());
         peer.SendRaw(Oversized(23));
         EXPECT_TRUE(peer.ClosedByServer());
       },
       "TLS record refused", 1, false},
      {"renegotiation requests, one connection after the other",
       [](Served& served) {
         // s_client's R command asks for a new handshake (TLS 1.2 only);
         // each connection asking is closed, the source logged once.
         for (int attempt = 0; attempt < 3; ++attempt) {
           Relay relay(served.server->Port(),
                       [](asio::ip::tcp::socket&, asio::ip::tcp::socket& server) {
                         asio::write(server, asio::buffer(Versioned(hartip::Encode(
                                                 MessageType::kRequest, MessageId::kSessionInitiate,
                                                 1, 0, InitiateBody()))));
                         ReadMessage(server);
                       });
           Openssl client({"s_client", "-connect", "127.0.0.1:" + std::to_string(relay.Port()),
                           "-tls1_2", "-psk_identity", Key().identity, "-psk", Hex(Key().key)});
           ASSERT_TRUE(Eventually([&] {
             return served.Count("TLS established (PSK-AES128-GCM-SHA256)") == attempt + 1;
           })) << served.All();
           client.Write(Bytes{'R', '\n'});
           EXPECT_TRUE(Eventually([&] { return served.server->Connections() == 1; }))
               << served.All();
         }
       },
       "TLS renegotiation refused", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Served served(Provisioned());
    hartip::Client legitimate(served.Url(false), Secure());
    ASSERT_TRUE(legitimate.Transact(Pdu(0)).has_value());
    c.attack(served);
    EXPECT_TRUE(served.SessionsBecome(1)) << served.All();
    EXPECT_TRUE(Eventually([&] { return served.Count(c.logged) == 1; })) << served.All();
    const auto reply = legitimate.Transact(Pdu(1));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, Direct(served, Pdu(1)));
    // The attempt is in the audit log as a bad initiate; the legitimate
    // session is not.
    const auto audit = legitimate.ReadAuditLog(0, 17);
    ASSERT_TRUE(audit.has_value());
    ASSERT_EQ(audit->records.size(), 1U + static_cast<std::size_t>(c.attempts));
    EXPECT_EQ(audit->records[0].status & hartip::audit::kBadInitiate, 0);
    for (int i = 1; i <= c.attempts; ++i) {
      const std::uint16_t status = audit->records[static_cast<std::size_t>(i)].status;
      EXPECT_EQ((status & hartip::audit::kBadInitiate) != 0, c.bad_initiate) << i;
      if (!c.bad_initiate) {
        EXPECT_NE(status & hartip::audit::kAborted, 0) << i;
      }
    }
  }
}

// The server ends a session in TLS with its close-notify, whatever ends it.
TEST(HartIpTls, ServerSendsCloseNotifyWhenItCloses) {
  struct Case {
    std::string name;
    std::function<void(Served&, TlsByHand&)> end;
  };
  const std::vector<Case> cases = {
      {"the client's session close",
       [](Served&, TlsByHand& peer) {
         peer.Send(
             Versioned(hartip::Encode(MessageType::kRequest, MessageId::kSessionClose, 2, 0, {})));
       }},
      {"the inactivity timer",
       [](Served& served, TlsByHand&) { served.clock.Advance(60000ms + 1ms); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Served served(Provisioned());
    TlsByHand peer(served.server->Port(), Key());
    ASSERT_TRUE(peer.Handshake());
    ASSERT_TRUE(served.SessionsBecome(1));
    c.end(served, peer);
    EXPECT_TRUE(peer.ClosedWithCloseNotify()) << served.All();
    EXPECT_TRUE(served.SessionsBecome(0));
  }
}

// s_client, after the initiate in the clear, with each suite the server takes:
// a variable read through it is the meter's own answer.
// With TLS 1.3 (or whatever it offers, which is 1.3) the key is an external
// PSK and the suite TLS_AES_128_GCM_SHA256.
TEST(HartIpTls, OpensslClientReadsFromTheServer) {
  if (!HaveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  struct Case {
    std::vector<std::string> offer;
    std::string suite;  // agreed on
  };
  const std::vector<Case> cases = {
      {{"-tls1_2", "-cipher", "PSK-AES128-GCM-SHA256"}, "PSK-AES128-GCM-SHA256"},
      {{"-tls1_2", "-cipher", "PSK-AES128-CBC-SHA256"}, "PSK-AES128-CBC-SHA256"},
      {{"-tls1_2", "-cipher", "PSK-AES128-CCM"}, "PSK-AES128-CCM"},
      {{"-tls1_3"}, "TLS_AES_128_GCM_SHA256"},
      {{}, "TLS_AES_128_GCM_SHA256"},
  };
  for (const Case& c : cases) {
    const std::string& suite = c.suite;
    SCOPED_TRACE(fmt::format("{} {}", fmt::join(c.offer, " "), suite));
    Served served(Provisioned());
    Relay relay(served.server->Port(), [](asio::ip::tcp::socket&, asio::ip::tcp::socket& server) {
      asio::write(server,
                  asio::buffer(Versioned(hartip::Encode(
                      MessageType::kRequest, MessageId::kSessionInitiate, 1, 0, InitiateBody()))));
      const Message reply = hartip::Decode(ReadMessage(server), hartip::kSecureVersion);
      EXPECT_EQ(reply.header.status, 0);
    });
    std::vector<std::string> args = {"s_client", "-connect",
                                     "127.0.0.1:" + std::to_string(relay.Port())};
    args.insert(args.end(), c.offer.begin(), c.offer.end());
    args.insert(args.end(), {"-psk_identity", Key().identity, "-psk", Hex(Key().key), "-quiet"});
    Openssl client(args);
    client.Write(Versioned(
        hartip::Encode(MessageType::kRequest, MessageId::kTokenPassingPdu, 2, 0, Pdu(1))));
    const auto reply = client.Message();
    ASSERT_TRUE(reply.has_value()) << served.All();
    const Message m = hartip::Decode(*reply, hartip::kSecureVersion);
    EXPECT_EQ(m.header.sequence, 2);
    EXPECT_EQ(m.body, Direct(served, Pdu(1)));
    EXPECT_EQ(served.Count("TLS established (" + suite + ")"), 1) << served.All();
  }
}

void TalkToOpensslServer(const std::string& version, const std::string& suite);

// The client against s_server: the initiate answered in the clear, then a
// request through s_server answered with what a meter says; TLS 1.3 with a
// server that can, 1.2 with one that cannot.
TEST(HartIpTls, ClientTalksToOpensslServer) {
  if (!HaveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  for (const auto& [version, suite] : std::vector<std::pair<std::string, std::string>>{
           {"-tls1_2", "PSK-AES128-GCM-SHA256"}, {"-tls1_3", "TLS_AES_128_GCM_SHA256"}}) {
    SCOPED_TRACE(version);
    TalkToOpensslServer(version, suite);
  }
}

void TalkToOpensslServer(const std::string& version, const std::string& suite) {
  const std::uint16_t port = FreePort();
  Openssl server({"s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-nocert", version,
                  "-psk_identity", Key().identity, "-psk", Hex(Key().key), "-naccept", "1",
                  "-quiet"});
  ASSERT_TRUE(Eventually([&] { return Listening(port); })) << "s_server did not start";
  Relay relay(port, [](asio::ip::tcp::socket& client, asio::ip::tcp::socket&) {
    const Message initiate = hartip::Decode(ReadMessage(client), hartip::kSecureVersion);
    asio::write(
        client,
        asio::buffer(Versioned(hartip::Encode(MessageType::kResponse, MessageId::kSessionInitiate,
                                              initiate.header.sequence, 0, initiate.body))));
  });
  std::vector<std::string> notes;
  auto options = Secure();
  options.log = [&](const std::string& line) { notes.push_back(line); };
  auto owned = std::make_unique<hartip::Client>(
      "hartip://127.0.0.1:" + std::to_string(relay.Port()), options);
  hartip::Client& client = *owned;
  ASSERT_FALSE(notes.empty());
  EXPECT_NE(notes.back().find("TLS established (" + suite + ")"), std::string::npos)
      << notes.back();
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
  // Closed, the client sends its close-notify: an alert record (content type
  // 21), which only TLS 1.2 shows on the wire.
  owned.reset();
  if (version == "-tls1_2") {
    EXPECT_TRUE(Eventually([&] {
      const auto seen = relay.Seen();
      return std::any_of(seen.begin(), seen.end(),
                         [](const auto& d) { return d.first && d.second[0] == 21; });
    })) << "no close-notify from the client";
  }
}

// --- ddhost ---------------------------------------------------------------------

TEST(HartIpTlsCli, ServeAndScanWithAKeyFile) {
  TempDir dir;
  const auto key = dir.Write("key", "identity cli-test\nkey " + Hex(Key().key) + "\n", 0600);
  const auto open_key = dir.Write("open", "identity cli-test\nkey " + Hex(Key().key) + "\n", 0644);
  tvx::testing::ChildProcess served({DDHOST_EXECUTABLE, "--psk-file", key, "serve", "--listen",
                                     "127.0.0.1:0", "--device", "sim", "--seconds", "120"},
                                    {});
  const auto line = served.Line();
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find("(tcp and udp, version 2 in TLS and DTLS only)"), std::string::npos)
      << *line;
  const std::string url = "hartip://127.0.0.1:" + line->substr(line->rfind(':') + 1, 5);
  const std::string ddhost = DDHOST_EXECUTABLE;
  struct Case {
    std::string name;
    std::string options;
    std::string device;
    int status;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"with the key", "--psk-file " + key, url, 0, "address  0: manufacturer 17, device type 50"},
      {"without a key", "", url, 1, "is a key file, --psk-file, needed?"},
      {"a key file others may read", "--psk-file " + open_key, url, 1,
       "key file " + open_key + ": group or others may access it (mode 0644)"},
      {"a key over UDP", "--psk-file " + key, "'" + url + "?udp'", 0,
       "address  0: manufacturer 17, device type 50"},
      {"version 1 allowed without a key", "--allow-version1", url, 2,
       "--allow-version1 goes with --psk-file"},
  };
  std::vector<std::string> commands;
  for (const Case& c : cases) {
    commands.push_back(ddhost + " " + c.options + " scan --to 0 --device " + c.device + " 2>&1");
  }
  std::vector<int> statuses;
  const auto outs = ShellAll(commands, &statuses);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(statuses[i], cases[i].status) << outs[i];
    EXPECT_NE(outs[i].find(cases[i].shown), std::string::npos) << outs[i];
    EXPECT_EQ(outs[i].find(Hex(Key().key)), std::string::npos) << outs[i];
  }
}

}  // namespace
}  // namespace hartip_test
