#include "hartip/capture_file.h"

#include <fmt/format.h>
#include <pcap/pcap.h>

#include <array>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "hartip/message.h"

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

void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  Put16(out, at, v >> 16);
  Put16(out, at + 2, v & 0xFFFF);
}

std::uint16_t IpChecksum(std::span<const std::uint8_t> header) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < header.size(); i += 2) sum += header[i] << 8 | header[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

class CaptureFile::Impl {
 public:
  Impl(const std::string& path, Clock clock) : clock_(std::move(clock)) {
    pcap_ = pcap_open_dead(DLT_RAW, 65535);
    if (!pcap_) throw std::runtime_error("cannot start a capture");
    dumper_ = pcap_dump_open(pcap_, path.c_str());
    if (!dumper_) {
      const std::string why = pcap_geterr(pcap_);
      pcap_close(pcap_);
      throw std::runtime_error(fmt::format("cannot write the capture file {}: {}", path, why));
    }
  }
  ~Impl() {
    pcap_dump_close(dumper_);
    pcap_close(pcap_);
  }

  void Packet(CaptureDirection direction, CaptureTransport transport,
              std::span<const std::uint8_t> payload) {
    std::lock_guard lock(mutex_);
    const bool out = direction == CaptureDirection::kToDevice;
    const bool tcp = transport == CaptureTransport::kTcp;
    const std::size_t l4 = tcp ? kTcpHeader : kUdpHeader;
    std::vector<std::uint8_t> packet(kIpHeader + l4 + payload.size(), 0);
    // IPv4
    packet[0] = 0x45;
    Put16(packet, 2, static_cast<std::uint32_t>(packet.size()));
    Put16(packet, 4, ++ip_id_);
    packet[8] = 64;
    packet[9] = tcp ? kProtocolTcp : kProtocolUdp;
    Put32(packet, 12, out ? kHostAddress : kDeviceAddress);
    Put32(packet, 16, out ? kDeviceAddress : kHostAddress);
    Put16(packet, 10, IpChecksum(std::span(packet).first(kIpHeader)));
    // TCP or UDP (checksums left 0: not computed, which dissectors accept)
    Put16(packet, kIpHeader, out ? kHostPort : kDefaultPort);
    Put16(packet, kIpHeader + 2, out ? kDefaultPort : kHostPort);
    if (tcp) {
      auto& mine = out ? host_seq_ : device_seq_;
      const auto& theirs = out ? device_seq_ : host_seq_;
      Put32(packet, kIpHeader + 4, mine);
      Put32(packet, kIpHeader + 8, theirs);
      packet[kIpHeader + 12] = 0x50;  // header of 5 words
      packet[kIpHeader + 13] = 0x18;  // PSH, ACK
      Put16(packet, kIpHeader + 14, 65535);
      mine += static_cast<std::uint32_t>(payload.size());
    } else {
      Put16(packet, kIpHeader + 4, static_cast<std::uint32_t>(kUdpHeader + payload.size()));
    }
    std::copy(payload.begin(), payload.end(), packet.begin() + static_cast<long>(kIpHeader + l4));

    const auto since_epoch = clock_().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(us / 1000000);
    header.ts.tv_usec = static_cast<suseconds_t>(us % 1000000);
    header.caplen = header.len = static_cast<bpf_u_int32>(packet.size());
    pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, packet.data());
    pcap_dump_flush(dumper_);  // a capture is for bug reports: keep it whole if the tool dies
    ++packets_;
  }

  std::uint16_t PduSequence(bool request) {
    std::lock_guard lock(mutex_);
    return request ? ++pdu_sequence_ : pdu_sequence_;
  }
  int Packets() const { return packets_; }

 private:
  Clock clock_;
  pcap_t* pcap_ = nullptr;
  pcap_dumper_t* dumper_ = nullptr;
  std::mutex mutex_;
  std::uint16_t ip_id_ = 0;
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
  impl_->Packet(direction, transport, message);
}

void CaptureFile::Frame(CaptureDirection direction, std::span<const std::uint8_t> frame) {
  std::size_t skip = 0;
  while (skip < frame.size() && frame[skip] == 0xFF) ++skip;
  const Bytes body(frame.begin() + static_cast<long>(skip), frame.end());
  const bool request = direction == CaptureDirection::kToDevice;
  // A reply carries the sequence number of its request, as over HART-IP.
  const std::uint16_t sequence = impl_->PduSequence(request);
  impl_->Packet(direction, CaptureTransport::kUdp,
                Encode(request ? MessageType::kRequest : MessageType::kResponse,
                       MessageId::kTokenPassingPdu, sequence, 0, body));
}

int CaptureFile::Packets() const { return impl_->Packets(); }

CapturingLink::CapturingLink(std::unique_ptr<hart::FrameExchange> inner, std::shared_ptr<CaptureFile> file)
    : inner_(std::move(inner)), file_(std::move(file)) {}

std::optional<hart::Bytes> CapturingLink::Transact(std::span<const std::uint8_t> request) {
  file_->Frame(CaptureDirection::kToDevice, request);
  auto reply = inner_->Transact(request);
  if (reply) file_->Frame(CaptureDirection::kFromDevice, *reply);
  return reply;
}

}  // namespace hartip
