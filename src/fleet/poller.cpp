#include "fleet/poller.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace fleet {

using Clock = std::chrono::steady_clock;

struct Poller::Device {
  PollTarget target;
  AsyncSession* session = nullptr;
  asio::steady_timer timer;
  std::uint64_t cycle = 0;     // the cycle running or next
  std::size_t command = 0;     // index into options_.commands
  int attempt = 0;             // of the current exchange
  bool answered = false;       // something answered in this cycle
  bool silent = false;
  int silent_cycles = 0;       // cycles in a row without an answer
  Clock::time_point due;       // when the current cycle was due
  std::vector<Reading> cycle_readings;

  Device(asio::io_context& io, PollTarget t) : target(std::move(t)), timer(io) {}
};

void Check(const PollOptions& o) {
  if (o.period.count() < 0) throw std::invalid_argument("poll period is negative");
  if (o.commands.empty()) throw std::invalid_argument("no poll commands");
  for (const auto c : o.commands) {
    if (!IsPollCommand(c)) {
      throw std::invalid_argument(fmt::format("command {} is not a poll command (1, 2, 3 or 9)", c));
    }
  }
  if (o.timeout.count() <= 0) throw std::invalid_argument("poll timeout must be above 0 ms");
  if (o.retries < 0 || o.retries > 100) throw std::invalid_argument("retries are not 0 to 100");
  if (o.backoff.count() < 0 || o.max_backoff < o.backoff) {
    throw std::invalid_argument("backoff is negative or above the longest backoff");
  }
  if (o.max_in_flight_per_server < 1 || o.max_in_flight < 1) {
    throw std::invalid_argument("in-flight bounds must be at least 1");
  }
}

Poller::Poller(std::vector<PollTarget> targets, PollOptions options, ReadingSink& sink)
    : options_(std::move(options)), sink_(sink) {
  Check(options_);
  budget_.limit = options_.max_in_flight;
  const auto never = Clock::time_point::max();
  for (auto& target : targets) AddDevice(std::move(target), never);
}

// The device joins its server's session (a new one for a server not seen
// yet); `first` is when its first cycle is due (max: scheduled by Run).
void Poller::AddDevice(PollTarget target, Clock::time_point first) {
  const std::string name = fmt::format("{}:{}", target.host, target.port);
  AsyncSession* session = nullptr;
  for (auto& s : sessions_) {
    if (s->Name() == name) session = s.get();
  }
  if (session == nullptr) {
    const auto silence = options_.session_silence.count() > 0 ? options_.session_silence
                                                             : options_.timeout * 3;
    sessions_.push_back(std::make_shared<AsyncSession>(io_, target.host, target.port,
                                                       options_.max_in_flight_per_server,
                                                       budget_, options_.inactivity, silence));
    session = sessions_.back().get();
    if (options_.psk) session->UsePsk(*options_.psk);
  }
  auto device = std::make_unique<Device>(io_, std::move(target));
  device->session = session;
  devices_.push_back(std::move(device));
  if (first != Clock::time_point::max()) Schedule(*devices_.back(), first);
}

void Poller::ExpectMoreTargets() { more_.emplace(io_.get_executor()); }

void Poller::AddTargets(std::vector<PollTarget> targets, int max_in_flight,
                        std::vector<DeviceEvent> events) {
  asio::post(io_, [this, targets = std::move(targets), max_in_flight,
                   events = std::move(events)]() mutable {
    if (stopping_) return;
    for (const auto& e : events) sink_.OnEvent(e);
    if (targets.empty()) return;
    const std::string host = targets.front().host;
    const std::uint16_t port = targets.front().port;
    // Spread over one period from now, as Run spreads the first devices.
    const auto start = Clock::now();
    const auto n = static_cast<std::int64_t>(targets.size());
    for (std::int64_t i = 0; i < n; ++i) {
      AddDevice(std::move(targets[static_cast<std::size_t>(i)]),
                start + std::chrono::duration_cast<Clock::duration>(options_.period) * i / n);
    }
    if (max_in_flight > 0) LimitServer(host, port, max_in_flight);
  });
}

