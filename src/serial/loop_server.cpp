/*
 * Plays the loop for a HART master on a port. Run reads the host's characters through a
 * FrameReader and hands each complete request to a FrameExchange bus, writing the reply back with
 * the loop's preambles. Between requests it sends burst frames and, when configured, a second
 * master's command 1 with its answer, each only after the line has been quiet. Answer can damage
 * one reply according to the fault options, and Send either paces characters by character time or
 * writes them in one piece. Tick passes elapsed seconds to the advance callback before each answer
 * or burst.
 */
#include "serial/loop_server.h"

#include <algorithm>

#include "serial/frame_reader.h"

namespace serial {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A HART character is 11 bits, so at 1200 baud one takes 11e9 / 1200 ≈ 9,166,666 ns, about 9.2 ms.
nanoseconds CharTime(int baud) { return nanoseconds(11'000'000'000LL / baud); }

std::vector<Character> Plain(std::span<const std::uint8_t> bytes) {
  std::vector<Character> out;
  for (const std::uint8_t b : bytes) out.push_back({b, false});
  return out;
}

}  // namespace

LoopServer::LoopServer(std::unique_ptr<Port> port, hart::FrameExchange& bus, BurstSource burst,
                       Advance advance, Clock& clock, LoopServerOptions options)
    : port_(std::move(port)),
      bus_(bus),
      burst_(std::move(burst)),
      advance_(std::move(advance)),
      clock_(clock),
      options_(options) {
  const TimePoint now = clock_.Now();
  // The burst and second-master timers start at construction, so neither fires before its first
  // period has passed.
  last_activity_ = last_tick_ = now;
  next_burst_ = now + milliseconds(options_.burst_ms);
  next_other_ = now + milliseconds(options_.second_master_ms);
}

void LoopServer::Tick() {
  const TimePoint now = clock_.Now();
  // advance_ gets the seconds since the previous tick, 0.5 after half a second.
  if (advance_) advance_(std::chrono::duration<double>(now - last_tick_).count());
  last_tick_ = now;
}

void LoopServer::Send(const std::vector<Character>& chars) {
  const TimePoint start = clock_.Now();
  const nanoseconds ct = CharTime(options_.baud);
  hart::Bytes out;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // Damaged characters are written through MarkedError and good ones through MarkEscape, one
    // character at a time.
    const hart::Bytes piece = chars[i].error ? MarkedError(chars[i].value)
                                             : MarkEscape(std::span(&chars[i].value, 1));
    if (!options_.paced) {
      out.insert(out.end(), piece.begin(), piece.end());
      continue;
    }
    // A UART has a character once its stop bit is in.
    clock_.SleepUntil(start + ct * static_cast<long long>(i + 1));
    port_->Write(piece);
  }
  if (!options_.paced) port_->Write(out);
  // Run's quiet and gap checks count from this end of the write.
  last_activity_ = clock_.Now();
}

void LoopServer::Answer(std::span<const std::uint8_t> request) {
  ++counters_.requests;
  Tick();
  const auto reply = bus_.Transact(request);
  if (!reply) return;
  ++counters_.replies;
  // The device's own preambles are replaced by the loop's count.
  const auto body = hart::WithoutPreambles(*reply);
  hart::Bytes framed(static_cast<std::size_t>(options_.preambles), 0xFF);
  framed.insert(framed.end(), body.begin(), body.end());
  std::vector<Character> chars = Plain(framed);
  // middle lies about halfway into the frame after the preambles: 5 preambles and a 12-byte body
  // give index 11.
  const std::size_t middle = static_cast<std::size_t>(options_.preambles) + body.size() / 2;
  const LoopFaults& f = options_.faults;
  bool late = false;
  // At most one fault is applied per reply, tried in this order: noise, lost byte, parity, late.
  if (Faulted(f.noise_every)) {
    chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(middle), {{0x5A, false}, {0x13, false}});
    ++counters_.faults;
  } else if (Faulted(f.lose_every)) {
    chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(middle));
    ++counters_.faults;
  } else if (Faulted(f.parity_every)) {
    chars[middle].error = true;
    ++counters_.faults;
  } else if (Faulted(f.late_every)) {
    late = true;
    ++counters_.faults;
  }
  // A late reply waits late_ms. Otherwise a paced loop waits turnaround_chars character times, and
  // an unpaced one does not wait at all.
  const nanoseconds wait = late ? nanoseconds(milliseconds(f.late_ms))
                           : options_.paced ? CharTime(options_.baud) * options_.turnaround_chars
                                            : nanoseconds(0);
  clock_.SleepUntil(clock_.Now() + wait);
  Send(chars);
  // A bursting device publishes right after every reply on the loop.
  if (burst_) SendBurst();
}

