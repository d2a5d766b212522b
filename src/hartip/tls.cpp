// The TLS engine (OpenSSL on memory buffers) and the key file.
#include "hartip/tls.h"

#include "hartip/ssl_engine.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace hartip {
namespace {

// Key sizes taken: a 128-bit key at least, 512 bits at most.
constexpr std::size_t kMinKey = 16;
constexpr std::size_t kMaxKey = 64;
// Identities are at most 128 bytes (the size of a client identifier).
constexpr std::size_t kMaxIdentity = 128;

// What OpenSSL queued up about the last failure, oldest first.
constexpr std::string_view kNoReason = "the connection failed";
// Wraps the shared reason collector with this file's fallback text, so setup errors in the
// constructor read "TLS cannot be set up: the connection failed" when OpenSSL queued no reason.
std::string Reasons() { return ssl::Reasons(kNoReason); }

// Maps one ASCII hex digit of either case to its value, e.g. '7' → 7, 'b' → 11, 'F' → 15; anything
// else, such as 'g' or a space, gives -1, which the caller treats as a bad key.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Checks the file's type and permissions with stat before opening it. It then reads it line by
// line: each entry must be a keyword and exactly one value, each keyword may appear once, and the
// two may come in either order.
Psk LoadPskFile(const std::string& path) {
  const auto refuse = [&](const std::string& why) {
    return std::runtime_error(fmt::format("key file {}: {}", path, why));
  };
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw refuse(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw refuse("not a regular file");
  // Any permission bit for group or others refuses the file. For example, mode 0640 leaves 040
  // after masking with 077, so the error prints "0640"; mode 0600 leaves 0 and passes.
  if ((info.st_mode & 077) != 0) {
    throw refuse(
        fmt::format("group or others may access it (mode {:04o}); only its owner may "
                    "(chmod 600)",
                    info.st_mode & 07777));
  }
  std::ifstream in(path);
  if (!in) throw refuse("cannot be read");
  Psk psk;
  bool has_identity = false;
  bool has_key = false;
  std::string line;
  // The counter advances on every physical line, skipped ones included, so the line number in an
  // error matches the file as an editor shows it.
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line);
    std::string keyword;
    std::string value;
    std::string more;
    // A blank or all-whitespace line fails the extraction and is skipped. A first word that begins
    // with '#' marks a comment, whether written "#x" or "# x". The keyword is non-empty here, so
    // reading keyword[0] is in range.
    if (!(words >> keyword) || keyword[0] == '#') continue;
    // A third word lands in `more`, which is how "key AA BB" is refused as taking more than one
    // value.
    words >> value >> more;
    const auto at = [&](const std::string& why) {
      return refuse(fmt::format("line {}: {}", number, why));
    };
    if (keyword != "identity" && keyword != "key") {
      // Only the first 40 characters of an unknown keyword are echoed in the message.
      throw at(fmt::format("unknown entry '{}' (the entries are identity and key)",
                           keyword.substr(0, 40)));
    }
    if (value.empty()) throw at(fmt::format("{} without a value", keyword));
    if (!more.empty()) throw at(fmt::format("{} takes one value", keyword));
    if (keyword == "identity") {
      if (has_identity) throw at("a second identity");
      // The limit is counted in bytes of the identity text, not in characters.
      if (value.size() > kMaxIdentity) {
        throw at(fmt::format("identity of {} bytes, at most {}", value.size(), kMaxIdentity));
      }
      psk.identity = value;
      has_identity = true;
      continue;
    }
    // A second key line is refused before its hex is decoded.
    if (has_key) throw at("a second key");
    if (value.size() % 2 != 0) throw at("key is not an even number of hex digits");
    // Decodes two hex digits per byte. The size was checked to be even, so value[i + 1] stays in
    // range; "0aFF" gives the bytes 0x0a and 0xff.
    for (std::size_t i = 0; i < value.size(); i += 2) {
      const int high = HexDigit(value[i]);
      const int low = HexDigit(value[i + 1]);
      if (high < 0 || low < 0) throw at("key has a character that is no hex digit");
      psk.key.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    // Wipes the hex text from both string copies once the key is decoded.
    OPENSSL_cleanse(value.data(), value.size());
    OPENSSL_cleanse(line.data(), line.size());
    // The bound applies to decoded bytes: 32 hex digits give the minimum 16 bytes, and 128 give
    // the maximum 64.
    if (psk.key.size() < kMinKey || psk.key.size() > kMaxKey) {
      throw at(fmt::format("key of {} bytes, {} to {} taken", psk.key.size(), kMinKey, kMaxKey));
    }
    has_key = true;
  }
  if (!has_identity) throw refuse("no identity line (identity NAME)");
  if (!has_key) throw refuse("no key line (key HEX)");
  return psk;
}

// Everything one channel owns. OpenSSL callbacks find it through the SSL's app data, so it stays
// at one address for the channel's life.
struct Channel::State {
  Psk psk;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // from the peer, owned by ssl
  BIO* out = nullptr;  // to the peer, owned by ssl
  bool established = false;
  bool peer_closed = false;
  bool closing = false;
  bool renegotiation = false;  // the peer asked for a new handshake

