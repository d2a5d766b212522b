/*
 * Readings pass from the caller to one writer thread through state kept under one mutex. OnReading
 * fills a batch and queues it when full; the writer stores full, overdue or flushed batches with
 * the lock released; Flush waits until nothing is queued. A refused batch goes back to the front
 * and stops all writing until Flush clears the error.
 */
#include "fleet/store_sink.h"

#include <stdexcept>

namespace fleet {

StoreSink::StoreSink(store::Store& store, StoreSinkOptions options)
    : store_(store), options_(options) {
  if (options_.batch == 0) throw std::invalid_argument("a store batch needs at least one reading");
  filling_.reserve(options_.batch);
  // The thread is started last, so every member it reads is already set.
  writer_ = std::thread(&StoreSink::Write, this);
}

StoreSink::~StoreSink() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Before it sees stopping_, the writer stores every queued full batch, unless a store error has
  // halted it; a partly filled batch that is not yet due is dropped.
  writer_.join();
}

void StoreSink::RethrowLocked() {
  if (error_) std::rethrow_exception(error_);
}

void StoreSink::OnReading(const Reading& r) {
  std::lock_guard lock(mutex_);
  RethrowLocked();
  if (filling_.empty()) oldest_ = std::chrono::steady_clock::now();
  filling_.push_back({IsoTime(r.time), r.device, r.variable, r.value, r.unit_code, r.unit,
                      r.device_status, r.variable_status, r.response_code,
                      static_cast<std::int64_t>(r.cycle)});
  if (filling_.size() >= options_.batch) {
    full_.push_back(std::move(filling_));
    filling_ = Batch();
    filling_.reserve(options_.batch);
    wake_.notify_all();
  } else if (filling_.size() == 1) {
    wake_.notify_all();  // the writer's timer starts from this reading
  }
}

void StoreSink::Flush() {
  std::unique_lock lock(mutex_);
  error_ = nullptr;  // a refused batch is tried again
  flush_ = true;
  wake_.notify_all();
  // Returns once the writer has emptied both queues, or as soon as a batch is refused.
  idle_.wait(lock, [this] { return !flush_ || error_; });
  flush_ = false;
  RethrowLocked();
}

std::uint64_t StoreSink::Written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

void StoreSink::Write() {
  std::unique_lock lock(mutex_);
  while (true) {
    const bool due = !filling_.empty() &&
                     std::chrono::steady_clock::now() - oldest_ >= options_.max_delay;
    if ((due || flush_) && !filling_.empty()) {
      full_.push_back(std::move(filling_));
      filling_ = Batch();
      filling_.reserve(options_.batch);
    }
    // While error_ is set nothing is stored, so batches pile up in full_ until Flush clears it.
    if (!full_.empty() && !error_) {
      Batch batch = std::move(full_.front());
      full_.pop_front();
      writing_ = true;
      lock.unlock();
      std::exception_ptr failed;
      try {
        store_.AddReadings(batch);
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      writing_ = false;
      if (failed) {
        error_ = failed;
        full_.push_front(std::move(batch));  // kept for the next try
        idle_.notify_all();
      } else {
        written_ += batch.size();
      }
      continue;
    }
    if (flush_ && full_.empty() && filling_.empty()) {
      flush_ = false;
      idle_.notify_all();
    }
    if (stopping_) return;
    if (filling_.empty()) {
      wake_.wait(lock);
    } else {
      // Wakes at the oldest reading's deadline, so a batch that never fills is still stored within
      // max_delay.
      wake_.wait_until(lock, oldest_ + options_.max_delay);
    }
  }
}

}  // namespace fleet
