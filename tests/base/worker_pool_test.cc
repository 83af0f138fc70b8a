// The worker pool: every item runs once on a worker of its own index, failures end a batch
// with the failure a loop in index order would meet first, and the helpers are gone with the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/worker_pool.h"

namespace vexlor {
namespace {

TEST(WorkerPool, RunsEveryItemOnceOnAWorkerOfItsOwn) {
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    WorkerPool pool(threads);
    ASSERT_EQ(pool.size(), threads);
    // Two batches in a row: the helpers come back for the second.
    for (size_t count : {size_t{0}, size_t{1}, size_t{257}}) {
      std::vector<std::atomic<int>> runs(count);
      std::vector<std::atomic<int>> busy(threads);
      std::atomic<bool> shared{false};
      const Status s = pool.run(count, [&](unsigned worker, size_t i) {
        if (worker >= threads) return InvalidArgument("worker index out of range");
        if (busy[worker].fetch_add(1) != 0) shared = true;  // two items on one worker at once
        runs[i].fetch_add(1);
        busy[worker].fetch_sub(1);
        return Status::Ok();
      });
      EXPECT_TRUE(s.ok()) << s.message();
      EXPECT_FALSE(shared);
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << threads << " threads, item " << i;
    }
  }
}

TEST(WorkerPool, OneThreadRunsOnTheCaller) {
  WorkerPool pool(1);
  std::set<std::thread::id> seen;
  ASSERT_TRUE(pool.run(20, [&](unsigned, size_t) {
                    seen.insert(std::this_thread::get_id());
                    return Status::Ok();
                  })
                  .ok());
  EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()});
}

// Whichever item fails first in time, the lowest failing index is reported: the failure a
// loop in index order would have stopped at.
TEST(WorkerPool, ReportsTheLowestFailingItem) {
  struct Case {
    std::vector<size_t> failing;
    size_t reported;
  } cases[] = {{{5}, 5}, {{40, 7}, 7}, {{0, 1, 2, 3}, 0}, {{199}, 199}, {{9, 8}, 8}};
  for (unsigned threads : {1u, 2u, 8u}) {
    for (const Case& c : cases) {
      WorkerPool pool(threads);
      std::atomic<size_t> started{0};
      const Status s = pool.run(200, [&](unsigned, size_t i) {
        started.fetch_add(1);
        for (size_t f : c.failing) {
          if (f == i) {
            // The lowest failure is made the slowest, so a later index fails sooner.
            if (i == c.reported) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return Corrupt(i == c.reported ? "first" : "later");
          }
        }
        return Status::Ok();
      });
      EXPECT_EQ(s.code(), StatusCode::kCorrupt);
      EXPECT_STREQ(s.message(), "first") << threads << " threads, lowest " << c.reported;
      if (threads == 1) {
        EXPECT_EQ(started.load(), c.reported + 1);
      }
    }
  }
}

TEST(WorkerPool, StopsHandingOutItemsAfterAFailure) {
  for (unsigned threads : {2u, 8u}) {
    WorkerPool pool(threads);
    std::atomic<size_t> started{0};
    const Status s = pool.run(1000, [&](unsigned, size_t i) {
      started.fetch_add(1);
      if (i == 3) return Corrupt("tile 3");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return Status::Ok();
    });
    EXPECT_STREQ(s.message(), "tile 3");
    EXPECT_LT(started.load(), 100u) << threads;
  }
}

TEST(WorkerPool, CallerWorksBetweenStartAndFinishAndCanCancel) {
  WorkerPool pool(3);
  std::atomic<int> done{0};
  pool.start(50, [&](unsigned, size_t) {
    done.fetch_add(1);
    return Status::Ok();
  });
  int callerWork = 0;
  for (int i = 0; i < 1000; ++i) callerWork += i;  // the caller's own work meanwhile
  EXPECT_TRUE(pool.finish().ok());
  EXPECT_EQ(done.load(), 50);
  EXPECT_EQ(callerWork, 499500);

  // Cancelled: items not yet started are skipped and the reason comes back.
  std::atomic<int> ran{0};
  pool.start(100000, [&](unsigned, size_t) {
    ran.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    return Status::Ok();
  });
  pool.cancel(IoError("cannot write the output file"));
  const Status s = pool.finish();
  EXPECT_EQ(s.code(), StatusCode::kIo);
  EXPECT_LT(ran.load(), 100000);
}

