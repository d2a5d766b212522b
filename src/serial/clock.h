// Time for the serial link: the link reads "now" and waits through this
// interface, so a test moves a fake clock on instead of sleeping.
#pragma once

#include <chrono>
#include <thread>

namespace serial {

using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Returns at `when` or later.
  virtual void SleepUntil(TimePoint when) = 0;
};

// The monotonic clock of the machine.
class SteadyClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void SleepUntil(TimePoint when) override { std::this_thread::sleep_until(when); }
};

}  // namespace serial
