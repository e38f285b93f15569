/*
 * Exercises the runtime's threading primitives, from the shutdown signal and the locks to the
 * worker pool, with real threads. The shutdown signal is tested alone and then as the way out of a
 * wait on the fair lock or the semaphore. Where a test depends on a thread being queued, it
 * watches the primitive's waiting count before the next step, which fixes the order of events
 * without sleeping. Results written by helper threads are read after a join or through a future.
 */
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/fifo_lock.h"
#include "core/runtime/idle_notifier.h"
#include "core/runtime/poison_mutex.h"
#include "core/runtime/semaphore.h"
#include "core/runtime/shutdown_signal.h"
#include "core/runtime/worker_pool.h"

namespace lumora::runtime {
namespace {

using namespace std::chrono_literals;

// A timeout of 0 looks once without blocking, and -1 blocks without limit. A timeout, a failed
// poll, or events without POLLIN all give false.
bool readable(int fd, int timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, timeout_ms) == 1 && (entry.revents & POLLIN) != 0;
}

// Waits (without a time limit of its own: ctest's timeout catches a hang)
// until `condition` holds; used to know that threads have queued up.
void wait_until(const std::function<bool()>& condition) {
  while (!condition()) std::this_thread::yield();
}

// ---- ShutdownSignal -------------------------------------------------------

TEST(ShutdownSignal, StartsLowered) {
  ShutdownSignal signal;
  EXPECT_FALSE(signal.raised());
  EXPECT_FALSE(signal.wait_for(1ms));
  EXPECT_FALSE(readable(signal.fd(), 0));
}

TEST(ShutdownSignal, RaiseWakesEveryWaiterAndPoller) {
  ShutdownSignal signal;
  std::atomic<bool> waited{false};
  std::atomic<bool> timed_wait{false};
  std::atomic<bool> polled{false};
  // Nothing makes the threads reach their waits before the raise. Those that arrive late must
  // return too, because the signal stays raised.
  std::thread waiter([&] {
    signal.wait();
    waited = true;
  });
  // The limit is far longer than the test should take; a wait that ran out would give false.
  std::thread timed([&] { timed_wait = signal.wait_for(std::chrono::minutes(5)); });
  std::thread poller([&] { polled = readable(signal.fd(), -1); });

  signal.raise();
  waiter.join();
  timed.join();
  poller.join();
  EXPECT_TRUE(waited);
  EXPECT_TRUE(timed_wait);
  EXPECT_TRUE(polled);

  // Idempotent, and the fd stays readable for every later poller.
  signal.raise();
  EXPECT_TRUE(signal.raised());
  EXPECT_TRUE(signal.wait_for(0ms));
  // Polled twice because looking at the descriptor must not use up its readiness.
  EXPECT_TRUE(readable(signal.fd(), 0));
  EXPECT_TRUE(readable(signal.fd(), 0));
}

TEST(ShutdownSignal, SubscribersAreCalledOnceUntilDropped) {
  ShutdownSignal signal;
  int kept = 0;
  int dropped = 0;
  // The subscription lives as long as the returned handle. The one in the inner block ends before
  // the raise, so its callback is never run.
  auto keep = signal.subscribe([&] { ++kept; });
  { auto gone = signal.subscribe([&] { ++dropped; }); }
  signal.raise();
  signal.raise();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
}

// ---- IdleNotifier ---------------------------------------------------------

// Backend shutdown reads the operation count, then waits: the last operation
// may end, and notify, in between. That wake-up must wait for it.
TEST(IdleNotifier, AWakeUpGivenBeforeTheWaitIsKeptForIt) {
  IdleNotifier idle;
  idle.notify_one();
  idle.notify_one();  // still one stored permit
  // With the permit stored, this wait returns at once with true. Without it, the ten seconds would
  // run out and give false.
  auto waiter = std::async(std::launch::async, [&] { return idle.wait_for(10s); });
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiter.get()) << "the wake-up given before the wait was lost";
  EXPECT_FALSE(idle.wait_for(1ms)) << "two wake-ups without a waiter store one";
}

