// A HART master on a serial loop: the token-passing data link over a port.
//
// Before each request the link waits for its turn on the bus: at once after
// a reply or burst frame addressed to the other master, RT2 after its own
// reply (the other master's window), otherwise after RT1 of silence. It
// sends the request with its own preambles and its master bit, reads the
// reply by delimiter and byte count, skips every frame that is not the
// reply (burst frames, the other master's traffic, its own echo), and tries
// again on a lost, damaged or missing reply. After the last try it reports
// the fault by name (SerialError); a reply that never started is "no
// answer", the FrameExchange's empty result.
//
// Not thread-safe: one caller at a time. The link owns its port and uses
// the clock it is given (which must outlive it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "protocol/frame_exchange.h"
#include "serial/clock.h"
#include "serial/fault.h"
#include "serial/frame_reader.h"
#include "serial/options.h"
#include "serial/port.h"

namespace serial {

// What the link counted (for tools and tests).
struct LinkCounters {
  int requests = 0;
  int retries = 0;
  int skipped_frames = 0;  // burst frames and other masters' frames
  int echoes = 0;
};

class SerialLink final : public hart::FrameExchange {
 public:
  // Frames heard that were not this link's reply (burst frames, the other
  // master's requests and replies, replies to earlier tries).
  using Observer = std::function<void(const SeenFrame&)>;

  SerialLink(SerialOptions options, std::unique_ptr<Port> port, Clock& clock);

  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override;
  int Preambles() const override { return preambles_; }

  // Raises the preambles sent (a device's command 0 asks for more); never
  // below the configured count nor above 20.
  void RaisePreambles(int preambles);
  void SetObserver(Observer observer) { observer_ = std::move(observer); }
  const LinkCounters& Counters() const { return counters_; }
  const SerialOptions& Options() const { return options_; }

 private:
  enum class Turn { kListen, kOurs, kAfterOwnReply };
  struct Attempt {
    std::optional<hart::Bytes> reply;
    std::optional<LinkFault> fault;
    std::string detail;
  };

  hart::Bytes Frame(std::span<const std::uint8_t> request) const;
  void WaitForTurn();
  // Sends the frame; why the echo differs when the modem echoes wrongly.
  std::optional<std::string> Send(std::span<const std::uint8_t> frame);
  Attempt AwaitReply();
  // Characters left over from the echo first, then the port's.
  std::vector<Character> Receive(TimePoint deadline);
  // Feeds received characters to the reader; the frames that ended.
  std::vector<ReadResult> Take(const std::vector<Character>& chars);
  void Note(const SeenFrame& frame);  // updates whose turn it is
  bool Mine(const SeenFrame& frame) const;

  SerialOptions options_;
  std::unique_ptr<Port> port_;
  Clock& clock_;
  int preambles_;
  FrameReader reader_;
  Observer observer_;
  LinkCounters counters_;
  bool rts_lines_ = true;
  bool started_ = false;
  Turn turn_ = Turn::kListen;
  TimePoint last_activity_{};  // the last character heard or sent
  TimePoint turn_since_{};     // when the frame that set turn_ ended
  TimePoint sent_end_{};       // when the last request's last character left
  std::optional<hart::Frame> pending_;      // the request being answered
  std::optional<hart::Bytes> late_reply_;   // its reply, heard after a try's time-out
  std::vector<Character> backlog_;          // received after the echo, not yet read
};

// A link on the port a serial: URL names, with the machine's clock.
std::unique_ptr<hart::FrameExchange> OpenSerialLink(const std::string& url);

}  // namespace serial
