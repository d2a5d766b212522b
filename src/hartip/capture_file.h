// Writes the frames a host exchanges to a pcapng file that Wireshark and
// tshark open: every HART-IP message as an IPv4 packet between the host and
// the server (TCP segments or UDP datagrams, as it went), and the frames of a
// direct link wrapped in HART-IP token-passing PDUs over UDP, so the HART
// dissector reads them too. Messages that went inside TLS or DTLS are written
// as the host saw them before encryption; the file's comment says so, and so
// does a comment on each of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "protocol/frame_exchange.h"

namespace hartip {

enum class CaptureTransport : std::uint8_t { kTcp, kUdp };
enum class CaptureDirection : std::uint8_t { kToDevice, kFromDevice };

class CaptureFile {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Creates (or truncates) `path`. Throws std::runtime_error naming the file
  // and the reason when it cannot be written.
  explicit CaptureFile(const std::string& path, Clock clock = std::chrono::system_clock::now);
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // One whole HART-IP message as it went over `transport`.
  void Message(CaptureDirection direction, CaptureTransport transport,
               std::span<const std::uint8_t> message);
  // One HART frame of a direct link (preambles, if any, are left out).
  void Frame(CaptureDirection direction, std::span<const std::uint8_t> frame);
  // Packets written so far.
  int Packets() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// A link that writes every request and reply of the link it wraps to a
// capture file as direct-link frames.
class CapturingLink final : public hart::FrameExchange {
 public:
  CapturingLink(std::unique_ptr<hart::FrameExchange> inner, std::shared_ptr<CaptureFile> file);
  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override;
  int Preambles() const override { return inner_->Preambles(); }

 private:
  std::unique_ptr<hart::FrameExchange> inner_;
  std::shared_ptr<CaptureFile> file_;
};

}  // namespace hartip