TEST(IdleNotifier, WakesAWaitingThread) {
  IdleNotifier idle;
  std::atomic<bool> woken{false};
  // The notification may come before or after the thread starts to wait. Both orders work, since a
  // permit without a waiter is stored.
  std::thread waiter([&] {
    idle.wait();
    woken = true;
  });
  idle.notify_one();
  waiter.join();
  EXPECT_TRUE(woken);
  // The wake-up went to the waiter or was stored and taken by it: none is left.
  EXPECT_FALSE(idle.wait_for(1ms));
}

// ---- FifoLock -------------------------------------------------------------

TEST(FifoLock, ServesWaitersInArrivalOrderAndSkipsOnesThatGaveUp) {
  FifoLock lock;
  ShutdownSignal gives_up;  // raised for waiter 2 only
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  // Starts as true so that the final false can only come from the refused call.
  std::atomic<bool> waiter2_locked{true};

  // Held by the test while the threads start, so that all six have to queue.
  lock.lock();
  constexpr int kWaiters = 6;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      if (i == 2) {
        waiter2_locked = lock.lock_or_shutdown(gives_up);
        return;
      }
      std::lock_guard held(lock);
      std::lock_guard record(order_mutex);
      order.push_back(i);
    });
    // The next thread starts only once this one is queued. Without this step the arrival order,
    // and with it the expected result, would be up to the scheduler.
    wait_until([&] { return lock.waiting() == static_cast<std::size_t>(i + 1); });
  }
  gives_up.raise();
  // Waiter 2 must have left the queue before the unlock, which brings the count from six to five.
  // Otherwise the lock could reach it before it gave up.
  wait_until([&] { return lock.waiting() == kWaiters - 1; });
  lock.unlock();
  for (auto& thread : threads) thread.join();

  EXPECT_FALSE(waiter2_locked);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4, 5}));
  // After the last waiter the lock must be free again, so the abandoned place in the queue did not
  // keep it.
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

