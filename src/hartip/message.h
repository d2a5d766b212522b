// HART-IP messages (version 1, plain): the 8-byte header, the session bodies,
// the token-passing PDU (a HART frame without preambles), and a small capture
// reader that pulls HART-IP messages out of pcap and pcapng files.
//
// Header: version, message type, message id, status, sequence number (16-bit
// big-endian), byte count (16-bit big-endian, the whole message with the
// header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/hart.h"

namespace hartip {

using Bytes = hart::Bytes;

constexpr std::uint16_t kDefaultPort = 5094;
constexpr std::size_t kHeaderSize = 8;
constexpr std::uint8_t kVersion = 1;
// The largest message this host sends or accepts (a HART frame is at most
// 5 + 1 + 255 + 2 bytes; the rest is margin for other bodies).
constexpr std::size_t kMaxMessageSize = 1024;

enum class MessageType : std::uint8_t {
  kRequest = 0,
  kResponse = 1,
  kPublish = 2,  // also used for notifications
  kError = 3,
  kNak = 15,
};

// The message ids of the protocol. This server serves the first four; every
// other id, known here or not, is answered with a NAK carrying
// status::kNotImplemented and the request's id and sequence number.
enum class MessageId : std::uint8_t {
  kSessionInitiate = 0,
  kSessionClose = 1,
  kKeepAlive = 2,
  kTokenPassingPdu = 3,
  kDirectPdu = 4,
  kReadAuditLog = 5,
  kDiscovery = 128,
};

// The header's status byte of responses, NAKs and publish messages. Every
// status this server sends and this client reads is in the table below, with
// its meaning.
namespace status {
constexpr std::uint8_t kSuccess = 0;
constexpr std::uint8_t kInvalidSelection = 2;      // e.g. a master type the server does not offer
constexpr std::uint8_t kTooFewDataBytes = 5;       // a body shorter than its message needs
constexpr std::uint8_t kDeviceSpecificError = 6;   // a server's own refusal
constexpr std::uint8_t kSetToNearest = 8;          // warning: inactivity timer adjusted
constexpr std::uint8_t kSecurityNotInitialized = 9;  // a version-2 initiate to a version-1 server
constexpr std::uint8_t kVersionNotSupported = 14;  // a version the server does not speak
constexpr std::uint8_t kAllSessionsInUse = 15;
constexpr std::uint8_t kSessionExists = 16;   // session initiate while a session is open
constexpr std::uint8_t kMessageTooLong = 18;  // byte count beyond what the server takes
constexpr std::uint8_t kNotImplemented = 64;  // a message id the server does not serve
}  // namespace status

enum class Severity : std::uint8_t { kSuccess, kWarning, kError };

struct StatusInfo {
  std::uint8_t code = 0;
  Severity severity = Severity::kError;
  std::string_view text;
};

// Every status in the table, in code order.
std::span<const StatusInfo> Statuses();
// The table's entry for `code`; an unknown code is an error with the text
// "unknown status".
StatusInfo FindStatus(std::uint8_t code);
// Text for a status byte of a response, an error or a NAK.
std::string_view StatusText(std::uint8_t status);

// The one-byte body of an error message: why the server will not serve the
// request. Error messages carry status::kSuccess in the header; what went
// wrong is this code.
enum class ErrorCode : std::uint8_t {
  kSessionClosed = 0,              // no session (never opened, timed out or closed)
  kPrimarySessionUnavailable = 1,  // another primary master holds the device
  kServiceUnavailable = 2,         // the server cannot serve it now
};
std::span<const ErrorCode> ErrorCodes();
std::string_view ErrorCodeText(std::uint8_t code);

// Everything this layer, the client and the server refuse or report. A
// message and a HART frame both state their length in a byte count, so the two
// faults of that length are the frame layer's (SharedFrameError), text and all.
enum class Error {
  kWrongVersion,        // header version is not the one expected (1, or 2 inside TLS)
  kByteCountMismatch,   // the header's byte count differs from the message's length
  kTruncated,           // fewer bytes than a header, or than the body needs
  kUnknownMessageType,  // a message type outside 0, 1, 2, 3, 15
  kUnknownMessageId,    // a message id the protocol does not define (0 to 5, 128)
  kBadPdu,              // the token-passing PDU is not a HART frame
  kMalformedUrl,        // not hartip://HOST[:PORT][?udp|?tcp]
  kConnectFailed,       // no connection to the server
  kSessionRefused,      // session initiate answered with an error status
  kSessionClosed,       // the server closed the session or the connection
  kErrorMessage,        // the server answered with an error message
  kNak,                 // the server answered with a NAK
  kBadCapture,          // a capture file that cannot be read
  kSessionDropped,      // the server stopped answering the session (keep-alive unanswered)
  kDeviceSilent,        // a device that answered stopped answering
  kUnsolicitedFlood,    // too many messages that answer nothing this client asked
};

// The frame layer's code for kTruncated and kByteCountMismatch; nothing for
// the faults only this layer has.
std::optional<hart::Error> SharedFrameError(Error error);
// One text per code; the shared faults read as the frame layer words them.
std::string_view ErrorText(Error error);

class HartIpError : public std::runtime_error {
 public:
  HartIpError(Error error, const std::string& detail)
      : std::runtime_error(std::string(ErrorText(error)) + (detail.empty() ? "" : ": " + detail)),
        error_(error) {}
  // A token-passing PDU that is not a HART frame: kBadPdu, carrying the
  // frame's own fault.
  explicit HartIpError(const hart::FrameError& cause)
      : std::runtime_error(std::string(ErrorText(Error::kBadPdu)) + ": " + cause.what()),
        error_(Error::kBadPdu),
        frame_error_(cause.error()) {}
  Error error() const { return error_; }
  // Why the frame of a kBadPdu was refused; nothing for every other code.
  std::optional<hart::Error> frame_error() const { return frame_error_; }

