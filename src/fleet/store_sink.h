// Readings into the history store, in batches: one transaction per batch,
// written when the batch is full, when a reading arrives after the oldest
// one of the batch has waited `max_delay`, and at Flush (the end of a poll).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fleet/reading.h"
#include "store/store.h"

namespace fleet {

struct StoreSinkOptions {
  std::size_t batch = 500;                   // readings per transaction at most
  std::chrono::milliseconds max_delay{1000};  // how long a reading waits for its batch
};

class StoreSink final : public ReadingSink {
 public:
  // Throws std::invalid_argument for a batch of 0.
  explicit StoreSink(store::Store& store, StoreSinkOptions options = {});

  // Throws store::StoreError when the store refuses a batch (kept for the
  // next try).
  void OnReading(const Reading& reading) override;
  // Writes what waits. Call it at the end: readings still waiting when the
  // sink goes are lost.
  void Flush();
  std::uint64_t Written() const { return written_; }

 private:
  store::Store& store_;
  StoreSinkOptions options_;
  std::vector<store::StoredReading> batch_;
  std::chrono::steady_clock::time_point oldest_;
  std::uint64_t written_ = 0;
};

}  // namespace fleet
