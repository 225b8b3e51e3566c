/*
 * Tests the event bus. Subscribers are served level by level from high priority down, and a
 * handler may publish without stalling delivery. A throwing handler is logged and keeps receiving,
 * and events carry typed data and a timestamp. Log gathers strings from delivery threads under a
 * mutex and lets the test wait for a count. Probe and BaseReceiver are the two subscriber kinds
 * used.
 */
#include "core/ebus/ebus.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <stdexcept>
#include <string>
#include <vector>

namespace omnel::ebus {
namespace {

using namespace std::chrono_literals;

// Collects what reaches it; Wait gives up after a generous time so a stalled bus fails the test.
class Log {
 public:
  void Add(std::string s) {
    std::lock_guard lk(mu_);
    items_.push_back(std::move(s));
    cv_.notify_all();
  }
  // Returns whatever has arrived after ten seconds, even if fewer than n, so the comparison that
  // follows reports the stall.
  std::vector<std::string> Wait(size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 10s, [&] { return items_.size() >= n; });
    return items_;
  }
  std::vector<std::string> Now() {
    std::lock_guard lk(mu_);
    return items_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> items_;
};

// Records the order in which the dispatcher hands events over.
class Probe : public Subscriber {
 public:
  Probe(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
  // Records name:type, with the event type written as a number.
  void Receive(const Event& e) override { log_.Add(name_ + ":" + std::to_string(e.Type)); }

 private:
  std::string name_;
  Log& log_;
};

// Keeps logged lines for assertions instead of writing them out.
class Silent : public util::Logger {
 public:
  void Printf(const std::string& m) override {
    std::lock_guard lk(mu);
    lines.push_back(m);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST(EventBus, LevelsAreServedInPriorityOrderAndOtherPrioritiesNever) {
  EventBus bus;
  Log log;
  Probe high("high", log), mid("mid", log), low("low", log), above("above", log), below("below", log),
      twice("twice", log);
  bus.Subscribe(&low, -1, {EventLoggedIn});
  bus.Subscribe(&mid, 0, {EventLoggedIn});
  bus.Subscribe(&high, 1, {EventLoggedIn});
  bus.Subscribe(&above, 2, {EventLoggedIn});
  bus.Subscribe(&below, -2, {EventLoggedIn});
  // twice is subscribed at both 1 and -1 and receives at each level. The repeated -1 subscription
  // adds nothing.
  bus.Subscribe(&twice, 1, {EventLoggedIn});
  bus.Subscribe(&twice, -1, {EventLoggedIn});
  bus.Subscribe(&twice, -1, {EventLoggedIn});  // already there: no change

  bus.Publish(EventLoggedIn);
  bus.Publish(EventNetworkStatus, true);  // nobody subscribed: taken and dropped
  bus.Publish(EventLoggedOut);
  // Five lines: high, mid and low once each, and twice twice. The two events nobody subscribed to
  // add none.
  auto got = log.Wait(5);
  ASSERT_EQ(got.size(), 5u);
  // Within a level the order is free.
  std::set<std::string> first(got.begin(), got.begin() + 2);
  EXPECT_EQ(first, (std::set<std::string>{"high:4", "twice:4"}));
  EXPECT_EQ(got[2], "mid:4");
  std::set<std::string> last(got.begin() + 3, got.end());
  EXPECT_EQ(last, (std::set<std::string>{"low:4", "twice:4"}));

  // Removing twice ends both its subscriptions, so the next event reaches three probes.
  bus.Unsubscribe(&twice, {EventLoggedIn, EventSettingsChanged});  // not subscribed to 12: passed over
  bus.Publish(EventLoggedIn);
  got = log.Wait(8);
  EXPECT_EQ(std::vector<std::string>(got.begin() + 5, got.end()),
            (std::vector<std::string>{"high:4", "mid:4", "low:4"}));
}

TEST(EventBus, HandlerThatPublishesDoesNotStallTheBus) {
  EventBus bus;
  Log log;
  // Holds the handler until all three events are published, so the handler's own event queues
  // behind them.
  std::latch others_waiting(1);
  std::atomic<bool> first = true;
  BaseReceiver receiver([&](const Event& e) {
    log.Add(std::to_string(e.Type));
    if (e.Type == EventLoginRequested && first.exchange(false)) {
      others_waiting.wait();
      // Publishing from inside a handler has to return at once. "published" is logged before the
      // next delivery, which proves it did.
      bus.Publish(EventLoggedIn, std::string("from handler"));
      log.Add("published");
    }
  });
  bus.Subscribe(&receiver, 1, {EventLoginRequested, EventLoggedIn, EventLogoutRequested});

  bus.Publish(EventLoginRequested);
  bus.Publish(EventLoginRequested);
  bus.Publish(EventLogoutRequested);
  others_waiting.count_down();
  auto got = log.Wait(5);
  // The handler's event comes after the two events queued before it, not at once.
  EXPECT_EQ(got, (std::vector<std::string>{"3", "published", "3", "1", "4"}));
  bus.Unsubscribe(&receiver, {EventLoginRequested, EventLoggedIn, EventLogoutRequested});
}

TEST(EventBus, FailingHandlerKeepsReceivingAndOthersAreUntouched) {
  EventBus bus;
  Log failing_log, other_log;
  Silent logger;
  // Throws on the event carrying 0, and the logger receives the recovered message.
  BaseReceiver failing(
      [&](const Event& e) {
        const int n = *e.DataAs<int>();
        if (n == 0) throw std::runtime_error("bad first event");
        failing_log.Add(std::to_string(n));
      },
      &logger);
  BaseReceiver other([&](const Event& e) { other_log.Add(std::to_string(*e.DataAs<int>())); });
  bus.Subscribe(&failing, -1, {EventNetworkStatus});
  bus.Subscribe(&other, -1, {EventNetworkStatus});
  for (int i = 0; i < 4; ++i) bus.Publish(EventNetworkStatus, i);

  EXPECT_EQ(other_log.Wait(4), (std::vector<std::string>{"0", "1", "2", "3"}));
  // The throw cost only that one event; the same receiver still gets 1 to 3.
  EXPECT_EQ(failing_log.Wait(3), (std::vector<std::string>{"1", "2", "3"}));
  // Locked because the delivery thread writes lines.
  std::lock_guard lk(logger.mu);
  ASSERT_EQ(logger.lines.size(), 1u);
  EXPECT_NE(logger.lines[0].find("recovered from unhandled panic"), std::string::npos);
  EXPECT_NE(logger.lines[0].find("bad first event"), std::string::npos);
  bus.Unsubscribe(&failing, {EventNetworkStatus});
  bus.Unsubscribe(&other, {EventNetworkStatus});
}

TEST(EventBus, EventsCarryTypedDataAndATimestamp) {
  EventBus bus;
  Log log;
  const auto before = std::chrono::system_clock::now();
  std::chrono::system_clock::time_point stamp;
  BaseReceiver r([&](const Event& e) {
    stamp = e.Timestamp;
    // DataAs gives null unless the data holds that type, so the string check never logs.
    if (const bool* up = e.DataAs<bool>()) log.Add(*up ? "up" : "down");
    if (e.DataAs<std::string>()) log.Add("wrong kind");
  });
  bus.Subscribe(&r, 1, {EventNetworkStatus});
  bus.Publish(EventNetworkStatus, false);
  EXPECT_EQ(log.Wait(1), (std::vector<std::string>{"down"}));
  // The timestamp is taken no earlier than the test's start.
  EXPECT_GE(stamp, before);
  bus.Unsubscribe(&r, {EventNetworkStatus});
}

}  // namespace
}  // namespace omnel::ebus
