// The capture reader: HART-IP messages out of pcap and pcapng files.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include "capture_reader.h"
#include "kernel/regular_file.h"

namespace hartip {

namespace {

// U32 and U16 take absolute offsets into the whole capture and decode in the byte order fixed at
// construction; ReadClassic and ReadNg make sure the bytes exist before they ask.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> data, std::size_t offset, bool big_endian)
      : data_(data), offset_(offset), big_(big_endian) {}
  bool Has(std::size_t n) const { return offset_ + n <= data_.size(); }
  // Example: bytes 01 02 03 04 give 0x01020304 when big-endian and 0x04030201 when little-endian.
  std::uint32_t U32(std::size_t at) const {
    const std::uint8_t* p = data_.data() + at;
    return big_ ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                      (std::uint32_t{p[2]} << 8) | p[3]
                : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) |
                      (std::uint32_t{p[1]} << 8) | p[0];
  }
  std::uint16_t U16(std::size_t at) const {
    const std::uint8_t* p = data_.data() + at;
    return static_cast<std::uint16_t>(big_ ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t offset_;
  bool big_;
};

// Packet headers are big-endian whatever the capture file's own byte order, so Extractor reads
// them through these two helpers and not through Reader.
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// An IPv4 address fills only the first 4 of the 16 bytes and leaves the rest zero, so IPv4 and
// IPv6 endpoints share one type; the defaulted comparison orders endpoints for the set and the map
// keys below.
struct Endpoint {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  auto operator<=>(const Endpoint&) const = default;
};

// Packet must be given every packet in file order. UDP clients and TCP streams are remembered from
// one packet to the next, so a message can depend on earlier packets. Take hands over what was
// collected.
class Extractor {
 public:
  explicit Extractor(std::uint16_t port) : port_(port) {}

  // Finds the IP header from the link type, then the transport header from IPv4 or IPv6, and hands
  // TCP payload to Tcp and UDP payload straight to Emit. A packet too short for a header it needs,
  // or of a link type or protocol not handled, is dropped silently. `ip` is the IP header's offset
  // and `end` the end of the IP payload, so trailing link padding is ignored.
  void Packet(std::size_t number, int linktype, std::span<const std::uint8_t> p) {
    std::size_t ip = 0;
    std::uint16_t ethertype = 0;
    if (linktype == 1) {  // Ethernet
      if (p.size() < 14) return;
      ethertype = Be16(&p[12]);
      ip = 14;
      // Steps over stacked 802.1Q and 802.1ad VLAN tags, 4 bytes each, taking the EtherType that
      // follows the last tag.
      while ((ethertype == 0x8100 || ethertype == 0x88A8) && p.size() >= ip + 4) {
        ethertype = Be16(&p[ip + 2]);
        ip += 4;
      }
    } else if (linktype == 101 || linktype == 12 || linktype == 14) {  // raw IP
      if (p.empty()) return;
      // With no link header, the version nibble of the first byte chooses IPv4 or IPv6; the
      // EtherType is set only so that both paths meet below.
      ethertype = (p[0] >> 4) == 6 ? 0x86DD : 0x0800;
    } else if (linktype == 0) {  // BSD loopback: 4-byte family
      // Needs byte 4, the first IP byte, to read its version; the 4-byte family field itself is
      // not read.
      if (p.size() < 5) return;
      ip = 4;
      ethertype = (p[4] >> 4) == 6 ? 0x86DD : 0x0800;
    } else if (linktype == 113) {  // Linux cooked
      if (p.size() < 16) return;
      ethertype = Be16(&p[14]);
      ip = 16;
    } else {
      return;
    }
    Endpoint src, dst;
    std::uint8_t protocol = 0;
    std::size_t transport = 0;
    std::size_t end = p.size();
    if (ethertype == 0x0800) {
      // Needs the 20-byte fixed header and version 4 in the high nibble.
      if (p.size() < ip + 20 || (p[ip] >> 4) != 4) return;
      // IHL counts 32-bit words: IHL 5 means a 20-byte header, so transport starts at ip + 20.
      const std::size_t ihl = static_cast<std::size_t>(p[ip] & 0x0F) * 4;
      const std::size_t total = Be16(&p[ip + 2]);
      // The mask keeps the more-fragments flag and the 13-bit fragment offset; only a packet with
      // both zero is whole.
      if ((Be16(&p[ip + 6]) & 0x3FFF) != 0) return;  // fragments are not reassembled
      protocol = p[ip + 9];
      std::copy_n(&p[ip + 12], 4, src.address.begin());
      std::copy_n(&p[ip + 16], 4, dst.address.begin());
      transport = ip + ihl;
      // Total length includes the IP header, so the payload ends at ip + total, or earlier if the
      // capture cut the packet short.
      end = std::min(end, ip + total);
    } else if (ethertype == 0x86DD) {
      if (p.size() < ip + 40) return;
      protocol = p[ip + 6];
      std::copy_n(&p[ip + 8], 16, src.address.begin());
      std::copy_n(&p[ip + 24], 16, dst.address.begin());
      // IPv6 payload length excludes the 40-byte fixed header, hence ip + 40 + length.
      end = std::min(end, ip + 40 + Be16(&p[ip + 4]));
      transport = ip + 40;
      // Skip hop-by-hop, routing and destination options headers.
      for (int k = 0; k < 8 && (protocol == 0 || protocol == 43 || protocol == 60); ++k) {
        if (end < transport + 8) return;
        protocol = p[transport];
        // An option header's second byte is its length in 8-byte units beyond the first 8: a value
        // of 1 moves transport on by 16. At most 8 such headers are walked.
        transport += (static_cast<std::size_t>(p[transport + 1]) + 1) * 8;
      }
    } else {
      return;
    }
    // A header length that points past the end of the IP payload drops the packet before any
    // transport field is read.
    if (transport > end) return;
    if (protocol == 6) {
      if (end < transport + 20) return;
      src.port = Be16(&p[transport]);
      dst.port = Be16(&p[transport + 2]);
      const std::uint32_t seq = Be32(&p[transport + 4]);
      // The TCP data offset, in the high nibble of byte 12, counts 32-bit words: 5 means a 20-byte
      // header with no options.
      const std::size_t offset = static_cast<std::size_t>(p[transport + 12] >> 4) * 4;
      const std::uint8_t flags = p[transport + 13];
      if (src.port != port_ && dst.port != port_) return;
      if (end < transport + offset) return;
      // Bit 0x02 of the flags is SYN, which restarts the stream in Tcp; the payload runs from the
      // end of the TCP header to the end of the IP payload.
      Tcp(number, src, dst, seq, (flags & 0x02) != 0,
          p.subspan(transport + offset, end - transport - offset));
    } else if (protocol == 17) {
      if (end < transport + 8) return;
      src.port = Be16(&p[transport]);
      dst.port = Be16(&p[transport + 2]);
      // A datagram to the port is a request, and its sender becomes a known client. A datagram
      // between two other ports is kept only if it comes from a known client (a request) or goes
      // to one (a reply); anything else is dropped.
      bool to_server = dst.port == port_;
      if (to_server) {
        udp_clients_.insert(src);
      } else if (src.port != port_) {
        if (udp_clients_.count(src) != 0) {
          to_server = true;
        } else if (udp_clients_.count(dst) == 0) {
          return;
        }
      }
      // Each datagram is taken as exactly one message; Emit ignores an empty payload.
      Emit(number, true, to_server, p.subspan(transport + 8, end - transport - 8));
    }
  }

  // Moves the messages out and leaves out_ in an unspecified state, so it is called once, after
  // the last packet.
  std::vector<CapturedMessage> Take() { return std::move(out_); }

 private:
  // One direction of a TCP connection: `next` is the sequence number expected next, empty until
  // the first segment; `buffer` holds bytes that do not yet form a whole message.
  struct Stream {
    std::optional<std::uint32_t> next;
    Bytes buffer;
  };

  void Tcp(std::size_t number, const Endpoint& src, const Endpoint& dst, std::uint32_t seq,
           bool syn, std::span<const std::uint8_t> payload) {
    // Keyed by (source, destination), so the two directions of a connection are reassembled
    // separately.
    Stream& s = streams_[{src, dst}];
    if (syn) {
      // A SYN uses up one sequence number, so data starts at seq + 1; anything buffered from an
      // earlier connection on the same endpoints is discarded.
      s.next = seq + 1;
      s.buffer.clear();
      return;
    }
    if (!s.next) s.next = seq;
    // The difference is taken modulo 2^32 and read as signed, so sequence wrap-around works: next
    // 0xFFFFFFF0 and seq 0x00000010 give ahead = 32, a gap.
    const auto ahead = static_cast<std::int32_t>(seq - *s.next);
    if (ahead > 0) {  // a gap: start over at this segment
      s.buffer.clear();
      s.next = seq;
    } else if (ahead < 0) {  // a retransmission: keep only what is new
      // Example: next 1000, seq 990, 30 bytes: ahead is -10, so the first 10 bytes are dropped and
      // 20 appended; a segment seen in full before is ignored.
      const std::size_t seen = static_cast<std::size_t>(-static_cast<std::int64_t>(ahead));
      if (seen >= payload.size()) return;
      payload = payload.subspan(seen);
    }
    s.buffer.insert(s.buffer.end(), payload.begin(), payload.end());
    *s.next += static_cast<std::uint32_t>(payload.size());
    std::size_t at = 0;
    // Cuts whole messages off the front. The header's byte count is the full message length
    // including the header, so a 30-byte buffer whose header says 20 emits 20 bytes and keeps 10
    // for the next segment.
    while (s.buffer.size() - at >= kHeaderSize) {
      const std::uint16_t count = PeekHeader(std::span(s.buffer).subspan(at)).byte_count;
      // A length shorter than a header cannot start a message, and no later boundary can be found,
      // so the whole buffer is dropped and parsing begins again with the next segment's bytes.
      if (count < kHeaderSize) {  // not a HART-IP stream at this point
        at = s.buffer.size();
        break;
      }
      if (s.buffer.size() - at < count) break;
      // The message is tagged with the packet whose segment completed it; it goes to the server
      // when this stream's destination is the port.
      Emit(number, false, dst.port == port_, std::span(s.buffer).subspan(at, count));
      at += count;
    }
    // Only emitted bytes are erased, so a partial message waits here for more data in the same
    // direction.
    s.buffer.erase(s.buffer.begin(), s.buffer.begin() + static_cast<std::ptrdiff_t>(at));
  }

  // Copies the bytes, because the TCP buffer they may point into is changed right after.
  void Emit(std::size_t number, bool udp, bool to_server, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    CapturedMessage m;
    m.packet = number;
    m.udp = udp;
    m.to_server = to_server;
    m.bytes.assign(bytes.begin(), bytes.end());
    out_.push_back(std::move(m));
  }

  std::uint16_t port_;
  // UDP endpoints seen sending to the port, so that replies to them from another server port are
  // still recognised.
  std::set<Endpoint> udp_clients_;
  std::map<std::pair<Endpoint, Endpoint>, Stream> streams_;
  std::vector<CapturedMessage> out_;
};

// Every capture problem becomes a HartIpError of kind kBadCapture, prefixed with the file's name.
[[noreturn]] void Bad(const std::string& name, const std::string& why) {
  throw HartIpError(Error::kBadCapture, fmt::format("{}: {}", name, why));
}

// Classic pcap is a 24-byte file header whose magic gives the byte order, followed by records of a
// 16-byte header and the captured bytes; packets are numbered from 1 in file order.
void ReadClassic(const std::string& file, std::span<const std::uint8_t> data,
                 Extractor& extractor) {
  const std::uint32_t magic = Be32(data.data());
  // Through Be32, a big-endian file's magic reads as itself, and a little-endian file's magic
  // reads byte-swapped.
  const bool big = magic == 0xA1B2C3D4 || magic == 0xA1B23C4D;
  Reader r(data, 0, big);
  // Only the low 28 bits of the header's link-type field give the link type.
  const int linktype = static_cast<int>(r.U32(20) & 0x0FFFFFFF);
  std::size_t at = 24;
  std::size_t number = 0;
  while (at + 16 <= data.size()) {
    const std::uint32_t captured = r.U32(at + 8);
    // Subtracting from the remaining size, rather than adding to `at`, keeps a huge captured
    // length from wrapping the sum. A truncated last record is an error, while fewer than 16
    // trailing bytes just end the loop.
    if (captured > data.size() - at - 16) Bad(file, "packet record beyond the end of the file");
    extractor.Packet(++number, linktype, data.subspan(at + 16, captured));
    at += 16 + captured;
  }
}

// pcapng is a run of blocks, each with a type, a total length and a body. A section header sets
// the byte order and forgets the previous section's interfaces; interface descriptions then
// collect link types in order, so that enhanced packets name theirs by index. Every packet block,
// even a skipped obsolete one, takes the next packet number.
void ReadNg(const std::string& file, std::span<const std::uint8_t> data, Extractor& extractor) {
  bool big = false;
  std::vector<int> linktypes;
  std::size_t at = 0;
  std::size_t number = 0;
  while (at + 12 <= data.size()) {
    // The section header's type reads the same in either byte order, so it can be recognised
    // before the byte order is known; the byte-order magic at offset 8 then settles it.
    std::uint32_t type = Be32(&data[at]);
    if (type == 0x0A0D0D0A) {  // section header: byte order from its magic
      const std::uint32_t order = Be32(&data[at + 8]);
      if (order == 0x1A2B3C4D) {
        big = true;
      } else if (order == 0x4D3C2B1A) {
        big = false;
      } else {
        Bad(file, "bad byte-order magic");
      }
      linktypes.clear();
    }
    Reader r(data, at, big);
    type = r.U32(at);
    const std::uint32_t length = r.U32(at + 4);
    // A block must be a multiple of 4, at least the 12 bytes of an empty block, and inside the
    // file; the subtraction cannot underflow, since at + 12 <= size.
    if (length < 12 || length % 4 != 0 || length > data.size() - at) Bad(file, "bad block length");
    if (type == 1) {  // interface description
      // The link type is the description's first 16-bit field; its position in linktypes is the
      // interface number.
      linktypes.push_back(r.U16(at + 8));
    } else if (type == 6 && length >= 32) {  // enhanced packet
      // The interface id is at offset 8 and the captured length at offset 20; packet data starts
      // at offset 28.
      const std::uint32_t interface = r.U32(at + 8);
      const std::uint32_t captured = r.U32(at + 20);
      // Compared in the width of a size: a captured length near 2^32 must
      // not wrap around into a small sum.
      if (std::size_t{captured} > std::size_t{length} - 28) Bad(file, "packet beyond its block");
      if (interface >= linktypes.size()) Bad(file, "packet of an undescribed interface");
      extractor.Packet(++number, linktypes[interface], data.subspan(at + 28, captured));
    } else if (type == 3 && length >= 16) {  // simple packet: interface 0
      const std::uint32_t original = r.U32(at + 8);
      // A simple packet block stores only the original length, so the bytes present are the
      // smaller of that and what the block holds after its 16 bytes of header and trailer.
      const std::size_t captured = std::min<std::size_t>(original, length - 16);
      if (linktypes.empty()) Bad(file, "packet before an interface description");
      extractor.Packet(++number, linktypes[0], data.subspan(at + 12, captured));
    } else if (type == 2) {  // obsolete packet block: still counted as a packet
      ++number;
    }
    // The length was checked to be at least 12 and within the file, so `at` always moves forward
    // and never passes the end of the data.
    at += length;
  }
}

}  // namespace

// Reads the whole file into memory and parses it there; a read failure becomes a kBadCapture error
// naming the file.
std::vector<CapturedMessage> ReadCapture(const std::filesystem::path& file, std::uint16_t port) {
  std::string text;
  try {
    text = kernel::ReadRegularFile(file);
  } catch (const kernel::FileError& e) {
    Bad(file.string(), std::string("cannot read: ") + e.what());
  }
  const Bytes data(text.begin(), text.end());
  return ReadCapture(data, port, file.string());
}

std::vector<CapturedMessage> ReadCapture(std::span<const std::uint8_t> data, std::uint16_t port,
                                         const std::string& file) {
  // 24 bytes is the classic header's size, which covers the magic and the fixed-offset reads
  // ReadClassic makes.
  if (data.size() < 24) Bad(file, "too short for a capture");
  Extractor extractor(port);
  const std::uint32_t magic = Be32(data.data());
  // A pcapng file opens with a section header block; a classic pcap file opens with one of four
  // magics, microsecond or nanosecond in either byte order.
  if (magic == 0x0A0D0D0A) {
    ReadNg(file, data, extractor);
  } else if (magic == 0xA1B2C3D4 || magic == 0xD4C3B2A1 || magic == 0xA1B23C4D ||
             magic == 0x4D3CB2A1) {
    ReadClassic(file, data, extractor);
  } else {
    Bad(file, "neither pcap nor pcapng");
  }
  return extractor.Take();
}

}  // namespace hartip