  // SSL_free also frees both memory BIOs, because SSL_set_bio handed them to the SSL. The SSL goes
  // before the context it was made from, and the key copy is wiped last.
  ~State() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
    OPENSSL_cleanse(psk.key.data(), psk.key.size());
  }

  // Gives null until the constructor has attached the State, and every callback checks for that.
  static State* Of(SSL* ssl) { return static_cast<State*>(SSL_get_app_data(ssl)); }

  // Sees each record header that arrives: under TLS 1.2 a handshake record
  // after the handshake is a request to renegotiate (TLS 1.3 hides its
  // content type inside the record).
  static void Watch(int write_p, int /*version*/, int content_type, const void* buf,
                    std::size_t size, SSL* ssl, void* /*arg*/) {
    State* s = Of(ssl);
    // Only headers of records arriving from the peer after the handshake count. The first byte of
    // a record header is its content type.
    if (write_p != 0 || content_type != SSL3_RT_HEADER || size < 1 || !s || !s->established) {
      return;
    }
    if (static_cast<const unsigned char*>(buf)[0] == SSL3_RT_HANDSHAKE &&
        SSL_version(ssl) == TLS1_2_VERSION) {
      s->renegotiation = true;
    }
  }

  static unsigned int ServerKey(SSL* ssl, const char* identity, unsigned char* key,
                                unsigned int max_key) {
    const State* s = Of(ssl);
    return ssl::ServerKey(s ? &s->psk : nullptr, identity, key, max_key);
  }

