// The worker pool: helper threads wait for a batch of items, take indices one at a time under
// the pool's lock (an item is a whole tile, so the lock is cheap beside it) and report to the
// caller when they leave the batch.
#include "base/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <limits>
#include <system_error>

namespace vexlor {

unsigned availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned resolveThreadCount(unsigned requested) {
  return std::min(requested == 0 ? availableProcessors() : requested, kMaxThreads);
}

unsigned parseThreadCount(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  unsigned n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + static_cast<unsigned>(*p - '0');
    if (n > kMaxThreads) return 0;
  }
  return n;
}

WorkerPool::WorkerPool(unsigned threads) {
  threads = std::clamp(threads, 1u, kMaxThreads);
  helpers_.reserve(threads - 1);
  for (unsigned w = 0; w + 1 < threads; ++w) {
    try {
      helpers_.emplace_back([this, w] { helperLoop(w); });
    } catch (const std::system_error&) {
      break;  // the system has no more threads to give; work with those started
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    failed_ = true;  // a batch left unfinished (the caller is unwinding) hands out no more items
  }
  wake_.notify_all();
  helpers_.clear();  // joins, before the members the helpers use are gone
}

void WorkerPool::helperLoop(unsigned worker) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || batch_ != seen; });
      if (stopping_) return;
      seen = batch_;
    }
    work(worker);
    std::lock_guard lock(mutex_);
    if (--busyHelpers_ == 0) done_.notify_all();
  }
}

void WorkerPool::work(unsigned worker) {
  for (;;) {
    size_t index;
    {
      std::unique_lock lock(mutex_);
      // Items not yet released are waited for: release(), a failure or finish() ends the wait.
      wake_.wait(lock, [&] { return failed_ || next_ >= count_ || next_ < released_; });
      if (failed_ || next_ >= count_) return;
      index = next_++;
    }
    runItem(worker, index);
  }
}

void WorkerPool::runItem(unsigned worker, size_t index) {
  Status s;
  try {
    s = item_(worker, index);
  } catch (...) {
    // Only allocation failures throw in the items; none may escape a helper thread.
    s = OutOfMemory("out of memory");
  }
  if (!s.ok()) fail(index, s);
  {
    std::lock_guard lock(mutex_);
    endedItems_[index] = 1;
    while (endedBelow_ < count_ && endedItems_[endedBelow_]) ++endedBelow_;
  }
  ended_.notify_all();
}

void WorkerPool::fail(size_t index, Status why) {
  {
    std::lock_guard lock(mutex_);
    if (failed_ && failedIndex_ <= index) return;
    failed_ = true;
    failedIndex_ = index;
    failure_ = why;
  }
  // Helpers waiting for a release, and a caller waiting for items to end, stop waiting.
  wake_.notify_all();
  ended_.notify_all();
}

void WorkerPool::cancel(Status why) { fail(std::numeric_limits<size_t>::max(), why); }

void WorkerPool::start(size_t count, Item item) { start(count, std::move(item), count); }

void WorkerPool::start(size_t count, Item item, size_t released) {
  {
    std::lock_guard lock(mutex_);
    item_ = std::move(item);
    count_ = count;
    next_ = 0;
    released_ = std::min(released, count);
    endedItems_.assign(count, 0);
    endedBelow_ = 0;
    failed_ = false;
    failure_ = Status::Ok();
    busyHelpers_ = static_cast<unsigned>(helpers_.size());
    ++batch_;
  }
  wake_.notify_all();
}

void WorkerPool::release(size_t upTo) {
  {
    std::lock_guard lock(mutex_);
    released_ = std::clamp(upTo, released_, count_);
  }
  wake_.notify_all();
}

Status WorkerPool::workUntilFinished(size_t count) {
  const unsigned worker = size() - 1;
  std::unique_lock lock(mutex_);
  count = std::min(count, released_);
  for (;;) {
    if (failed_) return failure_;
    if (endedBelow_ >= count) return Status::Ok();
    if (next_ < released_) {
      const size_t index = next_++;
      lock.unlock();
      runItem(worker, index);
      lock.lock();
    } else {
      // Every item below count has been taken: wait for the helpers running them.
      ended_.wait(lock);
    }
  }
}

Status WorkerPool::finish() {
  release(count_);
  work(size() - 1);
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return busyHelpers_ == 0; });
  item_ = nullptr;
  return failed_ ? failure_ : Status::Ok();
}

Status WorkerPool::run(size_t count, Item item) {
  start(count, std::move(item));
  return finish();
}

InOrder::InOrder(size_t count, Commit commit) : commit_(std::move(commit)), done_(count, 0) {}

Status InOrder::finished(size_t index) {
  {
    std::lock_guard lock(mutex_);
    done_[index] = 1;
    if (committing_ || index != next_) return Status::Ok();
    committing_ = true;
  }
  for (;;) {
    size_t i;
    {
      std::lock_guard lock(mutex_);
      // Checked and given up under one lock: an item finished meanwhile either is seen here
      // or finds no one committing and commits itself.
      if (next_ == done_.size() || !done_[next_]) {
        committing_ = false;
        return Status::Ok();
      }
      i = next_;
    }
    if (Status s = commit_(i); !s.ok()) {
      failure_ = s;  // committing_ stays set: nothing after i is committed
      return s;
    }
    std::lock_guard lock(mutex_);
    ++next_;
  }
}

}  // namespace vexlor
