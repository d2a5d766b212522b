/*
 * Builds and parses HART-IP messages. Encode and its variants write the 8-byte header with a byte
 * count computed from the body, and Decode checks a received message field by field before it
 * copies the body. Status, error-code and error texts come from fixed tables and switches, each
 * with a fallback text for codes it lacks. The two length faults a message shares with a HART
 * frame take the frame layer's wording through SharedFrameError. DecodePdu turns a frame fault
 * into kBadPdu.
 */
#include "hartip/message.h"

#include <fmt/format.h>

namespace hartip {
namespace {

// Searched linearly by FindStatus; the order matters only to Statuses, whose callers get the
// entries as listed.
constexpr StatusInfo kStatusTable[] = {
    {status::kSuccess, Severity::kSuccess, "success"},
    {status::kInvalidSelection, Severity::kError, "invalid selection"},
    {status::kTooFewDataBytes, Severity::kError, "too few data bytes"},
    {status::kDeviceSpecificError, Severity::kError, "device-specific error"},
    {status::kSetToNearest, Severity::kWarning, "set to nearest possible value"},
    {status::kSecurityNotInitialized, Severity::kError,
     "security not initialized (the server takes sessions of version 1 only)"},
    {status::kVersionNotSupported, Severity::kWarning,
     "version not supported (the server answers in its own version)"},
    {status::kAllSessionsInUse, Severity::kError, "all sessions in use"},
    {status::kSessionExists, Severity::kError, "session already exists"},
    {status::kMessageTooLong, Severity::kError, "message too long"},
    {status::kNotImplemented, Severity::kError, "message not implemented"},
};

constexpr ErrorCode kErrorCodes[] = {ErrorCode::kSessionClosed,
                                     ErrorCode::kPrimarySessionUnavailable,
                                     ErrorCode::kServiceUnavailable};

}  // namespace

std::span<const StatusInfo> Statuses() { return kStatusTable; }

// An unknown code, e.g. 3, comes back as an error carrying that same code and "unknown status", so
// a caller never gets an empty entry.
StatusInfo FindStatus(std::uint8_t code) {
  for (const StatusInfo& info : kStatusTable) {
    if (info.code == code) return info;
  }
  return {code, Severity::kError, "unknown status"};
}

std::string_view StatusText(std::uint8_t code) { return FindStatus(code).text; }

std::span<const ErrorCode> ErrorCodes() { return kErrorCodes; }

// Any byte is cast to the enum; values outside 0 to 2 match no case and fall through to the text
// after the switch.
std::string_view ErrorCodeText(std::uint8_t code) {
  switch (static_cast<ErrorCode>(code)) {
    case ErrorCode::kSessionClosed:
      return "session closed";
    case ErrorCode::kPrimarySessionUnavailable:
      return "primary session unavailable";
    case ErrorCode::kServiceUnavailable:
      return "service unavailable";
  }
  return "unknown error code";
}

std::optional<hart::Error> SharedFrameError(Error error) {
  switch (error) {
    case Error::kTruncated:
      return hart::Error::kTruncated;
    case Error::kByteCountMismatch:
      return hart::Error::kByteCountMismatch;
    default:
      return std::nullopt;
  }
}

std::string_view ErrorText(Error error) {
  // Checked first, so kTruncated and kByteCountMismatch never reach the switch below.
  if (const auto shared = SharedFrameError(error)) return hart::ErrorName(*shared);
  switch (error) {
    case Error::kWrongVersion:
      return "wrong HART-IP version";
    case Error::kByteCountMismatch:
    case Error::kTruncated:
      break;  // the frame layer's text, above
    case Error::kUnknownMessageType:
      return "unknown message type";
    case Error::kUnknownMessageId:
      return "unknown message id";
    case Error::kBadPdu:
      return "token-passing PDU is not a HART frame";
    case Error::kMalformedUrl:
      return "malformed HART-IP URL "
             "(expected hartip://HOST[:PORT][?udp|tcp][&timeout-ms=N][&deadline-ms=N])";
    case Error::kConnectFailed:
      return "cannot reach the HART-IP server";
    case Error::kSessionRefused:
      return "the server refused the session";
    case Error::kSessionClosed:
      return "the HART-IP session is closed";
    case Error::kErrorMessage:
      return "the server answered with an error";
    case Error::kNak:
      return "the server answered with a NAK";
    case Error::kBadCapture:
      return "unreadable capture file";
    case Error::kSessionDropped:
      return "the server dropped the session";
    case Error::kDeviceSilent:
      return "the device stopped answering";
    case Error::kUnsolicitedFlood:
      return "flooded with messages nobody asked for";
  }
  return "unknown error";
}

std::string_view MessageTypeName(MessageType type) {
  switch (type) {
    case MessageType::kRequest:
      return "request";
    case MessageType::kResponse:
      return "response";
    case MessageType::kPublish:
      return "publish";
    case MessageType::kError:
      return "error";
    case MessageType::kNak:
      return "NAK";
  }
  return "?";
}

std::string_view MessageIdName(MessageId id) {
  switch (id) {
    case MessageId::kSessionInitiate:
      return "session initiate";
    case MessageId::kSessionClose:
      return "session close";
    case MessageId::kKeepAlive:
      return "keep-alive";
    case MessageId::kTokenPassingPdu:
      return "token-passing PDU";
    case MessageId::kDirectPdu:
      return "direct PDU";
    case MessageId::kReadAuditLog:
      return "read audit log";
    case MessageId::kDiscovery:
      return "discovery";
  }
  return "?";
}

// The byte count covers header and body: a 5-byte body gives 13, written as 0x00 0x0D in bytes 6
// and 7; sequence and count are big-endian, and header.byte_count is not read.
void AppendTo(Bytes& out, const Header& header, std::span<const std::uint8_t> body) {
  const std::size_t total = kHeaderSize + body.size();
  out.reserve(out.size() + total);
  out.push_back(header.version);
  out.push_back(static_cast<std::uint8_t>(header.type));
  out.push_back(static_cast<std::uint8_t>(header.id));
  out.push_back(header.status);
  out.push_back(static_cast<std::uint8_t>(header.sequence >> 8));
  out.push_back(static_cast<std::uint8_t>(header.sequence));
  out.push_back(static_cast<std::uint8_t>(total >> 8));
  out.push_back(static_cast<std::uint8_t>(total));
  out.insert(out.end(), body.begin(), body.end());
}

// Empties out first, so unlike AppendTo the result is exactly one message.
void EncodeInto(Bytes& out, const Header& header, std::span<const std::uint8_t> body) {
  out.clear();
  AppendTo(out, header, body);
}

Bytes Encode(const Message& message) {
  Bytes out;
  EncodeInto(out, message.header, message.body);
  return out;
}

// The version comes from Header's default, kVersion (1); a sender that needs version 2 rewrites
// byte 0, as DtlsSend does.
Bytes Encode(MessageType type, MessageId id, std::uint16_t sequence, std::uint8_t status,
             std::span<const std::uint8_t> body) {
  Header header;
  header.type = type;
  header.id = id;
  header.status = status;
  header.sequence = sequence;
  Bytes out;
  EncodeInto(out, header, body);
  return out;
}

// Ids 0 to 5 and 128 are known; e.g. 6 or 127 are not.
bool KnownMessageId(std::uint8_t id) {
  return id <= static_cast<std::uint8_t>(MessageId::kReadAuditLog) ||
         id == static_cast<std::uint8_t>(MessageId::kDiscovery);
}

// Reads bytes[0] to bytes[7] without a size check, so the caller must supply at least kHeaderSize
// bytes, as Decode and IsSecureInitiate check first.
RawHeader PeekHeader(std::span<const std::uint8_t> bytes) {
  RawHeader h;
  h.version = bytes[0];
  h.type = bytes[1];
  h.id = bytes[2];
  h.status = bytes[3];
  h.sequence = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  h.byte_count = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  return h;
}

// The checks run in a fixed order so each fault gets one code: shorter than a header, wrong
// version, count below 8, then count against the actual length.
Message Decode(std::span<const std::uint8_t> bytes, std::uint8_t version) {
  if (bytes.size() < kHeaderSize) {
    throw HartIpError(Error::kTruncated, fmt::format("a message of {} bytes, a header needs {}",
                                                     bytes.size(), kHeaderSize));
  }
  const RawHeader raw = PeekHeader(bytes);
  if (raw.version != version)
    throw HartIpError(Error::kWrongVersion, fmt::format("{}", raw.version));
  const std::uint16_t count = raw.byte_count;
  if (count < kHeaderSize) {
    throw HartIpError(Error::kByteCountMismatch,
                      fmt::format("byte count {} is shorter than the header", count));
  }
  // E.g. a count of 12 with 10 bytes received is kTruncated, while 14 bytes with a count of 12 is
  // kByteCountMismatch, since Decode takes exactly one message.
  if (bytes.size() < count) {
    throw HartIpError(Error::kTruncated,
                      fmt::format("byte count {} but {} bytes", count, bytes.size()));
  }
  if (bytes.size() > count) {
    throw HartIpError(Error::kByteCountMismatch,
                      fmt::format("byte count {} but {} bytes", count, bytes.size()));
  }
  const std::uint8_t type = raw.type;
  // Types 0 to 3 and 15 are the MessageType values; 4 to 14 and anything above 15 are refused
  // before the cast.
  if (type > 3 && type != 15) {
    throw HartIpError(Error::kUnknownMessageType, fmt::format("{}", type));
  }
  const std::uint8_t id = raw.id;
  if (!KnownMessageId(id)) throw HartIpError(Error::kUnknownMessageId, fmt::format("{}", id));
  Message m;
  m.header.version = raw.version;
  m.header.type = static_cast<MessageType>(type);
  m.header.id = static_cast<MessageId>(id);
  m.header.status = raw.status;
  m.header.sequence = raw.sequence;
  // Keeps the count as read, which the checks above have made equal to bytes.size().
  m.header.byte_count = count;
  m.body.assign(bytes.begin() + kHeaderSize, bytes.end());
  return m;
}

// One master-type byte, then the inactivity time in four bytes through hart::PutUnsigned: five
// bytes in all, the size DecodeSessionInitiate requires.
Bytes EncodeSessionInitiate(const SessionInitiate& body) {
  Bytes out{body.master_type};
  hart::PutUnsigned(out, body.inactivity_ms, 4);
  return out;
}

SessionInitiate DecodeSessionInitiate(std::span<const std::uint8_t> body) {
  // Only the first five bytes are read; a longer body is accepted and its extra bytes ignored.
  if (body.size() < 5) {
    throw HartIpError(Error::kTruncated,
                      fmt::format("session initiate body of {} bytes, needs 5", body.size()));
  }
  SessionInitiate s;
  s.master_type = body[0];
  s.inactivity_ms = hart::GetUnsigned(body.subspan(1, 4), 4);
  return s;
}

// A frame fault is rethrown through HartIpError's frame constructor, so the caller sees kBadPdu
// with the frame's own code in frame_error().
hart::Frame DecodePdu(const Message& message) {
  try {
    return hart::Decode(message.body);
  } catch (const hart::FrameError& e) {
    throw HartIpError(e);
  }
}

}  // namespace hartip
