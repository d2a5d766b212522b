#include "fleet/store_sink.h"

#include <stdexcept>

namespace fleet {

StoreSink::StoreSink(store::Store& store, StoreSinkOptions options)
    : store_(store), options_(options) {
  if (options_.batch == 0) throw std::invalid_argument("a store batch needs at least one reading");
  batch_.reserve(options_.batch);
}

void StoreSink::OnReading(const Reading& r) {
  const auto now = std::chrono::steady_clock::now();
  if (batch_.empty()) oldest_ = now;
  batch_.push_back({IsoTime(r.time), r.device, r.variable, r.value, r.unit_code, r.unit,
                    r.device_status, r.variable_status, r.response_code,
                    static_cast<std::int64_t>(r.cycle)});
  if (batch_.size() >= options_.batch || now - oldest_ >= options_.max_delay) Flush();
}

void StoreSink::Flush() {
  store_.AddReadings(batch_);
  written_ += batch_.size();
  batch_.clear();
}

}  // namespace fleet
