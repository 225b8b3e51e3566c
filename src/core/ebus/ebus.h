#pragma once
// In-process publish and subscribe. One dispatcher hands each event to the subscribers of its
// type, level by level (priority 1, then 0, then -1), by queueing it with each subscriber; every
// subscriber handles its own events one at a time in a task of its own. Because handing over
// only queues, a handler may publish any event without stalling the bus.
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include "core/util/queue.h"
#include "core/util/safego.h"

namespace omnel::ebus {

using EventType = int32_t;
using Priority = int8_t;

// Topics and the kind of their data.
inline constexpr EventType EventLogoutRequested = 1;             // none
inline constexpr EventType EventLoggedOut = 2;                   // account::Info before it was cleared
inline constexpr EventType EventLoginRequested = 3;              // none
inline constexpr EventType EventLoggedIn = 4;                    // account::Info
inline constexpr EventType EventUpSyncItemAdded = 9;             // the journal row, shared with the publisher
inline constexpr EventType EventNetworkStatus = 11;              // bool: the network is reachable
inline constexpr EventType EventSettingsChanged = 12;            // settings::Settings, a copy
inline constexpr EventType EventPersistentCachePathChanged = 13;  // none

// The levels the dispatcher serves, in order. A subscription at another priority is never served.
inline constexpr Priority kPriorityLevels[] = {1, 0, -1};

struct Event {
  EventType Type = 0;
  std::any Data;  // empty for topics without data
  std::chrono::system_clock::time_point Timestamp;

  // The data as T, or nullptr when it holds another kind.
  template <class T>
  const T* DataAs() const {
    return std::any_cast<T>(&Data);
  }
};

class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Hands an event over; must not wait for its handling.
  virtual void Receive(const Event& event) = 0;
};

// The queue and task through which a subscriber handles its events in order. A handler that
// fails is logged through the receiver's logger, and the receiver goes on with the next event:
// one bad event must not silence a service for the rest of the run.
class BaseReceiver : public Subscriber {
 public:
  using Handler = std::function<void(const Event&)>;
  explicit BaseReceiver(Handler handler, util::Logger* logger = util::SharedLogger());
  // Ends the task; waits for the event being handled unless called from the handler itself.
  ~BaseReceiver() override;
  BaseReceiver(const BaseReceiver&) = delete;
  BaseReceiver& operator=(const BaseReceiver&) = delete;

  void Receive(const Event& event) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

std::unique_ptr<BaseReceiver> NewBaseReceiver(BaseReceiver::Handler handler,
                                              util::Logger* logger = util::SharedLogger());

class EventBus {
 public:
  EventBus();
  // Only buses made for tests end; the process bus lives as long as the process.
  ~EventBus();
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  // Adds the subscriber for each type at the priority; adding it again changes nothing.
  void Subscribe(Subscriber* subscriber, Priority priority, std::initializer_list<EventType> types);
  // Removes the subscriber from every priority of each type. When it returns, the dispatcher no
  // longer holds the subscriber, so the caller may destroy it.
  void Unsubscribe(Subscriber* subscriber, std::initializer_list<EventType> types);
  // Stamps the event and returns once the dispatcher has taken it.
  void Publish(EventType type, std::any data = {});

 private:
  void Run();

  std::mutex mu_;  // guards subscribers_
  std::map<EventType, std::map<Priority, std::set<Subscriber*>>> subscribers_;
  // Held while a copied level is handed out, so that Unsubscribe can wait for stale copies.
  std::mutex dispatch_mu_;
  util::HandOff<Event> events_;
  std::thread dispatcher_;
};

// The process's bus, made on first use.
EventBus& Bus();

inline void Subscribe(Subscriber* s, Priority p, std::initializer_list<EventType> types) {
  Bus().Subscribe(s, p, types);
}
inline void Unsubscribe(Subscriber* s, std::initializer_list<EventType> types) { Bus().Unsubscribe(s, types); }
inline void Publish(EventType type, std::any data = {}) { Bus().Publish(type, std::move(data)); }

}  // namespace omnel::ebus
