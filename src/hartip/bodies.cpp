/*
 * Encodes and decodes the bodies of the direct PDU and read audit log messages. Put and Get write
 * and read unsigned values of 1 to 8 bytes, most significant first, so Put(out, 0x0102, 2) appends
 * 01 02. Each decoder checks lengths before reading. A short body is reported through Short as a
 * kTruncated HartIpError, naming what was cut and the sizes.
 */
#include "hartip/bodies.h"

#include <fmt/format.h>

#include <algorithm>

namespace hartip {
namespace {

void Put(Bytes& out, std::uint64_t value, int size) {
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t Get(std::span<const std::uint8_t> in, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = 0; i < size; ++i) value = (value << 8) | in[at + static_cast<std::size_t>(i)];
  return value;
}

[[noreturn]] void Short(const char* what, std::size_t have, std::size_t need) {
  throw HartIpError(Error::kTruncated, fmt::format("{}: {} bytes where {} are needed", what, have,
                                                   need));
}

}  // namespace

Bytes EncodeDirectRequest(std::span<const DirectCommand> commands) {
  // The body starts with two zero bytes, then holds, per command, a 2-byte number, a 1-byte data
  // count and the data: command 1 with data AB CD gives 00 00 00 01 02 AB CD.
  Bytes out{0, 0};
  for (const auto& c : commands) {
    Put(out, c.command, 2);
    out.push_back(static_cast<std::uint8_t>(c.data.size()));
    out.insert(out.end(), c.data.begin(), c.data.end());
  }
  return out;
}

std::vector<DirectCommand> DecodeDirectRequest(std::span<const std::uint8_t> body) {
  // Five bytes are the two leading bytes plus one command header, so a body without any command is
  // refused. The two leading bytes are skipped unread.
  if (body.size() < 5) Short("direct PDU request", body.size(), 5);
  std::vector<DirectCommand> out;
  for (std::size_t at = 2; at < body.size();) {
    if (body.size() - at < 3) Short("direct PDU command header", body.size() - at, 3);
    DirectCommand c;
    c.command = static_cast<std::uint16_t>(Get(body, at, 2));
    const std::size_t count = body[at + 2];
    at += 3;
    // Comparing the remaining bytes against count keeps at + count from running past the body.
    if (body.size() - at < count) Short("direct PDU command data", body.size() - at, count);
    c.data.assign(body.begin() + static_cast<std::ptrdiff_t>(at),
                  body.begin() + static_cast<std::ptrdiff_t>(at + count));
    at += count;
    out.push_back(std::move(c));
  }
  return out;
}

Bytes EncodeDirectReply(const DirectReply& reply) {
  // Status bytes first, then per result a 2-byte command, a count that includes the response code,
  // the code and the data: command 1 with code 0 and data AB gives 00 01 02 00 AB.
  Bytes out{reply.device_status, reply.extended_status};
  for (const auto& r : reply.results) {
    Put(out, r.command, 2);
    out.push_back(static_cast<std::uint8_t>(1 + r.data.size()));
    out.push_back(r.response_code);
    out.insert(out.end(), r.data.begin(), r.data.end());
  }
  return out;
}

DirectReply DecodeDirectReply(std::span<const std::uint8_t> body) {
  if (body.size() < 2) Short("direct PDU reply", body.size(), 2);
  DirectReply out{body[0], body[1], {}};
  for (std::size_t at = 2; at < body.size();) {
    if (body.size() - at < 4) Short("direct PDU result header", body.size() - at, 4);
    DirectResult r;
    r.command = static_cast<std::uint16_t>(Get(body, at, 2));
    const std::size_t count = body[at + 2];
    // A count of 0 leaves no room for the response code, and count - 1 below would wrap around.
    if (count == 0) Short("direct PDU result (no response code)", 0, 1);
    r.response_code = body[at + 3];
    at += 4;
    if (body.size() - at < count - 1) Short("direct PDU result data", body.size() - at, count - 1);
    r.data.assign(body.begin() + static_cast<std::ptrdiff_t>(at),
                  body.begin() + static_cast<std::ptrdiff_t>(at + count - 1));
    at += count - 1;
    out.results.push_back(std::move(r));
  }
  return out;
}

Bytes EncodeAuditRequest(const AuditRequest& request) { return {request.start, request.count}; }

AuditRequest DecodeAuditRequest(std::span<const std::uint8_t> body) {
  // Exactly two bytes, start and count; a longer body is also reported through Short.
  if (body.size() != 2) Short("read audit log request", body.size(), 2);
  return {body[0], body[1]};
}

Bytes EncodeAuditLog(const AuditLog& log) {
  // By the Put sizes, the header takes 22 bytes: start, record count, power-up time, last security
  // change, server status and record size. Each record takes 58 bytes.
  Bytes out{log.start, static_cast<std::uint8_t>(log.records.size())};
  Put(out, static_cast<std::uint64_t>(log.power_up), 8);
  Put(out, static_cast<std::uint64_t>(log.last_security_change), 8);
  Put(out, log.server_status, 2);
  Put(out, kAuditRecordSize, 2);
  for (const auto& r : log.records) {
    out.insert(out.end(), r.ipv4.begin(), r.ipv4.end());
    out.insert(out.end(), r.ipv6.begin(), r.ipv6.end());
    Put(out, r.client_port, 2);
    Put(out, r.server_port, 2);
    Put(out, static_cast<std::uint64_t>(r.connected), 8);
    Put(out, static_cast<std::uint64_t>(r.disconnected), 8);
    Put(out, r.status, 2);
    Put(out, r.changes_at_start, 2);
    Put(out, r.changes_at_end, 2);
    Put(out, r.publishes, 4);
    Put(out, r.requests, 4);
    Put(out, r.responses, 4);
  }
  return out;
}

AuditLog DecodeAuditLog(std::span<const std::uint8_t> body) {
  if (body.size() < kAuditHeaderSize) Short("audit log", body.size(), kAuditHeaderSize);
  AuditLog log;
  log.start = body[0];
  const std::size_t n = body[1];
  log.power_up = static_cast<std::int64_t>(Get(body, 2, 8));
  log.last_security_change = static_cast<std::int64_t>(Get(body, 10, 8));
  log.server_status = static_cast<std::uint16_t>(Get(body, 18, 2));
  const std::size_t size = Get(body, 20, 2);
  // A body announcing another record size is refused rather than read with the wrong stride.
  if (size != kAuditRecordSize) {
    throw HartIpError(Error::kTruncated,
                      fmt::format("audit log records of {} bytes, not {}", size, kAuditRecordSize));
  }
  // n comes from one byte, so it is at most 255. Every record must be present before any is
  // decoded.
  const std::size_t need = kAuditHeaderSize + n * kAuditRecordSize;
  if (body.size() < need) Short("audit log records", body.size(), need);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = kAuditHeaderSize + i * kAuditRecordSize;
    AuditRecord r;
    // Offsets follow the encoder's order: addresses at 0 and 4, ports at 20 and 22, times at 24
    // and 32, then the 2-byte and 4-byte counters.
    std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(at), 4, r.ipv4.begin());
    std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(at + 4), 16, r.ipv6.begin());
    r.client_port = static_cast<std::uint16_t>(Get(body, at + 20, 2));
    r.server_port = static_cast<std::uint16_t>(Get(body, at + 22, 2));
    r.connected = static_cast<std::int64_t>(Get(body, at + 24, 8));
    r.disconnected = static_cast<std::int64_t>(Get(body, at + 32, 8));
    r.status = static_cast<std::uint16_t>(Get(body, at + 40, 2));
    r.changes_at_start = static_cast<std::uint16_t>(Get(body, at + 42, 2));
    r.changes_at_end = static_cast<std::uint16_t>(Get(body, at + 44, 2));
    r.publishes = static_cast<std::uint32_t>(Get(body, at + 46, 4));
    r.requests = static_cast<std::uint32_t>(Get(body, at + 50, 4));
    r.responses = static_cast<std::uint32_t>(Get(body, at + 54, 4));
    log.records.push_back(r);
  }
  return log;
}

}  // namespace hartip