TEST(FifoLock, LockOrShutdownGivesUpWithoutTakingTheLock) {
  FifoLock lock;
  ShutdownSignal shutdown;
  std::unique_lock held(lock);
  std::promise<bool> outcome;
  std::thread waiter([&] { outcome.set_value(lock.lock_or_shutdown(shutdown)); });
  // The signal is raised only after the waiter has queued, so this covers giving up during a wait
  // and not a refusal on arrival.
  wait_until([&] { return lock.waiting() == 1; });
  shutdown.raise();
  EXPECT_FALSE(outcome.get_future().get());
  waiter.join();
  EXPECT_EQ(lock.waiting(), 0u);
  // The lock is not recursive: try_lock fails even on the thread that holds it, which makes it
  // usable as a check here.
  EXPECT_FALSE(lock.try_lock());  // still ours
  held.unlock();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

// A free lock wins over a raised signal. Code that must not start work after shutdown therefore
// has to check the signal itself, even when this call returns true.
TEST(FifoLock, RaisedSignalRefusesOnlyWhenTheLockIsBusy) {
  FifoLock lock;
  ShutdownSignal shutdown;
  shutdown.raise();
  ASSERT_TRUE(lock.lock_or_shutdown(shutdown));  // free: taken
  EXPECT_FALSE(lock.lock_or_shutdown(shutdown));  // busy: refused at once
  lock.unlock();
}

// ---- Semaphore and Permit -------------------------------------------------

TEST(Semaphore, TryAcquireCountsPermits) {
  Semaphore semaphore(2);
  EXPECT_TRUE(semaphore.try_acquire());
  EXPECT_TRUE(semaphore.try_acquire());
  EXPECT_FALSE(semaphore.try_acquire());
  EXPECT_EQ(semaphore.available(), 0u);
  semaphore.release();
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(Semaphore, PermitReleasesOnceOnDestructionAndFollowsMoves) {
  Semaphore semaphore(1);
  {
    auto permit = Permit::try_take(semaphore);
    ASSERT_TRUE(permit.has_value());
    EXPECT_EQ(semaphore.available(), 0u);
    EXPECT_FALSE(Permit::try_take(semaphore).has_value());
    // The move hands over the duty to release. The count stays at 0 when the moved-from permit is
    // destroyed and returns to 1 when `moved` leaves the scope.
    Permit moved = std::move(*permit);
    permit.reset();  // the moved-from permit gives nothing back
    EXPECT_EQ(semaphore.available(), 0u);
  }
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(Semaphore, ReleaseHandsThePermitToTheWaiter) {
  Semaphore semaphore(1);
  auto held = Permit::take(semaphore);
  std::thread waiter([&] { Permit mine = Permit::take(semaphore); });
  wait_until([&] { return semaphore.waiting() == 1; });
  EXPECT_FALSE(semaphore.try_acquire());  // no barging past the queue
  // Gives the permit back before the end of the scope; the waiter could not finish and be joined
  // otherwise.
  held.reset();
  waiter.join();
  // The waiter's permit went back when its thread function ended, so the count is 1 again, neither
  // lost nor doubled.
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(Semaphore, TakeOrShutdownGivesUpWhenRaised) {
  Semaphore semaphore(1);
  ShutdownSignal shutdown;
  auto held = Permit::take(semaphore);
  std::promise<bool> got;
  std::thread waiter([&] { got.set_value(Permit::take_or_shutdown(semaphore, shutdown).has_value()); });
  wait_until([&] { return semaphore.waiting() == 1; });
  shutdown.raise();
  EXPECT_FALSE(got.get_future().get());
  waiter.join();
  // Still 0, because `held` keeps the permit: giving up neither takes one nor adds one.
  EXPECT_EQ(semaphore.available(), 0u);
  held.reset();
  EXPECT_EQ(semaphore.available(), 1u);
  // Raised before: a free permit is still taken, a busy one refused at once.
  EXPECT_TRUE(semaphore.acquire_or_shutdown(shutdown));
  EXPECT_FALSE(semaphore.acquire_or_shutdown(shutdown));
  // Acquired without a Permit object, so it has to be released by hand.
  semaphore.release();
}

// ---- PoisonMutex ----------------------------------------------------------

struct Counter {
  int value = 0;
};

TEST(PoisonMutex, GuardGivesAccessToTheValue) {
  PoisonMutex<Counter> mutex;
  {
    // The lock returns a result that holds the guard, so one dereference gives the guard and a
    // second one the value. The inner block ends the guard before the mutex is locked again.
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.ok());
    (*guard)->value = 7;
  }
  auto again = mutex.lock();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((**again).value, 7);
}

TEST(PoisonMutex, ExceptionInsideTheGuardPoisons) {
  PoisonMutex<Counter> mutex;
  try {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.ok());
    (*guard)->value = 1;
    // Unwinding destroys the guard while this exception is in flight, and that is what poisons the
    // mutex.
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.poisoned());
  auto refused = mutex.lock();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kPoisonedLock);
  // Returns the guard itself, not a result, since it cannot be refused. The value is still the 1
  // written before the exception; poisoning does not undo changes.
  auto ignoring = mutex.lock_ignoring_poison();
  EXPECT_EQ(ignoring->value, 1);
}

// Takes and releases the lock from a destructor that runs during unwinding.
struct LocksWhileUnwinding {
  // A reference, so that the mutex outlives this object and can be examined after the exception is
  // caught.
  PoisonMutex<>& mutex;
  ~LocksWhileUnwinding() { auto guard = mutex.lock_ignoring_poison(); }
};

TEST(PoisonMutex, OnlyExceptionsStartedAfterTheGuardPoison) {
  PoisonMutex<> released_before;
  try {
    { auto guard = released_before.lock(); }
    throw std::runtime_error("after release");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(released_before.poisoned());

  PoisonMutex<> taken_while_unwinding;
  try {
    // The guard is taken and released inside the destructor, while the exception is already in
    // flight. A guard that merely asked at release whether an exception was active would poison
    // the mutex here.
    LocksWhileUnwinding locker{taken_while_unwinding};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(taken_while_unwinding.poisoned());
  EXPECT_TRUE(taken_while_unwinding.lock().ok());
}

TEST(PoisonMutex, PoisonByHand) {
  PoisonMutex<> mutex;
  mutex.poison();
  auto refused = mutex.lock();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kPoisonedLock);
}

// ---- WorkerPool -----------------------------------------------------------

int nested(WorkerPool& pool, int depth) {
  // Each level blocks its worker in get() until the level below is done, and adds 1 on the way
  // back, so the result equals the starting depth.
  if (depth == 0) return 0;
  return pool.submit([&pool, depth] { return nested(pool, depth - 1); }).get() + 1;
}

TEST(WorkerPool, TasksWaitingOnTasksTheySubmitNeverStarve) {
  WorkerPool pool(1);
  auto result = pool.submit([&pool] { return nested(pool, 20); });
  EXPECT_EQ(result.get(), 20);
  // Depths 20 down to 0 are 21 tasks, all unfinished when the deepest one runs. The pool of one
  // thread has to grow to at least 21, or the chain would wait for ever.
  EXPECT_GE(pool.threads(), 21u);
  EXPECT_LE(pool.threads(), WorkerPool::kMaxThreads);
}

TEST(WorkerPool, EscapedExceptionIsReportedAndThePoolGoesOn) {
  ::testing::internal::CaptureStderr();
  {
    WorkerPool pool(1);
    // A spawned task has no future to carry its exception, so the pool writes it to stderr. A
    // submitted task passes it to whoever calls get(), and nothing is logged.
    pool.spawn([] { throw std::runtime_error("boom"); });
    EXPECT_EQ(pool.submit([] { return 42; }).get(), 42);
    auto failing = pool.submit([]() -> int { throw std::logic_error("carried"); });
    EXPECT_THROW(failing.get(), std::logic_error);
  }  // joined: the report is written
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[runtime] task failed: boom\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("carried"), std::string::npos) << log;
}

TEST(WorkerPool, DestructorFinishesQueuedWorkIncludingFollowUps) {
  std::atomic<int> done{0};
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  std::atomic<int> follow_up{0};
  {
    WorkerPool pool(1);
    for (int i = 0; i < 100; ++i) pool.spawn([&] { ++done; });
    // This task stays blocked until the line before the pool's destructor, so its submit may run
    // while the pool is shutting down. Its get() needs the follow-up to be run as well, not just
    // queued.
    pool.spawn([&pool, &follow_up, started] {
      started.wait();
      // Whether or not the destructor has begun, this follow-up is accepted.
      follow_up = pool.submit([] { return 5; }).get();
    });
    go.set_value();
  }
  EXPECT_EQ(done.load(), 100);
  EXPECT_EQ(follow_up.load(), 5);
}

TEST(WorkerPool, ExtraThreadsEndWhenIdle) {
  // Threads beyond the first may end after 20 ms without work.
  WorkerPool pool(1, 20ms);
  // Four tasks that only finish together: they need four threads at once.
  std::latch all_running(4);
  // The first of them to look sees all four threads, none has finished yet.
  std::mutex seen_mutex;
  // Keeps the largest count seen, as a task that looks late may find that some of the extra
  // threads have already ended.
  std::size_t seen = 0;
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(pool.submit([&] {
      // No task gets past this point until all four have arrived, so the pool cannot run them one
      // after another.
      all_running.arrive_and_wait();
      const std::size_t now = pool.threads();
      std::lock_guard lock(seen_mutex);
      seen = std::max(seen, now);
    }));
  }
  for (auto& task : tasks) task.get();
  EXPECT_GE(seen, 4u);
  // The pool shrinks back to the one thread it was built with, and the submit after it shows that
  // this thread still takes work.
  wait_until([&] { return pool.threads() == 1; });
  EXPECT_EQ(pool.submit([] { return 1; }).get(), 1);
}

}  // namespace
}  // namespace lumora::runtime
