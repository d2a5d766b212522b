/*
 * Drives an OpenSSL SSL object over memory BIOs for a transport that moves the bytes itself. Feed
 * pushes received bytes into the input BIO and advances the handshake; ReadEnded interprets a read
 * result; Write encrypts; Drain takes the bytes waiting to be sent. Failures become TlsError, with
 * text gathered from the OpenSSL error queue by Reasons. ServerKey and ClientKey answer the PSK
 * callbacks from one configured identity and key.
 */
#include "hartip/ssl_engine.h"

#include <openssl/err.h>

#include <array>
#include <cstring>

namespace hartip::ssl {

// Empties the thread's error queue, joining reason strings with "; ". Where an error has no reason
// string, its full text is used; with no errors, the text is none.
std::string Reasons(std::string_view none) {
  std::string text;
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
    std::array<char, 256> buffer{};
    ERR_error_string_n(e, buffer.data(), buffer.size());
    const char* reason = ERR_reason_error_string(e);
    if (!text.empty()) text += "; ";
    text += reason ? reason : buffer.data();
  }
  return text.empty() ? std::string(none) : text;
}

unsigned int ServerKey(const Psk* psk, const char* identity, unsigned char* key,
                       unsigned int max_key) {
  // Returning 0 fails the handshake: no PSK, a different identity, or a key longer than max_key.
  if (!psk || identity == nullptr || psk->identity != identity || psk->key.size() > max_key) {
    return 0;  // an unknown identity: the handshake fails
  }
  std::memcpy(key, psk->key.data(), psk->key.size());
  return static_cast<unsigned int>(psk->key.size());
}

unsigned int ClientKey(const Psk* psk, char* identity, unsigned int max_identity,
                       unsigned char* key, unsigned int max_key) {
  // The +1 makes room for the terminating NUL, which is copied with the identity.
  if (!psk || psk->identity.size() + 1 > max_identity || psk->key.size() > max_key) return 0;
  std::memcpy(identity, psk->identity.c_str(), psk->identity.size() + 1);
  std::memcpy(key, psk->key.data(), psk->key.size());
  return static_cast<unsigned int>(psk->key.size());
}

bool Feed(SSL* ssl, BIO* in, std::span<const std::uint8_t> from_peer, bool established,
          std::string_view layer, std::string_view none) {
  // The queue is cleared so that Reasons reports only errors from this call.
  ERR_clear_error();
  if (!from_peer.empty() && BIO_write(in, from_peer.data(), static_cast<int>(from_peer.size())) !=
                                static_cast<int>(from_peer.size())) {
    throw TlsError(std::string(layer) + " buffer: " + Reasons(none));
  }
  // Once established, the bytes are only buffered, and reading them is left to the caller.
  if (established) return true;
  const int r = SSL_do_handshake(ssl);
  if (r == 1) return true;
  const int e = SSL_get_error(ssl, r);
  // The handshake waits for more bytes from the peer; false means not finished yet.
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return false;
  throw TlsError(std::string(layer) + " handshake failed: " + Reasons(none));
}

bool ReadEnded(SSL* ssl, int n, std::string_view layer, std::string_view none) {
  const int e = SSL_get_error(ssl, n);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return false;
  // The peer sent its close-notify; true means the stream has ended.
  if (e == SSL_ERROR_ZERO_RETURN) return true;
  throw TlsError(std::string(layer) + " record refused: " + Reasons(none));
}

void Write(SSL* ssl, std::span<const std::uint8_t> plain, std::string_view layer) {
  ERR_clear_error();
  if (plain.empty()) return;
  const int n = SSL_write(ssl, plain.data(), static_cast<int>(plain.size()));
  if (n != static_cast<int>(plain.size())) {
    throw TlsError(std::string(layer) + " write failed: " + Reasons("the connection failed"));
  }
}

void Shutdown(SSL* ssl) {
  // The queue is cleared on both sides, so a failed close-notify leaves nothing for a later
  // Reasons.
  ERR_clear_error();
  SSL_shutdown(ssl);
  ERR_clear_error();
}

std::vector<std::uint8_t> Drain(BIO* out) {
  std::vector<std::uint8_t> bytes(BIO_ctrl_pending(out));
  if (!bytes.empty()) {
    const int n = BIO_read(out, bytes.data(), static_cast<int>(bytes.size()));
    // A short read shrinks the result, and a failed read leaves it empty.
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  return bytes;
}

}  // namespace hartip::ssl
