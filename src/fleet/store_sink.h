// Readings into the history store, in batches written by a thread of the
// sink's own, so a slow disk never stalls the poll: one transaction per
// batch, written when the batch is full, when its oldest reading has waited
// `max_delay` (on a timer: a poll that reads every few seconds still has its
// readings stored within that delay), and at Flush (the end of a poll).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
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
  // Throws std::invalid_argument for a batch of 0. The store is the writer
  // thread's alone until Flush returns.
  explicit StoreSink(store::Store& store, StoreSinkOptions options = {});
  ~StoreSink() override;
  StoreSink(const StoreSink&) = delete;
  StoreSink& operator=(const StoreSink&) = delete;

  // Throws the store's error (store::StoreError) once a batch was refused;
  // the refused batch is kept and tried again.
  void OnReading(const Reading& reading) override;
  // Writes what waits and returns when it is written. Call it at the end:
  // readings still waiting when the sink goes are lost. Throws the store's
  // error when a batch could not be written.
  void Flush();
  std::uint64_t Written() const;

 private:
  using Batch = std::vector<store::StoredReading>;
  void Write();
  void RethrowLocked();

  store::Store& store_;
  StoreSinkOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;   // the writer: a batch, a flush or the end
  std::condition_variable idle_;   // Flush: nothing left to write
  Batch filling_;
  std::chrono::steady_clock::time_point oldest_;
  std::deque<Batch> full_;
  bool flush_ = false;
  bool writing_ = false;
  bool stopping_ = false;
  std::exception_ptr error_;
  std::uint64_t written_ = 0;
  std::thread writer_;
};

}  // namespace fleet