void LoopServer::SendBurst() {
  // The next burst is scheduled before the source is asked, so an empty or too short frame still
  // waits a full period.
  next_burst_ = clock_.Now() + milliseconds(options_.burst_ms);
  auto frame = burst_();
  if (!frame || frame->size() < 2) return;
  // Burst-device bit set, the master bit alternating so each master hears it.
  hart::Bytes& f = *frame;
  const std::uint8_t before = f[1];
  // The low six address bits are kept, bit 6 is set and bit 7 alternates. The check byte is XORed
  // with the change, so the frame's XOR stays valid.
  f[1] = static_cast<std::uint8_t>((before & 0x3F) | 0x40 | (burst_to_primary_ ? 0x80 : 0x00));
  f.back() ^= static_cast<std::uint8_t>(before ^ f[1]);
  burst_to_primary_ = !burst_to_primary_;
  hart::Bytes framed(static_cast<std::size_t>(options_.preambles), 0xFF);
  framed.insert(framed.end(), f.begin(), f.end());
  ++counters_.bursts;
  Send(Plain(framed));
  next_burst_ = clock_.Now() + milliseconds(options_.burst_ms);  // from the frame's end
}

void LoopServer::SendOtherMaster() {
  hart::Frame request;
  // The second master is a primary master sending command 1 to a short polling address. Its
  // request goes on the wire and then through Answer, so the device's reply follows as in a real
  // exchange.
  request.address = hart::Address::Short(options_.second_master_polling);
  request.address.primary_master = true;
  request.command = 1;
  const hart::Bytes bytes = hart::Encode(request, options_.preambles);
  Send(Plain(bytes));
  next_other_ = clock_.Now() + milliseconds(options_.second_master_ms);
  Answer(bytes);
}

void LoopServer::Run(const std::atomic<bool>& stop, std::optional<TimePoint> until) {
  FrameReader reader;
  const nanoseconds ct = CharTime(options_.baud);
  // A frame silent for three character times is taken as cut short.
  const nanoseconds gap = ct * 3;
  // A master may start within RT2 of a frame's end: the loop keeps quiet that long.
  const nanoseconds quiet = ct * 8 + ct;
  // received_from and received track when the host's current run of characters began arriving and
  // how many have come, so their wire time can be replayed.
  TimePoint received_from = clock_.Now();
  long long received = 0;
  while (!stop.load()) {
    TimePoint now = clock_.Now();
    if (until && now >= *until) return;
    TimePoint deadline = now + milliseconds(100);
    if (until) deadline = std::min(deadline, *until);
    if (reader.InFrame()) deadline = std::min(deadline, last_activity_ + gap);
    else {
      // Between frames, Read wakes for the next burst or second-master request, but never before
      // the line has been quiet for quiet.
      if (burst_) deadline = std::min(deadline, std::max(next_burst_, last_activity_ + quiet));
      if (options_.second_master_ms > 0)
        deadline = std::min(deadline, std::max(next_other_, last_activity_ + quiet));
    }
    const auto chars = port_->Read(deadline);
    now = clock_.Now();
    if (!chars.empty()) {
      // A host writes its frame at once; on the wire it takes a character
      // time per character from the first one on.
      if (now - last_activity_ > ct) {
        received_from = now;
        received = 0;
      }
      last_activity_ = now;
      for (const Character c : chars) {
        ++received;
        auto r = reader.Push(c);
        // Only complete requests are answered; faults, replies and bursts that are heard are
        // dropped.
        if (!r || !r->frame || r->frame->kind != FrameKind::kRequest) continue;
        // The paced loop answers only once the request would have finished on the wire: 30
        // characters at 1200 baud end about 275 ms after the first began.
        if (options_.paced) clock_.SleepUntil(received_from + ct * received);
        if (options_.echo) {  // the modem gives the host its own frame back first
          // The echo is rebuilt with the preamble count the reader saw, followed by the frame's
          // bytes.
          hart::Bytes sent(static_cast<std::size_t>(r->frame->preambles), 0xFF);
          sent.insert(sent.end(), r->frame->bytes.begin(), r->frame->bytes.end());
          Send(Plain(sent));
        }
        Answer(r->frame->bytes);
      }
      continue;
    }
    if (reader.InFrame()) {
      if (now >= last_activity_ + gap) reader.Gap();  // a request cut short: no answer
      continue;
    }
    if (now < last_activity_ + quiet) continue;
    // When both are due, the burst goes first and the second master waits for a later pass.
    if (burst_ && now >= next_burst_) {
      Tick();
      SendBurst();
    } else if (options_.second_master_ms > 0 && now >= next_other_) {
      SendOtherMaster();
    }
  }
}

}  // namespace serial
