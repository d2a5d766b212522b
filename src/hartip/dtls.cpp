// The DTLS engine (OpenSSL on memory buffers, one datagram at a time) and the
// server's stateless cookie check.
#include "hartip/dtls.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <array>
#include <cstring>

#include "hartip/ssl_engine.h"

namespace hartip {
namespace {

// The link's MTU told to OpenSSL (memory buffers have none to ask for); the
// flights of a PSK handshake are far smaller.
constexpr long kLinkMtu = 1400;
// The first retransmission of a flight after 250 ms, each next one after
// twice as long, never more than 2 s apart (microseconds).
constexpr unsigned int kFirstRetransmitUs = 250000;
constexpr unsigned int kLongestRetransmitUs = 2000000;
// The largest record's plaintext read at once.
constexpr std::size_t kMaxPlain = 16384;

constexpr std::string_view kNoReason = "the peer stopped answering";
std::string Reasons() { return ssl::Reasons(kNoReason); }

unsigned int NextRetransmit(SSL* /*ssl*/, unsigned int previous_us) {
  if (previous_us == 0) return kFirstRetransmitUs;
  return previous_us >= kLongestRetransmitUs / 2 ? kLongestRetransmitUs : previous_us * 2;
}

}  // namespace

struct DatagramChannel::State {
  Psk psk;
  SSL_CTX* ctx = nullptr;  // one reference, given back when done
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // owned by ssl
  BIO* out = nullptr;  // owned by ssl
  bool established = false;
  bool peer_closed = false;
  bool closing = false;
  // A server end: who the client is and the secret its cookies are made with.
  std::string peer;
  std::optional<std::array<std::uint8_t, 32>> secret;

  ~State() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
    OPENSSL_cleanse(psk.key.data(), psk.key.size());
    if (secret) OPENSSL_cleanse(secret->data(), secret->size());
  }

  static State* Of(SSL* ssl) { return static_cast<State*>(SSL_get_app_data(ssl)); }

  static unsigned int ServerKey(SSL* ssl, const char* identity, unsigned char* key,
                                unsigned int max_key) {
    const State* s = Of(ssl);
    return ssl::ServerKey(s ? &s->psk : nullptr, identity, key, max_key);
  }

  static unsigned int ClientKey(SSL* ssl, const char* /*hint*/, char* identity,
                                unsigned int max_identity, unsigned char* key,
                                unsigned int max_key) {
    const State* s = Of(ssl);
    return ssl::ClientKey(s ? &s->psk : nullptr, identity, max_identity, key, max_key);
  }

  // The cookie for the peer being checked: HMAC-SHA256 of its address and
  // port under the listener's secret.
  bool Cookie(unsigned char* cookie, unsigned int* size) const {
    if (!secret) return false;
    return HMAC(EVP_sha256(), secret->data(), static_cast<int>(secret->size()),
                reinterpret_cast<const unsigned char*>(peer.data()), peer.size(), cookie,
                size) != nullptr;
  }

  static int MakeCookie(SSL* ssl, unsigned char* cookie, unsigned int* size) {
    const State* s = Of(ssl);
    return s && s->Cookie(cookie, size) ? 1 : 0;
  }

  static int CheckCookie(SSL* ssl, const unsigned char* cookie, unsigned int size) {
    const State* s = Of(ssl);
    std::array<unsigned char, EVP_MAX_MD_SIZE> want{};
    unsigned int want_size = 0;
    if (!s || !s->Cookie(want.data(), &want_size)) return 0;
    return size == want_size && CRYPTO_memcmp(cookie, want.data(), size) == 0 ? 1 : 0;
  }

  // A context for DTLS 1.2 with the PSK suites; the caller owns it.
  static SSL_CTX* NewContext(bool server) {
    SSL_CTX* ctx = SSL_CTX_new(DTLS_method());
    if (!ctx) throw TlsError("DTLS cannot be set up: " + Reasons());
    SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_QUERY_MTU);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    if (SSL_CTX_set_cipher_list(ctx, kPskSuites) != 1) {
      SSL_CTX_free(ctx);
      throw TlsError("DTLS cannot be set up: " + Reasons());
    }
    if (server) {
      SSL_CTX_set_psk_server_callback(ctx, &State::ServerKey);
      SSL_CTX_set_cookie_generate_cb(ctx, &State::MakeCookie);
      SSL_CTX_set_cookie_verify_cb(ctx, &State::CheckCookie);
    } else {
      SSL_CTX_set_psk_client_callback(ctx, &State::ClientKey);
    }
    return ctx;
  }

  // The SSL object on memory buffers (ctx already set).
  void SetUp(bool server) {
    ssl = SSL_new(ctx);
    in = BIO_new(BIO_s_mem());
    out = BIO_new(BIO_s_mem());
    if (!ssl || !in || !out) {
      if (in) BIO_free(in);
      if (out) BIO_free(out);
      in = out = nullptr;
      throw TlsError("DTLS cannot be set up: " + Reasons());
    }
    BIO_set_mem_eof_return(in, -1);  // nothing yet is no end
    SSL_set_bio(ssl, in, out);
    SSL_set_app_data(ssl, this);
    DTLS_set_link_mtu(ssl, kLinkMtu);
    DTLS_set_timer_cb(ssl, &NextRetransmit);
    if (server) {
      SSL_set_accept_state(ssl);
    } else {
      SSL_set_connect_state(ssl);
    }
  }
};