// A batch released in stages: no item runs before its stage is released, waiting for a stage
// returns only once all its items have ended, and finish() runs what was never released.
// A failure ends the wait at once and skips what was not released.
TEST(WorkerPool, StagedBatchRunsOnlyReleasedItemsAndWaitsForEachStage) {
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    for (size_t failAt : {size_t{1000}, size_t{25}}) {
      WorkerPool pool(threads);
      std::atomic<size_t> released{10};
      std::vector<std::atomic<int>> ended(60);
      std::atomic<bool> early{false};
      pool.start(
          60,
          [&](unsigned, size_t i) {
            if (i >= released.load()) early = true;
            if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
            ended[i] = 1;
            return i == failAt ? Corrupt("tile 25") : Status::Ok();
          },
          10);
      Status waited = Status::Ok();
      for (size_t stage = 1; stage <= 5 && waited.ok(); ++stage) {
        waited = pool.workUntilFinished(stage * 10);
        if (!waited.ok()) break;
        for (size_t i = 0; i < stage * 10; ++i) ASSERT_EQ(ended[i].load(), 1) << threads << " threads, item " << i;
        if (stage < 5) {
          released = (stage + 1) * 10;
          pool.release((stage + 1) * 10);
        }
      }
      released = 60;  // finish() hands out the last stage
      const Status s = pool.finish();
      EXPECT_FALSE(early) << threads << " threads";
      if (failAt < 60) {
        EXPECT_STREQ(waited.message(), "tile 25");
        EXPECT_STREQ(s.message(), "tile 25");
        for (size_t i = 30; i < 60; ++i) EXPECT_EQ(ended[i].load(), 0) << threads << " threads, item " << i;
      } else {
        EXPECT_TRUE(s.ok());
        for (size_t i = 0; i < 60; ++i) EXPECT_EQ(ended[i].load(), 1) << threads << " threads, item " << i;
      }
    }
  }
}

// Items finishing in any order (later ones first here) are committed in index order, one
// commit at a time; a commit that fails is the last one made, and is what failure() reports.
TEST(WorkerPool, InOrderCommitsInIndexOrderAndStopsAtAFailedCommit) {
  for (size_t failAt : {size_t{1000}, size_t{37}}) {
    std::vector<size_t> committed;
    std::atomic<int> inCommit{0};
    bool overlapped = false;
    InOrder inOrder(200, [&](size_t i) {
      overlapped |= inCommit.fetch_add(1) != 0;
      committed.push_back(i);
      inCommit.fetch_sub(1);
      return i == failAt ? IoError("cannot write", 5) : Status::Ok();
    });
    WorkerPool pool(8);
    const Status s = pool.run(200, [&](unsigned, size_t i) {
      if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      return inOrder.finished(i);
    });
    EXPECT_FALSE(overlapped);
    const size_t expected = failAt < 200 ? failAt + 1 : 200;
    ASSERT_EQ(committed.size(), expected);
    for (size_t i = 0; i < committed.size(); ++i) EXPECT_EQ(committed[i], i);
    EXPECT_EQ(inOrder.failure().ok(), failAt >= 200);
    EXPECT_EQ(s.ok(), failAt >= 200);
  }
}

TEST(WorkerPool, ThreadCountsFromTheEnvironmentAndTheProcessor) {
  struct Case {
    const char* text;
    unsigned count;
  } cases[] = {{nullptr, 0}, {"", 0},  {"1", 1},   {"8", 8},     {"256", 256}, {"257", 0},
               {"0", 0},     {"-2", 0}, {"2x", 0}, {" 2", 0},    {"99999999999999999999", 0}};
  for (const Case& c : cases) EXPECT_EQ(parseThreadCount(c.text), c.count) << (c.text ? c.text : "(null)");
  EXPECT_GE(availableProcessors(), 1u);
  EXPECT_EQ(resolveThreadCount(0), std::min(availableProcessors(), kMaxThreads));
  EXPECT_EQ(resolveThreadCount(3), 3u);
  EXPECT_EQ(resolveThreadCount(100000), kMaxThreads);
}

}  // namespace
}  // namespace vexlor
