/*
 * Tests the shared primitives: Error and Result with the OMNEL_TRY macro, and cancellable Context
 * trees with deadlines and done callbacks. It also tests the closable FIFO Queue and HandOff,
 * where a send waits until a receiver takes the item. Blocking cases run the other side on a
 * second thread and use short sleeps or timeouts to show that a call is still waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/util/context.h"
#include "core/util/error.h"
#include "core/util/queue.h"

namespace omnel::util {
namespace {

using namespace std::chrono_literals;

TEST(Error, WrapKeepsKindAndChainsText) {
  const Error root("not found", ErrorKind::NotFound);
  // Each Wrap prefixes its own text followed by ": ". Kind comes from the innermost error, and
  // Root returns that error.
  const Error wrapped = Error::Wrap("could not open library", Error::Wrap("load", root));
  EXPECT_EQ(wrapped.Text(), "could not open library: load: not found");
  EXPECT_EQ(wrapped.Kind(), ErrorKind::NotFound);
  EXPECT_TRUE(wrapped.Wrapped());
  EXPECT_TRUE(wrapped.Root().SameAs(root));
  EXPECT_FALSE(Error::Wrap("ctx", Error{})) << "wrapping no error gives no error";
  // SameAs compares identity, not text.
  EXPECT_FALSE(Error("x").SameAs(Error("x"))) << "equal text is not the same error";
}

TEST(Error, ResultAndTry) {
  auto half = [](int v) -> Result<int> {
    if (v % 2) return Error("odd", ErrorKind::Invalid);
    return v / 2;
  };
  // OMNEL_TRY returns early when h holds an error. quarter(8): half(8)=4, then half(4)=2.
  // quarter(6): half(6)=3, then half(3) fails with "odd".
  auto quarter = [&](int v) -> Result<int> {
    auto h = half(v);
    OMNEL_TRY(h.error());
    return half(*h);
  };
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error().Text(), "odd");
  EXPECT_EQ(quarter(6).value_or(-1), -1);
}

TEST(Context, CancelPropagatesToChildrenAndCallbacks) {
  auto parent = Context::WithCancel(Context::Background());
  auto child = Context::WithCancel(parent);
  std::atomic<int> called{0};
  child->OnDone([&] { ++called; });
  EXPECT_FALSE(child->Err());
  // Cancelling the parent ends the child and runs its callback exactly once.
  parent->Cancel();
  EXPECT_EQ(child->Err().Text(), "context canceled");
  EXPECT_EQ(child->Err().Kind(), ErrorKind::Canceled);
  EXPECT_EQ(called.load(), 1);
  child->OnDone([&] { ++called; });  // already ended: runs at once
  EXPECT_EQ(called.load(), 2);
  EXPECT_FALSE(Context::Background()->Err());
}

// Ended or destroyed children must drop off their parent's watcher list, so after 1000 of each the
// count is back to 0.
TEST(Context, ChildrenLeaveNothingBehindInALongLivedParent) {
  auto parent = Context::WithCancel(Context::Background());
  for (int i = 0; i < 1000; ++i) {
    auto cancelled = Context::WithCancel(parent);
    cancelled->Cancel();
    auto dropped = Context::WithTimeout(parent, 1h);
  }
  EXPECT_EQ(parent->Watchers(), 0u);
  EXPECT_EQ(Context::Background()->Watchers(), 0u);
  // A live child still hears its parent end.
  auto child = Context::WithCancel(parent);
  EXPECT_EQ(parent->Watchers(), 1u);
  parent->Cancel();
  EXPECT_TRUE(child->Done());
}

TEST(Context, DeadlineEndsWaitsAndReports) {
  auto ctx = Context::WithTimeout(Context::Background(), 50ms);
  // WaitFor returns true once the context ends within the given time, here after about 50 ms.
  EXPECT_TRUE(ctx->WaitFor(10s));
  EXPECT_EQ(ctx->Err().Text(), "context deadline exceeded");
  EXPECT_EQ(ctx->Err().Kind(), ErrorKind::Deadline);
  // A child's deadline is never later than its parent's.
  auto parent = Context::WithTimeout(Context::Background(), 1h);
  auto child = Context::WithDeadline(parent, Context::Clock::now() + 2h);
  // The 2 h deadline is clamped to the parent's 1 h.
  EXPECT_EQ(child->Deadline(), parent->Deadline());
  // Cancelled before the deadline: canceled wins.
  auto early = Context::WithTimeout(Context::Background(), 1h);
  early->Cancel();
  EXPECT_EQ(early->Err().Text(), "context canceled");
  // WaitFor returns false if the time runs out before the context ends.
  EXPECT_FALSE(Context::WithTimeout(Context::Background(), 1h)->WaitFor(10ms));
}

TEST(Queue, FifoAndCloseDrains) {
  Queue<int> q;
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) q.Push(i);
    q.Close();
  });
  int expect = 0;
  while (auto v = q.Pop()) EXPECT_EQ(*v, expect++);
  producer.join();
  EXPECT_EQ(expect, 1000);
  // After Close, Push refuses new items and PopFor times out empty.
  EXPECT_FALSE(q.Push(1)) << "closed queues drop";
  EXPECT_FALSE(q.PopFor(1ms));
}

TEST(HandOff, SendReturnsOnlyOnceTaken) {
  HandOff<int> h;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_FALSE(h.Send(7));
    sent = true;
  });
  // The sleep gives the sender time to finish if Send did not block; sent still being false shows
  // it is waiting.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent.load()) << "no receiver yet";
  EXPECT_EQ(h.Receive(), 7);
  sender.join();
  EXPECT_TRUE(sent.load());
}

TEST(HandOff, ManySendersEachItemReceivedOnce) {
  HandOff<int> h;
  std::vector<std::thread> senders;
  for (int i = 0; i < 8; ++i) senders.emplace_back([&, i] { EXPECT_FALSE(h.Send(i)); });
  std::vector<int> got;
  // Each Receive takes one sender's item; sorting removes the arbitrary arrival order.
  for (int i = 0; i < 8; ++i) got.push_back(*h.Receive());
  for (auto& t : senders) t.join();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(HandOff, ContextEndsTheWaitAndWithdrawsTheItem) {
  HandOff<int> h;
  auto ctx = Context::WithTimeout(Context::Background(), 30ms);
  // Send returns the context's error when the context ends before a receiver arrives.
  EXPECT_EQ(h.Send(1, ctx).Text(), "context deadline exceeded");
  // The withdrawn item is not there for a later receiver.
  auto quick = Context::WithTimeout(Context::Background(), 30ms);
  EXPECT_FALSE(h.Receive(quick));

  auto cancel = Context::WithCancel(Context::Background());
  // The receiver blocks until cancel ends it, then returns empty.
  auto waiting = std::async(std::launch::async, [&] { return h.Receive(cancel); });
  std::this_thread::sleep_for(20ms);
  cancel->Cancel();
  EXPECT_FALSE(waiting.get());
}

TEST(HandOff, CloseReleasesBothSides) {
  HandOff<int> h;
  auto send = std::async(std::launch::async, [&] { return h.Send(1); });
  std::this_thread::sleep_for(20ms);
  // Close wakes the pending Send with "hand-off closed", and a later Receive returns empty at
  // once.
  h.Close();
  EXPECT_EQ(send.get().Text(), "hand-off closed");
  EXPECT_FALSE(h.Receive());
}

}  // namespace
}  // namespace omnel::util