DatagramChannel::DatagramChannel(const Psk& psk) : state_(std::make_unique<State>()) {
  ERR_clear_error();
  state_->psk = psk;
  state_->ctx = State::NewContext(false);
  state_->SetUp(false);
}

DatagramChannel::DatagramChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}

DatagramChannel::~DatagramChannel() = default;

void DatagramChannel::Start() {
  std::vector<std::vector<std::uint8_t>> none;
  Receive({}, none);
}

void DatagramChannel::Receive(std::span<const std::uint8_t> datagram,
                              std::vector<std::vector<std::uint8_t>>& messages) {
  State& s = *state_;
  s.established = ssl::Feed(s.ssl, s.in, datagram, s.established, "DTLS", kNoReason);
  if (!s.established) return;
  std::vector<std::uint8_t> buffer(kMaxPlain);
  // Each read takes one record; a datagram holds a few at most.
  for (int records = 0; records < 64; ++records) {
    const int n = SSL_read(s.ssl, buffer.data(), static_cast<int>(buffer.size()));
    if (n > 0) {
      messages.emplace_back(buffer.begin(), buffer.begin() + n);
      continue;
    }
    if (ssl::ReadEnded(s.ssl, n, "DTLS", kNoReason)) s.peer_closed = true;
    return;
  }
}

void DatagramChannel::Send(std::span<const std::uint8_t> plain) {
  State& s = *state_;
  if (!s.established) throw TlsError("DTLS: data to send before the handshake is done");
  ssl::Write(s.ssl, plain, "DTLS");
}

void DatagramChannel::Close() {
  State& s = *state_;
  if (!s.established || s.closing) return;
  s.closing = true;
  ssl::Shutdown(s.ssl);
}

std::vector<std::uint8_t> DatagramChannel::Output() { return ssl::Drain(state_->out); }

void DatagramChannel::Retransmit() {
  ERR_clear_error();
  if (DTLSv1_handle_timeout(state_->ssl) < 0) {
    throw TlsError("DTLS handshake failed: " + Reasons());
  }
}

std::optional<std::chrono::milliseconds> DatagramChannel::RetransmitIn() const {
  timeval left{};
  if (DTLSv1_get_timeout(state_->ssl, &left) != 1) return std::nullopt;
  return std::chrono::milliseconds(static_cast<long long>(left.tv_sec) * 1000 +
                                   (left.tv_usec + 999) / 1000);
}

bool DatagramChannel::Established() const { return state_->established; }
bool DatagramChannel::PeerClosed() const { return state_->peer_closed; }

std::string DatagramChannel::Suite() const {
  if (!state_->established) return {};
  const char* name = SSL_get_cipher_name(state_->ssl);
  return name ? name : "";
}

struct DatagramListener::State {
  Psk psk;
  SSL_CTX* ctx = nullptr;
  std::array<std::uint8_t, 32> secret{};
  ~State() {
    if (ctx) SSL_CTX_free(ctx);
    OPENSSL_cleanse(secret.data(), secret.size());
    OPENSSL_cleanse(psk.key.data(), psk.key.size());
  }
};

DatagramListener::DatagramListener(const Psk& psk) : state_(std::make_unique<State>()) {
  ERR_clear_error();
  state_->psk = psk;
  if (RAND_bytes(state_->secret.data(), static_cast<int>(state_->secret.size())) != 1) {
    throw TlsError("DTLS cannot be set up (no random cookie secret): " + Reasons());
  }
  state_->ctx = DatagramChannel::State::NewContext(true);
}

DatagramListener::~DatagramListener() = default;

void DatagramListener::SetPsk(const Psk& psk) {
  OPENSSL_cleanse(state_->psk.key.data(), state_->psk.key.size());
  state_->psk = psk;
}

DatagramListener::Verdict DatagramListener::Listen(std::span<const std::uint8_t> datagram,
                                                   const std::string& peer) {
  ERR_clear_error();
  // A temporary end for this datagram alone; kept only when its cookie holds.
  auto s = std::make_unique<DatagramChannel::State>();
  s->psk = state_->psk;
  SSL_CTX_up_ref(state_->ctx);
  s->ctx = state_->ctx;
  s->peer = peer;
  s->secret = state_->secret;
  s->SetUp(true);
  Verdict verdict;
  if (datagram.empty() || BIO_write(s->in, datagram.data(), static_cast<int>(datagram.size())) !=
                              static_cast<int>(datagram.size())) {
    return verdict;
  }
  BIO_ADDR* client = BIO_ADDR_new();
  const int r = client ? DTLSv1_listen(s->ssl, client) : -1;
  if (client) BIO_ADDR_free(client);
  ERR_clear_error();
  if (r > 0) {
    DTLS_set_timer_cb(s->ssl, &NextRetransmit);
    verdict.channel.reset(new DatagramChannel(std::move(s)));
    return verdict;
  }
  verdict.reply = ssl::Drain(s->out);  // the HelloVerifyRequest, if any
  return verdict;
}

bool DatagramListener::LooksLikeDtls(std::span<const std::uint8_t> datagram) {
  constexpr std::size_t kRecordHeader = 13;
  if (datagram.size() < kRecordHeader) return false;
  const std::uint8_t type = datagram[0];
  return type >= 20 && type <= 24 && datagram[1] == 0xFE &&
         (datagram[2] == 0xFD || datagram[2] == 0xFF);
}

}  // namespace hartip
