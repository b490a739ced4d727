/*
 * Checks TypingWorker, which runs submitted tasks on its own thread one after another. The tests
 * check that tasks run in submission order with never two at once, and that submit returns while a
 * task is still running. They check that a throwing task does not stop the queue and that
 * destroying the worker runs what is queued. They also check stop(timeout): it finishes the task
 * in flight, drops the rest along with later submissions, and reports whether the worker ended in
 * time. drain relies on FIFO order, so its marker task runs only after every earlier one.
 */
#include "assets/typing-worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace brevalink {
namespace {

using namespace std::chrono_literals;

// Waits until every task queued before it has run.
void drain(TypingWorker& worker) {
  // The promise lives on this frame, and the marker task sets it from the worker thread.
  std::promise<void> done;
  auto future = done.get_future();
  worker.submit([&] { done.set_value(); });
  // The 10 s bound turns a stuck worker into a failure instead of a hang.
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
}

TEST(TypingWorker, RunsTasksOneAtATimeInTheOrderGiven) {
  TypingWorker worker;
  std::vector<int> order;
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  for (int i = 0; i < 500; ++i) {
    worker.submit([&, i] {
      int now = ++in_flight;
      // Records the peak number of tasks running together; any overlap would lift it above 1.
      most_in_flight = std::max(most_in_flight.load(), now);
      // A plain vector is written from tasks and read only after drain, so serial running keeps it
      // consistent.
      order.push_back(i);
      --in_flight;
    });
  }
  drain(worker);
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(most_in_flight.load(), 1);
}

TEST(TypingWorker, SubmitReturnsWhileATaskIsStillRunning) {
  TypingWorker worker;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> second_ran{false};
  worker.submit([released] { released.wait(); });
  // Would hang here if handing over waited for the running task.
  worker.submit([&] { second_ran = true; });
  // Still false because the first task is blocked on released, and the second waits behind it.
  EXPECT_FALSE(second_ran.load());
  release.set_value();
  drain(worker);
  EXPECT_TRUE(second_ran.load());
}

TEST(TypingWorker, ATaskThatThrowsDoesNotStopTheNextOnes) {
  TypingWorker worker;
  std::atomic<bool> after{false};
  worker.submit([] { throw std::runtime_error("broken key"); });
  worker.submit([&] { after = true; });
  drain(worker);
  EXPECT_TRUE(after.load());
}

TEST(TypingWorker, DroppingTheWorkerRunsTheQueuedTasksBeforeItReturns) {
  std::atomic<bool> last_ran{false};
  {
    TypingWorker worker;
    // Keeps the first task in flight while the worker is dropped.
    worker.submit([] { std::this_thread::sleep_for(20ms); });
    worker.submit([&] { last_ran = true; });
  }
  // Only true if the destructor waited for the second task.
  EXPECT_TRUE(last_ran.load());
}

TEST(TypingWorker, StopFinishesTheTaskInFlightAndDropsTheRest) {
  TypingWorker worker;
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first_done{false};
  std::atomic<int> later_ran{0};
  worker.submit([&, released] {
    started.set_value();
    released.wait();
    first_done = true;
  });
  worker.submit([&] { ++later_ran; });
  started.get_future().wait();

  // With a zero timeout, stop reports false because the first task cannot finish yet.
  EXPECT_FALSE(worker.stop(0ms)) << "the first task is still running";
  // Submitted after stop, so it is expected never to run.
  worker.submit([&] { ++later_ran; });
  worker.drain();  // its task is dropped too, so it does not wait
  release.set_value();
  // A second stop with a long timeout succeeds once the released task ends.
  EXPECT_TRUE(worker.stop(10s));
  EXPECT_TRUE(first_done.load());
  // Zero means both the task queued before stop and the one submitted after it were dropped.
  EXPECT_EQ(later_ran.load(), 0);
}

TEST(TypingWorker, StopOfAWorkerThatNeverRanEndsAtOnce) {
  TypingWorker worker;
  // An idle worker ends at once even with a zero timeout.
  EXPECT_TRUE(worker.stop(0ms));
  std::atomic<bool> ran{false};
  worker.submit([&] { ran = true; });
  EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace brevalink
