// DTLS 1.2 with pre-shared keys for HART-IP version 2 sessions over UDP.
//
// As over TCP, the session starts in the clear: the client's version-2
// session initiate datagram and the server's answer. Then the client runs the
// DTLS handshake from the same local port to the server's port, and every
// later message goes as the plaintext of one DTLS record. The server's first
// answer to a ClientHello is a HelloVerifyRequest with a cookie (an HMAC over
// the client's address and port with a secret made when the listener is
// made), and it keeps nothing for a ClientHello until one comes back with a
// valid cookie. Same keys and suites as TLS over TCP (see tls.h).
//
// DatagramChannel is the DTLS engine without I/O of its own, like Channel:
// one datagram in, the datagrams to send out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hartip/tls.h"

namespace hartip {

class DatagramChannel {
 public:
  // The client's end, offering `psk`.
  explicit DatagramChannel(const Psk& psk);
  ~DatagramChannel();
  DatagramChannel(const DatagramChannel&) = delete;
  DatagramChannel& operator=(const DatagramChannel&) = delete;

  // Starts the handshake (the client's ClientHello goes to Output()).
  void Start();
  // One datagram from the peer; the plaintext of each record it carries is
  // appended to `messages` as one message. Throws TlsError when the
  // handshake fails (an alert from the peer, an unknown identity).
  void Receive(std::span<const std::uint8_t> datagram,
               std::vector<std::vector<std::uint8_t>>& messages);
  // One message as one record (TlsError before the handshake is done).
  void Send(std::span<const std::uint8_t> plain);
  // Queues the close-notify alert.
  void Close();
  // The datagram waiting to go to the peer (empty: nothing).
  std::vector<std::uint8_t> Output();
  // Sends the last flight again when its retransmission time has passed.
  void Retransmit();
  // How long until the last flight is due to be sent again (nothing when no
  // flight waits for an answer).
  std::optional<std::chrono::milliseconds> RetransmitIn() const;
  bool Established() const;
  bool PeerClosed() const;
  std::string Suite() const;

 private:
  friend class DatagramListener;
  struct State;
  explicit DatagramChannel(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The server's side before a channel exists: checks ClientHellos' cookies
// without keeping anything per source.
class DatagramListener {
 public:
  explicit DatagramListener(const Psk& psk);
  ~DatagramListener();
  DatagramListener(const DatagramListener&) = delete;
  DatagramListener& operator=(const DatagramListener&) = delete;

  struct Verdict {
    // The ClientHello carried a valid cookie: the server's channel, which
    // goes on with that ClientHello at its first Receive (an empty one).
    std::unique_ptr<DatagramChannel> channel;
    // Otherwise what to send back (a HelloVerifyRequest), maybe nothing.
    std::vector<std::uint8_t> reply;
  };
  // The key channels made from now on take (a new client key).
  void SetPsk(const Psk& psk);
  // `datagram` came from `peer` (its address and port as text).
  Verdict Listen(std::span<const std::uint8_t> datagram, const std::string& peer);

  // Whether `datagram` starts with a DTLS record header (content type, then
  // version 1.0 or 1.2).
  static bool LooksLikeDtls(std::span<const std::uint8_t> datagram);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hartip
