// A few worker threads for one call: independent items (tiles) are handed out in increasing
// order, each worker with its own index so it can keep its own coder and scratch buffers. The
// threads live exactly as long as the pool; nothing keeps running after the call that made it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/status.h"

namespace vexlor {

// More threads than this are never started, whatever is asked for.
inline constexpr unsigned kMaxThreads = 256;

// The processors this process may run on (its CPU affinity), at least 1.
unsigned availableProcessors();
// The thread count a call uses: requested, or availableProcessors() when 0; at most kMaxThreads.
unsigned resolveThreadCount(unsigned requested);
// The count in an environment value such as VEXLOR_THREADS: a whole number 1..kMaxThreads, else
// 0 (use the default). A null value gives 0.
unsigned parseThreadCount(const char* text);

class WorkerPool {
 public:
  // item(worker, index): worker < size() names the worker running it.
  using Item = std::function<Status(unsigned worker, size_t index)>;

  // A pool of `threads` workers (at least 1): threads − 1 helper threads and the caller, who
  // works while it waits in finish(). A pool of 1 starts no thread at all.
  explicit WorkerPool(unsigned threads);
  // Hands out no further item and waits for the helpers. A caller that leaves with a batch
  // started keeps what the items use alive until then by declaring the pool after it.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned size() const { return static_cast<unsigned>(helpers_.size()) + 1; }

  // Runs item for every index below count and returns the failure of the lowest index that
  // failed, else Ok. Indices are taken in increasing order, and none is started once one has
  // failed; so the failure reported is the one a loop in index order would have stopped at.
  Status run(size_t count, Item item);

  // run() in two halves, for a caller that has its own work to do meanwhile: start() hands the
  // items to the helpers and returns at once; finish() lends the caller's thread to the items
  // still waiting, then waits for all of them. Every start() must be followed by a finish().
  void start(size_t count, Item item);
  Status finish();
  // Asks the items of the current batch not yet started to be skipped; finish() then reports
  // `why` unless an item failed before it.
  void cancel(Status why);

  // A batch whose items become ready in stages, for a caller that prepares their input in
  // order: start() hands out only the items below `released`, release() hands out those below
  // a higher bound (bounds only grow), and finish() releases the rest.
  void start(size_t count, Item item, size_t released);
  void release(size_t upTo);
  // Lends the caller's thread to the released items until every item below `count` (all
  // released) has finished; returns at once, with the batch's failure, once an item has failed
  // or the batch was cancelled. The caller may take an item past `count` meanwhile, so it can
  // return up to one item late.
  Status workUntilFinished(size_t count);

 private:
  void helperLoop(unsigned worker);
  void work(unsigned worker);
  // Runs item index (taken under the lock) and records its end.
  void runItem(unsigned worker, size_t index);
  void fail(size_t index, Status why);

  std::vector<std::jthread> helpers_;
  std::mutex mutex_;
  std::condition_variable wake_;  // helpers wait here for a batch or for the pool's end
  std::condition_variable done_;  // the caller waits here for the helpers to leave a batch
  std::condition_variable ended_; // the caller waits here for an item to end (or fail)
  uint64_t batch_ = 0;            // counts the batches started; guarded by mutex_
  unsigned busyHelpers_ = 0;      // helpers still in the current batch; guarded by mutex_
  bool stopping_ = false;         // guarded by mutex_
  Item item_;
  size_t count_ = 0;
  size_t next_ = 0;               // next index to hand out; guarded by mutex_
  size_t released_ = 0;           // items below this may be handed out; guarded by mutex_
  std::vector<uint8_t> endedItems_;  // which items have ended; guarded by mutex_
  size_t endedBelow_ = 0;         // every item below this has ended; guarded by mutex_
  bool failed_ = false;           // guarded by mutex_
  size_t failedIndex_ = 0;        // guarded by mutex_
  Status failure_;                // guarded by mutex_
};

// Hands the items of a pool's run to `commit` in index order however they finish: the worker
// that finishes the next item in order commits it and every finished item after it, while the
// other workers go on with theirs; commits never run two at once. The first commit that fails
// ends the committing; its failure comes before any failure of a later item, since every item
// before it was committed.
class InOrder {
 public:
  using Commit = std::function<Status(size_t index)>;
  InOrder(size_t count, Commit commit);

  // Item index is finished: commits what has become ready. Returns the failure of a commit
  // this call made, else Ok.
  Status finished(size_t index);
  // The failure of the commit that failed, else Ok; read once the pool's run is over.
  const Status& failure() const { return failure_; }

 private:
  Commit commit_;
  std::mutex mutex_;
  std::vector<uint8_t> done_;  // guarded by mutex_
  size_t next_ = 0;            // the next item to commit; guarded by mutex_
  bool committing_ = false;    // guarded by mutex_
  Status failure_;             // written by the one committing
};

}  // namespace vexlor