void Poller::NoMoreTargets() {
  asio::post(io_, [this] {
    more_.reset();
    if (options_.cycles != 0) CheckDone();
  });
}

Poller::~Poller() = default;

void Poller::LimitServer(const std::string& host, std::uint16_t port, int max_in_flight) {
  const std::string name = fmt::format("{}:{}", host, port);
  for (auto& session : sessions_) {
    if (session->Name() == name) {
      session->SetMaxInFlight(std::min(max_in_flight, options_.max_in_flight_per_server));
    }
  }
}

void Poller::Run() {
  if (devices_.empty() && !more_) return;
  // Spread the devices over the period so their exchanges do not all start
  // together.
  const auto start = Clock::now();
  const auto n = static_cast<std::int64_t>(devices_.size());
  for (std::int64_t i = 0; i < n; ++i) {
    Device& d = *devices_[static_cast<std::size_t>(i)];
    Schedule(d, start + std::chrono::duration_cast<Clock::duration>(options_.period) * i / n);
  }
  io_.run();
  stopping_ = true;
  for (auto& session : sessions_) session->Close();
}

void Poller::Stop() {
  stopping_ = true;
  asio::post(io_, [this] { io_.stop(); });
}

std::vector<std::string> Poller::SilentDevices() const {
  std::vector<std::string> out;
  for (const auto& d : devices_) {
    if (d->silent) out.push_back(d->target.name);
  }
  return out;
}

void Poller::Schedule(Device& d, Clock::time_point at) {
  d.due = at;
  d.timer.expires_at(at);
  d.timer.async_wait([this, &d](const asio::error_code& ec) {
    if (ec || stopping_) return;
    StartCycle(d);
  });
}

void Poller::StartCycle(Device& d) {
  if (options_.held && !options_.held->Holds(d.target.shard)) {
    // Another poller's now: its cycles pass on the same grid (and count
    // towards a poll of so many cycles), so it is polled on time again once
    // its shard comes back (polling without a pause: looked at again in
    // 100 ms).
    ++d.cycle;
    if (options_.cycles != 0 && d.cycle >= options_.cycles) {
      CheckDone();
      return;
    }
    Schedule(d, options_.period.count() > 0 ? d.due + options_.period
                                            : Clock::now() + std::chrono::milliseconds(100));
    return;
  }
  d.command = 0;
  d.attempt = 0;
  d.answered = false;
  d.cycle_readings.clear();
  SendCommand(d);
}

void Poller::SendCommand(Device& d) {
  hart::Frame request;
  request.address = d.target.address;
  request.command = options_.commands[d.command];
  if (request.command == 9) request.data = {246, 247, 248, 249};
  const auto sent = Clock::now();
  d.session->Submit(hart::Encode(request, 0), options_.timeout,
                    [this, &d, sent](std::optional<hart::Frame> reply, const std::string& error) {
                      OnReply(d, std::move(reply), error, sent);
                    });
}

