/*
 * Checks the app commands against the process-wide event bus. NetEvents subscribes to
 * network-status events and counts them, so a test reads the count, runs a command and then waits
 * for the event that call published. The cases cover loose boolean parameters, a rejected word
 * that publishes nothing, and the ids and order of the command list.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/commands.h"
#include "core/ebus/ebus.h"

namespace omnel {
namespace {

// Collects the data of network-status events from the process bus.
class NetEvents {
 public:
  // The bus calls this handler apart from the test's thread, so every field is written under mu_.
  // Data that is not a bool is recorded as nullopt.
  NetEvents() : receiver_(ebus::NewBaseReceiver([this](const ebus::Event& e) {
      std::lock_guard lk(mu_);
      const bool* b = e.DataAs<bool>();
      last_ = b ? std::optional<bool>(*b) : std::nullopt;
      ++count_;
      cv_.notify_all();
    })) {
    ebus::Subscribe(receiver_.get(), 0, {ebus::EventNetworkStatus});
  }
  // Unsubscribing happens in the body, before receiver_ and the mutex are destroyed, so no
  // delivery can reach a handler that is gone.
  ~NetEvents() { ebus::Unsubscribe(receiver_.get(), {ebus::EventNetworkStatus}); }

  // The data of the next event after `seen` events.
  std::optional<bool> WaitNext(int seen) {
    std::unique_lock lk(mu_);
    // Gives up after five seconds. A missing event then reads as nullopt and fails the comparison
    // instead of hanging the test.
    cv_.wait_for(lk, std::chrono::seconds(5), [&] { return count_ > seen; });
    return count_ > seen ? last_ : std::nullopt;
  }
  int Count() {
    std::lock_guard lk(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<bool> last_;
  int count_ = 0;
  // Declared last so that mu_, cv_ and count_ exist before the handler is built and subscribed.
  std::unique_ptr<ebus::BaseReceiver> receiver_;
};

TEST(NetStatusTest, LooseBooleansPublishTheStatus) {
  NetEvents events;
  app::NetStatus cmd;
  struct Case {
    Json params;
    bool want;
  };
  // An absent key or null parameters publish false. Numbers and strings such as "1" are read as
  // loose booleans, and the key "Status" is accepted too.
  const std::vector<Case> cases = {
      {{{"status", false}}, false}, {{{"status", "false"}}, false}, {{{"status", 0}}, false},
      {Json::object(), false},      {nullptr, false},               {{{"status", true}}, true},
      {{{"status", "true"}}, true}, {{{"status", "1"}}, true},      {{{"status", 1}}, true},
      {{{"Status", true}}, true},
  };
  for (const auto& c : cases) {
    // Taken before Execute so that WaitNext waits for this call's event and not an earlier one.
    const int seen = events.Count();
    auto r = cmd.Execute(rpc::Cmd{"", "app.netStatus", c.params});
    ASSERT_TRUE(r.ok()) << c.params.dump() << ": " << r.error().Text();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(events.WaitNext(seen), std::optional<bool>(c.want)) << c.params.dump();
  }
}

TEST(NetStatusTest, AWordThatIsNotABooleanFailsAndPublishesNothing) {
  NetEvents events;
  app::NetStatus cmd;
  const int seen = events.Count();
  auto r = cmd.Execute(rpc::Cmd{"", "app.netStatus", {{"status", "maybe"}}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("status"), std::string::npos) << r.error().Text();
  // Gives a wrongly published event time to arrive before the count is compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(events.Count(), seen);
}

TEST(AppCommandsTest, NineCommandsUnderTheirIds) {
  std::vector<std::string> ids;
  for (const auto& c : app::Commands()) ids.push_back(c->ID());
  EXPECT_EQ(ids, (std::vector<std::string>{"app.quit", "app.info", "app.netStatus", "app.settings", "app.setSettings",
                                           "app.data", "app.setData", "app.deleteData", "app.restart"}));
}

}  // namespace
}  // namespace omnel
