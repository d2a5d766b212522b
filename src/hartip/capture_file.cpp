/*
 * Turns HART-IP messages and direct-link HART frames into a pcapng file. Each payload becomes an
 * IPv4 packet with a TCP or UDP header between two loopback addresses, wrapped in an Enhanced
 * Packet Block. CaptureFile::Message first passes the message through WithoutKey, which zeros the
 * client key of command 542 when one is present. CaptureFile::Frame strips preambles and wraps the
 * frame in a token-passing PDU. Impl writes the section and interface blocks once, at
 * construction. It then writes each packet under one mutex, which guards the shared IP id, the TCP
 * sequence number of each side, the PDU sequence counter and the file, and flushes every block as
 * it goes.
 */
#include "hartip/capture_file.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "hartip/bodies.h"
#include "hartip/key_store.h"
#include "hartip/message.h"
#include "hartip/tls.h"

namespace hartip {
namespace {

// The two ends every packet is between: the host, and the device (or the
// HART-IP server) on the registered port, so dissectors pick it up.
constexpr std::uint32_t kHostAddress = 0x7F000001;    // 127.0.0.1
constexpr std::uint32_t kDeviceAddress = 0x7F000002;  // 127.0.0.2
constexpr std::uint16_t kHostPort = 49152;
constexpr std::size_t kIpHeader = 20;
constexpr std::size_t kTcpHeader = 20;
constexpr std::size_t kUdpHeader = 8;
constexpr std::uint8_t kProtocolTcp = 6;
constexpr std::uint8_t kProtocolUdp = 17;

// Writes big-endian, that is network order, at a fixed offset; the vector must already be large
// enough, since nothing here grows it.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  Put16(out, at, v >> 16);
  Put16(out, at + 2, v & 0xFFFF);
}

// Ones'-complement sum of big-endian 16-bit words, with carries folded back in, then inverted; the
// checksum field must still be zero when this runs. Example: a sum of 0x10005 folds to 0x0006 and
// yields 0xFFF9.
std::uint16_t IpChecksum(std::span<const std::uint8_t> header) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < header.size(); i += 2) sum += header[i] << 8 | header[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// pcapng: blocks, options, the link type of packets that start with their IP header.
constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kEnhancedPacket = 6;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint16_t kLinkTypeRaw = 101;
constexpr std::uint16_t kOptionComment = 1;
constexpr std::uint16_t kOptionUserApplication = 4;

constexpr const char* kFileComment =
    "HART-IP messages as ddhost sent and received them. Messages of version-2 sessions went "
    "inside TLS (TCP) or DTLS (UDP); they are shown here decrypted, each with a comment that "
    "says so. Addresses and ports are stand-ins: the host is 127.0.0.1, the device 127.0.0.2.";

// Whether a HART-IP message went inside TLS or DTLS: every message of a
// version-2 session but its session initiate, which goes in the clear.
bool Decrypted(std::span<const std::uint8_t> message) {
  // Byte 0 is the protocol version and byte 2 the message id; a message shorter than three bytes
  // counts as sent in the clear.
  return message.size() >= 3 && message[0] == kSecureVersion &&
         message[2] != static_cast<std::uint8_t>(MessageId::kSessionInitiate);
}

// Command 542 (write client key) carries a key in bytes 3-68 of its data:
// the message with those bytes zero, or nothing when it carries no key.
void ZeroKey(Bytes& data, std::size_t at) {
  // The zeroed range is [at+3, at+69), 66 bytes, clipped to the data's end: 10 bytes of data with
  // at 0 has only bytes 3-9 zeroed.
  constexpr std::size_t kKeyFrom = 3;
  constexpr std::size_t kKeyEnd = 69;
  for (std::size_t i = at + kKeyFrom; i < std::min(data.size(), at + kKeyEnd); ++i) data[i] = 0;
}
std::optional<Bytes> WithoutKey(std::span<const std::uint8_t> message) {
  // An empty message has no version byte to hand to Decode.
  if (message.empty()) return std::nullopt;
  try {
    hartip::Message m = Decode(message, message[0]);
    if (m.header.id == MessageId::kTokenPassingPdu) {
      hart::Frame frame = hart::Decode(m.body);
      // Only a command 31 whose first two data bytes name command 542 qualifies; its own data then
      // starts at offset 2, hence ZeroKey at 2.
      if (frame.command != 31 || frame.data.size() < 2 ||
          hart::GetUnsigned(frame.data, 2) != kWriteClientPsk) {
        return std::nullopt;
      }
      ZeroKey(frame.data, 2);
      // The frame and then the message are encoded again, so their lengths and headers stay
      // consistent with the zeroed body.
      m.body = hart::Encode(frame, 0);
      return Encode(m);
    }
    if (m.header.id != MessageId::kDirectPdu) return std::nullopt;
    // When no command 542 appears, nullopt makes the caller write the original bytes with no key
    // note.
    bool found = false;
    if (m.header.type == MessageType::kRequest) {
      auto commands = DecodeDirectRequest(m.body);
      for (auto& c : commands) {
        if (c.command != kWriteClientPsk) continue;
        found = true;
        ZeroKey(c.data, 0);
      }
      if (found) m.body = EncodeDirectRequest(commands);
    } else {
      auto reply = DecodeDirectReply(m.body);
      for (auto& r : reply.results) {
        if (r.command != kWriteClientPsk) continue;
        found = true;
        ZeroKey(r.data, 0);
      }
      if (found) m.body = EncodeDirectReply(reply);
    }
    return found ? std::optional<Bytes>(Encode(m)) : std::nullopt;
  } catch (const HartIpError&) {
    return std::nullopt;
  } catch (const hart::FrameError&) {
    return std::nullopt;
  }
}

// One pcapng block in the machine's byte order (the section's magic tells
// readers which).
class Block {
 public:
  // Block layout is type, total length, body, then total length again; the placeholder at offset 4
  // is patched by Finish.
  explicit Block(std::uint32_t type) {
    U32(type);
    U32(0);  // total length, set by Finish
  }
  // Raw copies values in host byte order, which the byte-order magic of the section header
  // announces to readers.
  void U16(std::uint16_t v) { Raw(&v, sizeof v); }
  void U32(std::uint32_t v) { Raw(&v, sizeof v); }
  void Bytes(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    // pcapng needs 4-byte alignment: an enhanced packet block is 28 bytes before its data, so a
    // 45-byte packet takes it to 73 and the padding to 76.
    Pad();
  }
  // An option is its code, its unpadded length and its padded text; setting options_ makes Finish
  // close the list with an end-of-options word.
  void Option(std::uint16_t code, std::string_view text) {
    options_ = true;
    U16(code);
    U16(static_cast<std::uint16_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    Pad();
  }
  // The total counts the trailing length field, hence +4. bytes_ is moved out, so each block can
  // be finished only once.
  std::vector<std::uint8_t> Finish() {
    if (options_) U32(0);  // end of options
    const auto total = static_cast<std::uint32_t>(bytes_.size() + 4);
    U32(total);
    std::memcpy(bytes_.data() + 4, &total, sizeof total);
    return std::move(bytes_);
  }

 private:
  void Raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  void Pad() { bytes_.resize((bytes_.size() + 3) / 4 * 4, 0); }
  std::vector<std::uint8_t> bytes_;
  bool options_ = false;
};

}  // namespace

class CaptureFile::Impl {
 public:
  // If Start throws, the file is closed here, because the destructor does not run for a
  // constructor that throws.
  Impl(const std::string& path, Clock clock) : path_(path), clock_(std::move(clock)) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
      throw std::runtime_error(
          fmt::format("cannot write the capture file {}: {}", path, std::strerror(errno)));
    }
    try {
      Start();
    } catch (...) {
      std::fclose(file_);
      throw;
    }
  }
  ~Impl() { std::fclose(file_); }

  // The section (with the file's comment) and the one interface: raw IPv4.
  void Start() {
    Block section(kSectionHeader);
    section.U32(kByteOrderMagic);
    section.U16(1);  // version 1.0
    section.U16(0);
    section.U32(0xFFFFFFFF);  // section length not given
    section.U32(0xFFFFFFFF);
    section.Option(kOptionComment, kFileComment);
    section.Option(kOptionUserApplication, "ddhost");
    Write(section);
    Block interface(kInterfaceDescription);
    // The only interface, index 0, which each packet block names; its fields are link type, a
    // reserved zero and the snapshot length.
    interface.U16(kLinkTypeRaw);
    interface.U16(0);
    interface.U32(65535);  // snapshot length
    Write(interface);
  }

  void Packet(CaptureDirection direction, CaptureTransport transport,
              std::span<const std::uint8_t> payload, bool key_left_out = false) {
    // The lock makes messages from several threads come out as whole blocks, with the counters
    // below kept in step.
    std::lock_guard lock(mutex_);
    const bool out = direction == CaptureDirection::kToDevice;
    const bool tcp = transport == CaptureTransport::kTcp;
    const std::size_t l4 = tcp ? kTcpHeader : kUdpHeader;
    std::vector<std::uint8_t> packet(kIpHeader + l4 + payload.size(), 0);
    // IPv4
    packet[0] = 0x45;
    Put16(packet, 2, static_cast<std::uint32_t>(packet.size()));
    // Pre-increment, so the first packet has id 1; the 16-bit counter wraps from 65535 to 0.
    Put16(packet, 4, ++ip_id_);
    // Time to live.
    packet[8] = 64;
    packet[9] = tcp ? kProtocolTcp : kProtocolUdp;
    Put32(packet, 12, out ? kHostAddress : kDeviceAddress);
    Put32(packet, 16, out ? kDeviceAddress : kHostAddress);
    // Runs only after every other IP field is set, while bytes 10-11 are still zero.
    Put16(packet, 10, IpChecksum(std::span(packet).first(kIpHeader)));
    // TCP or UDP (checksums left 0: not computed, which dissectors accept)
    Put16(packet, kIpHeader, out ? kHostPort : kDefaultPort);
    Put16(packet, kIpHeader + 2, out ? kDefaultPort : kHostPort);
    if (tcp) {
      // Each side's number starts at 1 and grows by its payload; the acknowledgement carries the
      // other side's number. Example: after the host sends 30 bytes, host_seq_ is 31, and the
      // device's next segment acknowledges 31.
      auto& mine = out ? host_seq_ : device_seq_;
      const auto& theirs = out ? device_seq_ : host_seq_;
      Put32(packet, kIpHeader + 4, mine);
      Put32(packet, kIpHeader + 8, theirs);
      packet[kIpHeader + 12] = 0x50;  // header of 5 words
      packet[kIpHeader + 13] = 0x18;  // PSH, ACK
      Put16(packet, kIpHeader + 14, 65535);
      mine += static_cast<std::uint32_t>(payload.size());
    } else {
      // The UDP length covers its 8-byte header plus the payload.
      Put16(packet, kIpHeader + 4, static_cast<std::uint32_t>(kUdpHeader + payload.size()));
    }
    std::copy(payload.begin(), payload.end(), packet.begin() + static_cast<long>(kIpHeader + l4));

    // Wall-clock time in microseconds since the epoch, split into high and low 32-bit words as the
    // enhanced packet block stores it.
    const auto since_epoch = clock_().time_since_epoch();
    const auto us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
    Block block(kEnhancedPacket);
    block.U32(0);  // the interface
    block.U32(static_cast<std::uint32_t>(us >> 32));
    block.U32(static_cast<std::uint32_t>(us));
    // Captured and original lengths are equal, because no packet is cut short.
    block.U32(static_cast<std::uint32_t>(packet.size()));
    block.U32(static_cast<std::uint32_t>(packet.size()));
    block.Bytes(packet);
    if (Decrypted(payload)) {
      std::string comment = tcp ? "decrypted: this message went inside TLS"
                                : "decrypted: this message went inside DTLS";
      if (key_left_out) comment += "; the client key of command 542 is left out (zeros)";
      block.Option(kOptionComment, comment);
    } else if (key_left_out) {
      block.Option(kOptionComment, "the client key of command 542 is left out (zeros)");
    }
    Write(block);
    ++packets_;
  }

  std::uint16_t PduSequence(bool request) {
    std::lock_guard lock(mutex_);
    // A request takes the next number and a reply reuses the current one, so it matches the
    // request before it; the first request gets 1.
    return request ? ++pdu_sequence_ : pdu_sequence_;
  }
  int Packets() const { return packets_; }

 private:
  void Write(Block& block) {
    const std::vector<std::uint8_t> bytes = block.Finish();
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
        std::fflush(file_) != 0) {  // a capture is for bug reports: keep it whole if the tool dies
      // Only the first failed write or flush throws; later failures return without an exception.
      if (!failed_) {
        failed_ = true;
        throw std::runtime_error(
            fmt::format("cannot write the capture file {}: {}", path_, std::strerror(errno)));
      }
    }
  }

  std::string path_;
  Clock clock_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  std::mutex mutex_;
  std::uint16_t ip_id_ = 0;
  // TCP sequence numbers of the two sides; both start at 1.
  std::uint32_t host_seq_ = 1;
  std::uint32_t device_seq_ = 1;
  std::uint16_t pdu_sequence_ = 0;
  int packets_ = 0;
};