  // The key as a TLS 1.3 session (its suite TLS_AES_128_GCM_SHA256); none
  // when OpenSSL cannot make one.
  static SSL_SESSION* Session13(SSL* ssl, const Psk& psk) {
    // The two-byte code of TLS_AES_128_GCM_SHA256, as SSL_CIPHER_find takes it.
    static constexpr unsigned char kAes128GcmSha256[] = {0x13, 0x01};
    const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, kAes128GcmSha256);
    SSL_SESSION* session = SSL_SESSION_new();
    // If any step fails, the half-built session is freed and null is returned; otherwise the
    // caller owns the session.
    if (!cipher || !session ||
        SSL_SESSION_set1_master_key(session, psk.key.data(), psk.key.size()) != 1 ||
        SSL_SESSION_set_cipher(session, cipher) != 1 ||
        SSL_SESSION_set_protocol_version(session, TLS1_3_VERSION) != 1) {
      if (session) SSL_SESSION_free(session);
      return nullptr;
    }
    return session;
  }

  // Server side of the TLS 1.3 external PSK. An unknown identity returns 1 with no session, so the
  // handshake goes on without this PSK. Returning 0 happens only when the identity matches but no
  // session could be built.
  static int FindSession(SSL* ssl, const unsigned char* identity, std::size_t size,
                         SSL_SESSION** session) {
    *session = nullptr;  // an unknown identity: no key, the handshake fails
    const State* s = Of(ssl);
    // The identity must match byte for byte, length included, so a prefix of the configured
    // identity does not match.
    if (!s || std::string(reinterpret_cast<const char*>(identity), size) != s->psk.identity) {
      return 1;
    }
    *session = Session13(ssl, s->psk);
    return *session ? 1 : 0;
  }

  // Client side: offers the configured identity with a fresh session. Returning 0 here is reserved
  // for a missing State or a failed session.
  static int UseSession(SSL* ssl, const EVP_MD* md, const unsigned char** identity,
                        std::size_t* size, SSL_SESSION** session) {
    *session = nullptr;
    const State* s = Of(ssl);
    if (!s) return 0;
    SSL_SESSION* made = Session13(ssl, s->psk);
    if (!made) return 0;
    // A second ClientHello for another hash than the suite's: no PSK then.
    if (md != nullptr && md != SSL_CIPHER_get_handshake_digest(SSL_SESSION_get0_cipher(made))) {
      SSL_SESSION_free(made);
      return 1;
    }
    *identity = reinterpret_cast<const unsigned char*>(s->psk.identity.data());
    *size = s->psk.identity.size();
    *session = made;
    return 1;
  }

  static unsigned int ClientKey(SSL* ssl, const char* /*hint*/, char* identity,
                                unsigned int max_identity, unsigned char* key,
                                unsigned int max_key) {
    const State* s = Of(ssl);
    return ssl::ClientKey(s ? &s->psk : nullptr, identity, max_identity, key, max_key);
  }
};