void Poller::OnReply(Device& d, std::optional<hart::Frame> reply, const std::string& error,
                     Clock::time_point sent) {
  if (stopping_) return;
  const std::uint8_t command = options_.commands[d.command];
  if (!reply || !reply->reply || reply->command != command ||
      !reply->address.SameDevice(d.target.address)) {
    ++stats_.timeouts;
    // A silent device gets one attempt per cycle; a live one its retries,
    // unless its whole server went silent.
    if (!d.silent && d.attempt < options_.retries && !d.session->Silent()) {
      const auto wait = std::min(options_.backoff * (1 << std::min(d.attempt, 20)),
                                 options_.max_backoff);
      ++d.attempt;
      d.timer.expires_after(wait);
      d.timer.async_wait([this, &d](const asio::error_code& ec) {
        if (ec || stopping_) return;
        SendCommand(d);
      });
    } else {
      if (!d.silent) {
        d.silent = true;
        sink_.OnEvent(DeviceEvent{d.target.name, EventKind::kSilent,
                                  fmt::format("command {} unanswered after {} attempts{}", command,
                                              d.attempt + 1, error.empty() ? "" : ": " + error),
                                  std::chrono::system_clock::now()});
      }
      EndCycle(d, false);
    }
    PumpAll();
    return;
  }
  ++stats_.exchanges;
  stats_.latency_us.push_back(static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count()));
  if (d.silent) {
    d.silent = false;
    sink_.OnEvent(DeviceEvent{d.target.name, EventKind::kAnswering,
                              fmt::format("answers again after {} silent cycle{}", d.silent_cycles,
                                          d.silent_cycles == 1 ? "" : "s"),
                              std::chrono::system_clock::now()});
  }
  d.answered = true;
  const std::uint8_t rc = reply->response_code;
  const bool warning = rc == 8 || rc == 14 || (rc >= 24 && rc <= 27) || rc == 30 || rc == 31 ||
                       rc >= 96;
  if ((rc & 0x80) != 0 || (rc != 0 && !warning)) {
    sink_.OnEvent(DeviceEvent{d.target.name, EventKind::kRefused,
                              fmt::format("command {} answered with response code {}", command, rc),
                              std::chrono::system_clock::now()});
  } else {
    try {
      for (auto& r : DecodeReadings(command, *reply)) d.cycle_readings.push_back(std::move(r));
    } catch (const std::exception& e) {
      sink_.OnEvent(DeviceEvent{d.target.name, EventKind::kRefused,
                                fmt::format("command {} reply refused: {}", command, e.what()),
                                std::chrono::system_clock::now()});
    }
  }
  if (++d.command < options_.commands.size()) {
    d.attempt = 0;
    SendCommand(d);
  } else {
    EndCycle(d, true);
  }
  PumpAll();
}

void Poller::EndCycle(Device& d, bool answered) {
  const auto now = std::chrono::system_clock::now();
  for (auto& r : d.cycle_readings) {
    r.device = d.target.name;
    r.cycle = d.cycle;
    r.time = now;
    r.due = d.due;
    ++stats_.readings;
    sink_.OnReading(r);
    if (stopping_) return;
  }
  d.cycle_readings.clear();
  d.silent_cycles = answered ? 0 : d.silent_cycles + 1;
  ++d.cycle;
  if (options_.cycles != 0 && d.cycle >= options_.cycles) {
    CheckDone();
    return;
  }
  auto next = d.due + options_.period;
  if (d.silent) {
    // Tried again at a growing interval; the cycles in between are skipped.
    const auto wait = std::min(options_.period * (1 << std::min(d.silent_cycles, 20)),
                               options_.max_backoff);
    const auto skipped = static_cast<std::uint64_t>(wait / std::max(options_.period,
                                                                     std::chrono::milliseconds(1)));
    d.cycle += skipped > 0 ? skipped - 1 : 0;
    next = d.due + std::max(wait, options_.period);
    if (options_.cycles != 0 && d.cycle >= options_.cycles) {
      CheckDone();
      return;
    }
  }
  // Fixed rate: a cycle that starts late starts at once but stays on its
  // grid, so the schedule catches up instead of shifting for good.
  if (next < Clock::now()) ++stats_.late_cycles;
  Schedule(d, next);
}

// Each call starts one session further on, so when the overall bound is
// what holds requests back, the slot a reply frees goes to every server in
// turn rather than always to the first in the plant file.
void Poller::PumpAll() {
  const std::size_t n = sessions_.size();
  if (n == 0) return;
  pump_from_ = (pump_from_ + 1) % n;
  for (std::size_t i = 0; i < n; ++i) sessions_[(pump_from_ + i) % n]->Pump();
}

// Done when every device did its cycles; with no device yet, only once no
// more can come.
void Poller::CheckDone() {
  const bool done = std::all_of(devices_.begin(), devices_.end(),
                                [this](const auto& d) { return d->cycle >= options_.cycles; });
  if (done && (!devices_.empty() || !more_)) io_.stop();
}

}  // namespace fleet