CaptureFile::CaptureFile(const std::string& path, Clock clock)
    : impl_(std::make_unique<Impl>(path, std::move(clock))) {}
CaptureFile::~CaptureFile() = default;

void CaptureFile::Message(CaptureDirection direction, CaptureTransport transport,
                          std::span<const std::uint8_t> message) {
  // Uses the key-zeroed copy, marked with a note, when WithoutKey produced one, and otherwise the
  // message as given.
  if (auto without = WithoutKey(message)) {
    impl_->Packet(direction, transport, *without, true);
  } else {
    impl_->Packet(direction, transport, message);
  }
}

void CaptureFile::Frame(CaptureDirection direction, std::span<const std::uint8_t> frame) {
  std::size_t skip = 0;
  while (skip < frame.size() && frame[skip] == 0xFF) ++skip;
  const Bytes body(frame.begin() + static_cast<long>(skip), frame.end());
  const bool request = direction == CaptureDirection::kToDevice;
  // A reply carries the sequence number of its request, as over HART-IP.
  const std::uint16_t sequence = impl_->PduSequence(request);
  // Direct-link frames always go as UDP, whatever link carried them.
  impl_->Packet(direction, CaptureTransport::kUdp,
                Encode(request ? MessageType::kRequest : MessageType::kResponse,
                       MessageId::kTokenPassingPdu, sequence, 0, body));
}

int CaptureFile::Packets() const { return impl_->Packets(); }

CapturingLink::CapturingLink(std::unique_ptr<hart::FrameExchange> inner,
                             std::shared_ptr<CaptureFile> file)
    : inner_(std::move(inner)), file_(std::move(file)) {}

std::optional<hart::Bytes> CapturingLink::Transact(std::span<const std::uint8_t> request) {
  // The request is written before the inner link runs, so it is captured even if Transact throws;
  // a reply is written only when one came back.
  file_->Frame(CaptureDirection::kToDevice, request);
  auto reply = inner_->Transact(request);
  if (reply) file_->Frame(CaptureDirection::kFromDevice, *reply);
  return reply;
}

}  // namespace hartip