Channel::Channel(Role role, const Psk& psk) : state_(std::make_unique<State>()) {
  // Empties the error queue first, so Reasons reports only failures of this setup.
  ERR_clear_error();
  State& s = *state_;
  s.psk = psk;
  s.ctx = SSL_CTX_new(TLS_method());
  if (!s.ctx) throw TlsError("TLS cannot be set up: " + Reasons());
  // TLS 1.3 with the key as an external PSK where both ends can, else 1.2
  // with the PSK suites.
  SSL_CTX_set_min_proto_version(s.ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(s.ctx, TLS1_3_VERSION);
  // No session tickets, no renegotiation and no session cache: every channel does a full handshake
  // with the PSK and resumes nothing.
  SSL_CTX_set_options(s.ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_num_tickets(s.ctx, 0);
  SSL_CTX_set_session_cache_mode(s.ctx, SSL_SESS_CACHE_OFF);
  // The first list governs TLS 1.2 suites and the second TLS 1.3 suites; either one being refused
  // stops setup.
  if (SSL_CTX_set_cipher_list(s.ctx, kPskSuites) != 1 ||
      SSL_CTX_set_ciphersuites(s.ctx, kPskSuite13) != 1) {
    throw TlsError("TLS cannot be set up: " + Reasons());
  }
  // Each role registers both the TLS 1.2 callback and the TLS 1.3 session callback, so either
  // protocol version finds the key.
  if (role == Role::kServer) {
    SSL_CTX_set_psk_server_callback(s.ctx, &State::ServerKey);
    SSL_CTX_set_psk_find_session_callback(s.ctx, &State::FindSession);
  } else {
    SSL_CTX_set_psk_client_callback(s.ctx, &State::ClientKey);
    SSL_CTX_set_psk_use_session_callback(s.ctx, &State::UseSession);
  }
  // The record watcher is installed for both roles; it only acts once `established` is set.
  SSL_CTX_set_msg_callback(s.ctx, &State::Watch);
  s.ssl = SSL_new(s.ctx);
  s.in = BIO_new(BIO_s_mem());
  s.out = BIO_new(BIO_s_mem());
  // On failure only the BIOs need freeing here. The SSL and context are already in State, and
  // since `state_` was fully constructed, its destructor frees them when the constructor throws.
  if (!s.ssl || !s.in || !s.out) {
    if (s.in) BIO_free(s.in);
    if (s.out) BIO_free(s.out);
    throw TlsError("TLS cannot be set up: " + Reasons());
  }
  // An empty input BIO then reads as "retry later" instead of end of stream, so running out of
  // bytes makes OpenSSL wait for more rather than fail.
  BIO_set_mem_eof_return(s.in, -1);  // nothing yet is no end
  SSL_set_bio(s.ssl, s.in, s.out);
  // The State is attached before the first handshake step, so the PSK callbacks can reach it.
  SSL_set_app_data(s.ssl, &s);
  if (role == Role::kServer) {
    SSL_set_accept_state(s.ssl);
  } else {
    SSL_set_connect_state(s.ssl);
  }
}

Channel::~Channel() = default;

// Runs the handshake with no input. A client writes its first flight into the output BIO for
// Output(); a server has nothing to do until the peer's bytes arrive.
void Channel::Start() {
  std::vector<std::uint8_t> none;
  Receive({}, none);
}

void Channel::Receive(std::span<const std::uint8_t> from_peer, std::vector<std::uint8_t>& plain) {
  State& s = *state_;
  // Every call passes through Feed. Before the handshake completes no application data is read, so
  // `plain` is left untouched.
  s.established = ssl::Feed(s.ssl, s.in, from_peer, s.established, "TLS", kNoReason);
  if (!s.established) return;
  // Reads plaintext in 4096-byte chunks until SSL_read stops giving data. For example, 10000 bytes
  // arrive as 4096, 4096 and 1808, and the fourth read returns 0 or less.
  std::array<std::uint8_t, 4096> buffer{};
  for (;;) {
    const int n = SSL_read(s.ssl, buffer.data(), static_cast<int>(buffer.size()));
    // Watch sets the flag during SSL_read, so it is tested after each read. The error queue is
    // emptied so whatever OpenSSL queued does not show up in a later error's reasons.
    if (s.renegotiation) {
      ERR_clear_error();
      throw TlsError("TLS renegotiation refused (the peer asked for a new handshake)");
    }
    if (n > 0) {
      plain.insert(plain.end(), buffer.begin(), buffer.begin() + n);
      continue;
    }
    // A close-notify marks the peer closed. Otherwise the read is only waiting for more bytes, and
    // any other failure has already thrown inside ReadEnded.
    if (ssl::ReadEnded(s.ssl, n, "TLS", kNoReason)) s.peer_closed = true;
    return;
  }
}

void Channel::Send(std::span<const std::uint8_t> plain) {
  State& s = *state_;
  // Data is refused until the handshake is done.
  if (!s.established) throw TlsError("TLS: data to send before the handshake is done");
  ssl::Write(s.ssl, plain, "TLS");
}

void Channel::Close() {
  State& s = *state_;
  // Does nothing before the handshake or on a second call, so the close-notify is queued at most
  // once.
  if (!s.established || s.closing) return;
  s.closing = true;
  ssl::Shutdown(s.ssl);
}

// Nothing reaches the peer on its own. After Start, Receive, Send or Close the caller must call
// this and send what it returns.
std::vector<std::uint8_t> Channel::Output() { return ssl::Drain(state_->out); }

bool Channel::Established() const { return state_->established; }
bool Channel::PeerClosed() const { return state_->peer_closed; }

std::string Channel::Version() const {
  if (!state_->established) return {};
  return SSL_get_version(state_->ssl);
}

std::string Channel::Suite() const {
  if (!state_->established) return {};
  // May give null; an empty string is returned then.
  const char* name = SSL_get_cipher_name(state_->ssl);
  return name ? name : "";
}

}  // namespace hartip
