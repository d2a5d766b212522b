// TLS with pre-shared keys for HART-IP version 2 sessions over TCP.
//
// A version-2 session starts in the clear: the client's session initiate
// (header version 2) and the server's answer; then the TLS handshake runs on
// the same TCP connection and every later message goes inside TLS. Only
// pre-shared keys (an identity and its key bytes), no certificates: TLS 1.3
// with the key as an external PSK (TLS_AES_128_GCM_SHA256) where both ends
// can, otherwise TLS 1.2 with the suites PSK-AES128-GCM-SHA256,
// PSK-AES128-CBC-SHA256 and PSK-AES128-CCM.
//
// Channel is the TLS engine without any I/O of its own: the caller hands it
// what came from the peer and sends what it has to send, so the server's
// asynchronous connections and the client's blocking socket share it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace hartip {

constexpr std::uint8_t kSecureVersion = 2;  // the header version of a session inside TLS

// The TLS 1.2 suites offered and accepted, in order of preference (OpenSSL
// names); DTLS 1.2 takes the same.
inline constexpr const char* kPskSuites =
    "PSK-AES128-GCM-SHA256:PSK-AES128-CBC-SHA256:PSK-AES128-CCM";
// The TLS 1.3 suite.
inline constexpr const char* kPskSuite13 = "TLS_AES_128_GCM_SHA256";

struct Psk {
  std::string identity;
  std::vector<std::uint8_t> key;
};

// Reads a key file: lines `identity NAME` and `key HEX` (blank lines and
// lines starting with # are skipped). Refused unless only its owner may read
// it (no permission bits for group or others). Throws std::runtime_error
// naming the file and what is wrong; the key's text never appears in it.
Psk LoadPskFile(const std::string& path);

// A handshake that failed, an alert from the peer, or a record that does not
// decrypt. The text names what OpenSSL reported, never a key.
class TlsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Channel {
 public:
  enum class Role : std::uint8_t { kClient, kServer };
  // The server accepts only `psk`'s identity with its key; the client offers it.
  Channel(Role role, const Psk& psk);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Starts the handshake (the client's first flight goes to Output()).
  void Start();
  // Bytes from the peer; the plaintext they carry is appended to `plain`.
  // Throws TlsError when the handshake fails or a record is refused.
  void Receive(std::span<const std::uint8_t> from_peer, std::vector<std::uint8_t>& plain);
  // Plaintext to send, once the handshake is done (earlier: TlsError).
  void Send(std::span<const std::uint8_t> plain);
  // Queues the close-notify alert (once the handshake is done).
  void Close();
  // The bytes waiting to go to the peer (taken out of the channel).
  std::vector<std::uint8_t> Output();
  bool Established() const;
  // The peer sent its close-notify.
  bool PeerClosed() const;
  // The suite agreed on (empty before the handshake is done).
  std::string Suite() const;
  // The version agreed on: "TLSv1.3" or "TLSv1.2" (empty before).
  std::string Version() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hartip
