// A link to an in-process simulated meter that keeps the frames it carried,
// and can lose a chosen request, for the tests that drive the master against
// the meter.
#pragma once

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "device/simulated_meter.h"
#include "kernel/master.h"

namespace tvx::testing {

class MeterLink final : public kernel::Link {
 public:
  explicit MeterLink(device::SimulatedMeter& meter) : meter_(meter) {}
  std::optional<hart::Bytes> Transact(const hart::Bytes& request) override {
    last_request = request;
    requests.push_back(request);
    const int command = hart::Decode(request).command;
    const int occurrence = ++sent[command];
    if (drop && drop->first == command && drop->second == occurrence) return std::nullopt;
    auto reply = meter_.Transact(request);
    if (reply) last_reply = *reply;
    return reply;
  }
  hart::Bytes last_request;
  hart::Bytes last_reply;
  std::vector<hart::Bytes> requests;
  std::map<int, int> sent;  // requests per command number
  // (command, n): the n-th request of that command is lost on its way to the meter.
  std::optional<std::pair<int, int>> drop;

 private:
  device::SimulatedMeter& meter_;
};

}  // namespace tvx::testing
