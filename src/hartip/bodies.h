// The bodies of the two messages of protocol version 2 that carry more than a
// PDU: the direct PDU (message id 4: several commands to the server's own
// device in one message, no address, no framing) and the read audit log
// (message id 5: the server's record of its sessions).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "hartip/message.h"

namespace hartip {

// --- direct PDU ---------------------------------------------------------------

struct DirectCommand {
  std::uint16_t command = 0;  // the full number: no command 31 wrapper
  Bytes data;
};

struct DirectResult {
  std::uint16_t command = 0;
  std::uint8_t response_code = 0;
  Bytes data;
};

struct DirectReply {
  std::uint8_t device_status = 0;
  std::uint8_t extended_status = 0;  // command 48's extended device status
  std::vector<DirectResult> results;
};

// Request: two status bytes (0), then per command its number (U16), byte
// count (U8) and data.
Bytes EncodeDirectRequest(std::span<const DirectCommand> commands);
// Throws HartIpError(kTruncated) for fewer than two bytes, no command, or a
// byte count that runs past the body.
std::vector<DirectCommand> DecodeDirectRequest(std::span<const std::uint8_t> body);
// Reply: the device's two status bytes, then per command its number, byte
// count (1 + data), response code and data.
Bytes EncodeDirectReply(const DirectReply& reply);
DirectReply DecodeDirectReply(std::span<const std::uint8_t> body);  // throws kTruncated

// --- read audit log -------------------------------------------------------------

// Session status bits of an audit record.
namespace audit {
constexpr std::uint16_t kWritesOccurred = 0x0001;
constexpr std::uint16_t kBadInitiate = 0x0002;
constexpr std::uint16_t kAborted = 0x0004;
constexpr std::uint16_t kTimedOut = 0x0008;
constexpr std::uint16_t kInsecure = 0x0010;  // a session of version 1
}  // namespace audit

struct AuditRecord {
  std::array<std::uint8_t, 4> ipv4{};   // network order
  std::array<std::uint8_t, 16> ipv6{};  // zeros for an IPv4 client
  std::uint16_t client_port = 0;
  std::uint16_t server_port = 0;
  std::int64_t connected = 0;      // seconds since 1970
  std::int64_t disconnected = -1;  // -1 while connected
  std::uint16_t status = 0;        // audit:: bits
  std::uint16_t changes_at_start = 0;  // configuration change counter
  std::uint16_t changes_at_end = 0;
  std::uint32_t publishes = 0;  // burst PDUs sent
  std::uint32_t requests = 0;   // request PDUs received
  std::uint32_t responses = 0;  // response PDUs sent
};
constexpr std::size_t kAuditRecordSize = 58;
constexpr std::size_t kAuditHeaderSize = 22;

struct AuditLog {
  std::uint8_t start = 0;  // the first record returned
  std::int64_t power_up = 0;  // seconds since 1970
  std::int64_t last_security_change = 0;
  std::uint16_t server_status = 0;
  std::vector<AuditRecord> records;
};

struct AuditRequest {
  std::uint8_t start = 0;
  std::uint8_t count = 0;
};
Bytes EncodeAuditRequest(const AuditRequest& request);
// Exactly two bytes; throws HartIpError(kTruncated) otherwise.
AuditRequest DecodeAuditRequest(std::span<const std::uint8_t> body);
Bytes EncodeAuditLog(const AuditLog& log);
// Throws HartIpError(kTruncated) for a body shorter than its header or than
// the records it announces, or a record size other than 58.
AuditLog DecodeAuditLog(std::span<const std::uint8_t> body);

}  // namespace hartip
