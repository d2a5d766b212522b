/*
 * Runs one HART master's side of a serial loop. Transact frames the request with this link's
 * preambles and master bit, then on each try waits for its turn (WaitForTurn), writes and checks
 * the echo (Send), and reads until its reply or a fault (AwaitReply). One FrameReader is fed
 * through Receive and Take both while waiting and while awaiting, so a frame begun in one phase is
 * finished in the other. Note sets the turn from each frame heard and hands strangers to the
 * observer, while last_activity_, turn_ and turn_since_ carry bus timing between calls.
 */
#include "serial/link.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace serial {
namespace {

constexpr int kMaxPreambles = 20;
constexpr int kBusWaitRt1s = 20;  // the longest wait for the bus, in RT1 times

// Byte 0 is the delimiter: bit 7 means a five-byte long address, so the header (delimiter,
// address, command, count) is 8 bytes, otherwise 4.
std::size_t HeaderSize(const hart::Bytes& frame) { return (frame[0] & 0x80) != 0 ? 8 : 4; }

double Milliseconds(std::chrono::nanoseconds d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

// The starting preamble count is the configured one held within 5 to 20, so a configured 3 sends
// 5.
SerialLink::SerialLink(SerialOptions options, std::unique_ptr<Port> port, Clock& clock)
    : options_(std::move(options)),
      port_(std::move(port)),
      clock_(clock),
      preambles_(std::clamp(options_.preambles, 5, kMaxPreambles)) {
  if (options_.rts != Rts::kOff) {
    // The kernel raised RTS on open: the modem must not key its carrier now.
    rts_lines_ = port_->SetRts(options_.rts == Rts::kOffToSend);
    // SetRts reports whether the port has modem lines. Without them an rts mode other than off
    // cannot key the modem, so construction fails.
    if (!rts_lines_) {
      throw PortError(fmt::format("{}: rts={} needs a port with modem lines (this one has none; a "
                                  "modem that keys itself needs rts=off)",
                                  options_.path, RtsName(options_.rts)));
    }
  }
}

void SerialLink::RaisePreambles(int preambles) {
  // The count never drops. With 5 configured and 7 in use, a device asking for 3 keeps 7, and one
  // asking for 30 gets 20.
  preambles_ = std::clamp(std::max(preambles_, preambles), options_.preambles, kMaxPreambles);
}

// Any preambles the request carries are replaced by this link's count. at is the delimiter's
// index, so at + 1 is the first address byte, and its bit 7 is set to this link's master. XORing
// the check byte with the old and new address byte keeps the frame's XOR valid: address 0x02
// becoming 0x82 flips bit 7 of the check byte as well.
hart::Bytes SerialLink::Frame(std::span<const std::uint8_t> request) const {
  const auto body = hart::WithoutPreambles(request);
  hart::Bytes frame(static_cast<std::size_t>(preambles_), 0xFF);
  frame.insert(frame.end(), body.begin(), body.end());
  const std::size_t at = static_cast<std::size_t>(preambles_);
  const std::uint8_t before = frame[at + 1];
  const std::uint8_t master = options_.master == Master::kPrimary ? 0x80 : 0x00;
  frame[at + 1] = static_cast<std::uint8_t>((before & 0x7F) | master);
  frame.back() ^= static_cast<std::uint8_t>(before ^ frame[at + 1]);
  return frame;
}

bool SerialLink::Mine(const SeenFrame& frame) const {
  // Only a reply to the pending command that carries this link's master bit can be the answer.
  if (frame.kind != FrameKind::kReply || !pending_ || frame.command != pending_->command ||
      frame.primary_master != (options_.master == Master::kPrimary)) {
    return false;
  }
  // A request to the broadcast address (commands 11 and 21, by tag) is
  // answered by the device with the tag, from its own unique address.
  const hart::Address& asked = pending_->address;
  // The broadcast address is a long address whose manufacturer, type and ID bits are all zero. Any
  // long-address reply is then taken, since the device answers from its own address.
  const bool broadcast = asked.is_long && (asked.manufacturer & 0x3F) == 0 &&
                         asked.device_type == 0 && (asked.device_id & 0xFFFFFF) == 0;
  return broadcast ? frame.address.is_long : frame.address.SameDevice(asked);
}

std::vector<Character> SerialLink::Receive(TimePoint deadline) {
  // Echo leftovers are handed over whole and cleared before the port is read again; the deadline
  // plays no part for them.
  if (backlog_.empty()) return port_->Read(deadline);
  return std::exchange(backlog_, {});
}

std::vector<ReadResult> SerialLink::Take(const std::vector<Character>& chars) {
  std::vector<ReadResult> results;
  for (const Character c : chars) {
    if (auto r = reader_.Push(c)) results.push_back(std::move(*r));
  }
  return results;
}

void SerialLink::Note(const SeenFrame& frame) {
  // The turn is timed from each frame's end. After the other master's request the link listens,
  // and after a reply or burst to the other master it may send at once. After its own reply it
  // waits RT2, and after a burst to this master it listens. Only frames that Mine refuses are
  // counted and passed to the observer.
  const bool to_us = frame.primary_master == (options_.master == Master::kPrimary);
  turn_since_ = clock_.Now();
  if (frame.kind == FrameKind::kRequest) {
    turn_ = Turn::kListen;  // the other master asked: its device answers next
  } else if (!to_us) {
    turn_ = Turn::kOurs;  // a reply or burst frame to the other master hands the bus to us
  } else {
    turn_ = frame.kind == FrameKind::kReply ? Turn::kAfterOwnReply : Turn::kListen;
  }
  if (Mine(frame)) return;
  ++counters_.skipped_frames;
  if (observer_) observer_(frame);
}

void SerialLink::WaitForTurn() {
  const TimePoint start = clock_.Now();
  // The whole wait is bounded by 20 RT1 times; past that the bus is reported busy.
  const TimePoint limit = start + options_.Chars(options_.Rt1Chars() * kBusWaitRt1s);
  // On the first call the bus history is unknown. With listen_first the link waits for RT1 of
  // silence; otherwise it has the turn from now.
  if (!started_) {
    started_ = true;
    last_activity_ = start;
    turn_ = options_.listen_first ? Turn::kListen : Turn::kOurs;
    turn_since_ = options_.listen_first ? TimePoint{} : start;
  }
  const auto rt1 = options_.Chars(options_.Rt1Chars());
  const auto rt2 = options_.Chars(options_.rt2_chars);
  const auto gap = options_.Chars(options_.gap_chars);
  while (true) {
    const TimePoint now = clock_.Now();
    TimePoint ready;
    if (reader_.InFrame()) {
      ready = last_activity_ + gap;  // a frame in flight: never send into it
    } else if (turn_ == Turn::kOurs) {
      // A turn handed over by a frame to the other master lasts RT2 from that frame's end. Once
      // that has passed, the link falls back to waiting for RT1 of silence.
      if (now - turn_since_ <= rt2) return;
      turn_ = Turn::kListen;  // the window passed unused
      ready = last_activity_ + rt1;
    } else if (turn_ == Turn::kAfterOwnReply) {
      // After its own reply the other master has RT2 to start, counted from that reply or from any
      // later traffic, whichever is later.
      ready = std::max(turn_since_ + rt2, last_activity_ + rt2);
    } else {
      ready = last_activity_ + rt1;
    }
    if (!reader_.InFrame() && now >= ready) return;
    if (now >= limit) {
      throw SerialError(LinkFault::kBusBusy,
                        fmt::format("{}: traffic for {:.0f} ms without a turn for this {} master",
                                    options_.path, Milliseconds(now - start),
                                    MasterName(options_.master)));
    }
    // Reading stops at ready, so each pass rechecks the turn once the wait is over or characters
    // came; inside a frame, ready is the gap deadline.
    const auto chars = Receive(std::min(ready, limit));
    if (chars.empty()) {
      // Silence longer than the gap inside a frame drops that frame and the link listens again;
      // any other empty read just re-evaluates.
      if (reader_.InFrame() && clock_.Now() >= last_activity_ + gap) {
        reader_.Gap();
        turn_ = Turn::kListen;
      }
      continue;
    }
    last_activity_ = clock_.Now();
    turn_ = Turn::kListen;  // whatever was heard, the bus was not free
    for (ReadResult& r : Take(chars)) {
      if (!r.frame) continue;
      // A reply to this request heard while waiting comes from an earlier try that timed out. Only
      // the first is kept, and Transact uses it instead of sending again.
      if (Mine(*r.frame) && !late_reply_) late_reply_ = r.frame->bytes;  // an earlier try's reply
      Note(*r.frame);
    }
  }
}

std::optional<std::string> SerialLink::Send(std::span<const std::uint8_t> frame) {
  // keyed covers every rts mode but off. active is the RTS level that keys the modem, and the
  // opposite level is restored afterwards.
  const bool keyed = options_.rts != Rts::kOff;
  const bool active = options_.rts == Rts::kOnToSend;
  const auto hold = std::chrono::milliseconds(options_.rts_hold_ms);
  if (keyed) {
    port_->SetRts(active);
    // RTS switches rts_hold_ms before the first character, and again that long after the computed
    // end of the frame.
    clock_.SleepUntil(clock_.Now() + hold);
  }
  const TimePoint start = clock_.Now();
  port_->Write(frame);
  // The end of sending is computed from the frame's length in character times rather than taken
  // from when the write returns.
  sent_end_ = start + options_.Chars(static_cast<double>(frame.size()));
  if (keyed) {
    clock_.SleepUntil(sent_end_ + hold);
    port_->SetRts(!active);
  }
  last_activity_ = std::max(clock_.Now(), sent_end_);
  if (!options_.echo) return std::nullopt;
  // The modem returns the frame: take exactly its bytes back.
  std::vector<Character> echo;
  // The echo is read until it has as many characters as the frame, or until nothing comes by one
  // gap after the computed end.
  const TimePoint deadline = sent_end_ + options_.Chars(options_.gap_chars);
  while (echo.size() < frame.size()) {
    const auto chars = port_->Read(deadline);
    if (chars.empty()) break;
    echo.insert(echo.end(), chars.begin(), chars.end());
  }
  ++counters_.echoes;
  // same counts the leading characters that are undamaged and equal to the frame. A 20-byte frame
  // whose eleventh character differs gives 10, and the detail reads 10 of 20 bytes.
  std::size_t same = 0;
  while (same < echo.size() && same < frame.size() && !echo[same].error &&
         echo[same].value == frame[same]) {
    ++same;
  }
  if (same == frame.size()) {
    // Anything after the echo is already the bus's next traffic (the reply).
    backlog_.assign(echo.begin() + static_cast<std::ptrdiff_t>(same), echo.end());
    return std::nullopt;
  }
  // On a bad echo the reader is reset, so a half-read frame from the collision does not carry into
  // the next wait.
  reader_.Reset();
  return fmt::format("{} of {} bytes came back as sent", same, frame.size());
}

SerialLink::Attempt SerialLink::AwaitReply() {
  // The reply must start within ReplyTimeout of the request's end. Once a frame is under way the
  // deadline becomes one gap after the last character, so a long reply is not cut by the start
  // time-out.
  const TimePoint reply_deadline = sent_end_ + options_.ReplyTimeout();
  const auto gap = options_.Chars(options_.gap_chars);
  Attempt attempt;
  while (true) {
    const TimePoint deadline = reader_.InFrame() ? last_activity_ + gap : reply_deadline;
    const auto chars = Receive(deadline);
    const TimePoint now = clock_.Now();
    if (chars.empty()) {
      if (reader_.InFrame() && now >= last_activity_ + gap) {
        const auto r = reader_.Gap();
        turn_ = Turn::kListen;
        attempt.fault = LinkFault::kGap;
        attempt.detail = r ? r->detail : "the reply stopped";
        return attempt;
      }
      if (!reader_.InFrame() && now >= reply_deadline) {
        turn_ = Turn::kListen;
        attempt.fault = LinkFault::kNoAnswer;
        attempt.detail = fmt::format("no reply started within {:.0f} ms",
                                     Milliseconds(options_.ReplyTimeout()));
        return attempt;
      }
      continue;
    }
    last_activity_ = now;
    bool decided = false;
    for (ReadResult& r : Take(chars)) {
      if (decided) {  // what follows the reply (a burst frame) still tells whose turn it is
        if (r.frame) Note(*r.frame);
        continue;
      }
      // The first frame or fault that ends decides the try, and a fault ends it even when a good
      // frame follows in the same batch. Frames that are not the reply are noted, and reading goes
      // on.
      if (r.fault) {
        turn_ = Turn::kListen;
        attempt.fault = r.fault;
        attempt.detail = r.detail;
        decided = true;
        continue;
      }
      if (Mine(*r.frame)) {
        attempt.reply = r.frame->bytes;
        decided = true;
      }
      Note(*r.frame);
    }
    if (decided) return attempt;
  }
}

std::optional<hart::Bytes> SerialLink::Transact(std::span<const std::uint8_t> request) {
  // pending_ holds the decoded request, so Mine can match replies and the command 0 check below
  // can read its command.
  pending_ = hart::Decode(request);  // a malformed request is refused before it is sent
  const hart::Bytes frame = Frame(request);
  late_reply_.reset();
  ++counters_.requests;
  Attempt last;
  // retries counts extra tries: with 2 there are up to three.
  for (int attempt = 0; attempt <= options_.retries; ++attempt) {
    if (attempt > 0) ++counters_.retries;
    WaitForTurn();
    if (late_reply_) {  // the device answered an earlier try after its time-out
      last = Attempt{};
      last.reply = std::move(late_reply_);
      late_reply_.reset();
    } else if (auto echo = Send(frame)) {
      last = Attempt{};
      last.fault = LinkFault::kEcho;
      last.detail = *echo;
      // A collision is retried without reading for a reply; a collision on the last try is thrown
      // as an echo fault.
      continue;
    } else {
      last = AwaitReply();
    }
    if (!last.reply) continue;
    const hart::Bytes& reply = *last.reply;
    const std::size_t data = HeaderSize(reply);
    // The first byte after the header is a status byte whose bit 7 marks a communication error
    // reported by the device. The request is retried only while tries are left; on the last try
    // the reply is returned as it is.
    if (reply.size() > data + 1 && (reply[data] & 0x80) != 0 && attempt < options_.retries) {
      last.fault = LinkFault::kCommunicationError;
      last.detail = fmt::format("status 0x{:02X}", reply[data]);
      continue;
    }
    // Command 0 tells the preambles the device needs (the fourth data byte).
    if (pending_->command == 0 && reply.size() > data + 2 + 3 + 1 && (reply[data] & 0x80) == 0) {
      // reply[data + 5] comes after the two status bytes as data index 3, and the size check above
      // also requires the check byte after it.
      RaisePreambles(reply[data + 2 + 3]);
    }
    pending_.reset();
    return std::move(last.reply);
  }
  pending_.reset();
  // No answer on the last try gives the empty result. Every other last fault is thrown with the
  // number of tries, such as "(3 tries)" for two retries.
  if (last.fault == LinkFault::kNoAnswer) return std::nullopt;
  throw SerialError(*last.fault, fmt::format("{} ({} tr{})", last.detail, options_.retries + 1,
                                             options_.retries == 0 ? "y" : "ies"));
}

std::unique_ptr<hart::FrameExchange> OpenSerialLink(const std::string& url) {
  // The static clock outlives every link made here, as SerialLink requires.
  static SteadyClock clock;
  SerialOptions options = ParseSerialUrl(url);
  auto port = OpenTty(options.path, options.baud, clock);
  return std::make_unique<SerialLink>(std::move(options), std::move(port), clock);
}

}  // namespace serial
