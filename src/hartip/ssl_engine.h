// What the TLS and DTLS engines (tls.cpp, dtls.cpp) share on top of OpenSSL:
// the reasons of a failure, the pre-shared key callbacks' work, and the steps
// each takes on its memory buffers. Private to those two files.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hartip/tls.h"

namespace hartip::ssl {

// What OpenSSL queued up about the last failure, oldest first; `none` when
// it queued nothing.
std::string Reasons(std::string_view none);

// A server's key for `identity`: the key's size, 0 (the handshake fails)
// for another identity or no key.
unsigned int ServerKey(const Psk* psk, const char* identity, unsigned char* key,
                       unsigned int max_key);
// A client's identity and key: the key's size, 0 when they do not fit.
unsigned int ClientKey(const Psk* psk, char* identity, unsigned int max_identity,
                       unsigned char* key, unsigned int max_key);

// Hands `from_peer` to the engine (through `in`) and, while `established`
// is false, runs the handshake on: whether it is done now. Throws TlsError
// naming `layer` (TLS, DTLS) and OpenSSL's reasons (`none` when it gave none).
bool Feed(SSL* ssl, BIO* in, std::span<const std::uint8_t> from_peer, bool established,
          std::string_view layer, std::string_view none);
// What an SSL_read that gave `n` (0 or less) means: true for the peer's
// close-notify, false when it waits for more; throws TlsError for a refused
// record.
bool ReadEnded(SSL* ssl, int n, std::string_view layer, std::string_view none);
// Writes `plain` whole; throws TlsError naming `layer` (TLS, DTLS).
void Write(SSL* ssl, std::span<const std::uint8_t> plain, std::string_view layer);
// Queues the close-notify.
void Shutdown(SSL* ssl);
// The bytes waiting in `out`, taken out of it.
std::vector<std::uint8_t> Drain(BIO* out);

}  // namespace hartip::ssl