 private:
  Error error_;
  std::optional<hart::Error> frame_error_;
};

struct Header {
  std::uint8_t version = kVersion;
  MessageType type = MessageType::kRequest;
  MessageId id = MessageId::kKeepAlive;
  std::uint8_t status = status::kSuccess;
  std::uint16_t sequence = 0;
  std::uint16_t byte_count = kHeaderSize;  // set by Encode
};

struct Message {
  Header header;
  Bytes body;
};

// The message's bytes; the byte count is computed from the body.
Bytes Encode(const Message& message);
// The same into `out`, replacing what it held (a buffer kept across messages).
void EncodeInto(Bytes& out, const Header& header, std::span<const std::uint8_t> body);
// The same after what `out` holds (several messages sent in one write).
void AppendTo(Bytes& out, const Header& header, std::span<const std::uint8_t> body);
Bytes Encode(MessageType type, MessageId id, std::uint16_t sequence, std::uint8_t status = 0,
             std::span<const std::uint8_t> body = {});

// Decodes exactly one message: `bytes` must be the whole message. Throws
// HartIpError (kTruncated, kWrongVersion, kByteCountMismatch,
// kUnknownMessageType, kUnknownMessageId). The header must carry `version`
// (2 inside a TLS session, see tls.h).
Message Decode(std::span<const std::uint8_t> bytes, std::uint8_t version = kVersion);

// The header at the front of `bytes` (at least kHeaderSize of them) as it
// stands, nothing checked: for framing a stream and for answering a message
// that does not decode.
struct RawHeader {
  std::uint8_t version = 0;
  std::uint8_t type = 0;
  std::uint8_t id = 0;
  std::uint8_t status = 0;
  std::uint16_t sequence = 0;
  std::uint16_t byte_count = 0;
};
RawHeader PeekHeader(std::span<const std::uint8_t> bytes);

// Session initiate body, request and response alike.
struct SessionInitiate {
  std::uint8_t master_type = 1;  // 1 primary, 0 secondary
  std::uint32_t inactivity_ms = 60000;
};
Bytes EncodeSessionInitiate(const SessionInitiate& body);
SessionInitiate DecodeSessionInitiate(std::span<const std::uint8_t> body);  // throws kTruncated

// The HART frame of a token-passing PDU (or publish). Throws kBadPdu carrying
// the frame's own fault (HartIpError::frame_error).
hart::Frame DecodePdu(const Message& message);

std::string_view MessageTypeName(MessageType type);
std::string_view MessageIdName(MessageId id);
bool KnownMessageId(std::uint8_t id);

}  // namespace hartip
