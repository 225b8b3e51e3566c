/*
 * Implements the bus with a single dispatcher thread that takes each published event and walks
 * kPriorityLevels in order. For each level it copies the matching subscribers under mu_ and calls
 * Receive on each one. BaseReceiver gives each subscriber its own queue and thread, so Receive
 * only enqueues. Unsubscribe removes the subscriber under mu_ and then briefly takes dispatch_mu_,
 * which Run holds for each level, so a copy made before the removal is fully handed out before the
 * caller may free the subscriber.
 */
#include "core/ebus/ebus.h"

#include <vector>

namespace omnel::ebus {

struct BaseReceiver::State {
  State(Handler h, util::Logger* l) : handler(std::move(h)), logger(l) {}
  Handler handler;
  util::Logger* logger;
  util::Queue<Event> queue;
};

BaseReceiver::BaseReceiver(Handler handler, util::Logger* logger)
    : state_(std::make_shared<State>(std::move(handler), logger)) {
  // The thread holds its own shared_ptr to State, so the queue, handler and logger stay alive
  // after a receiver destroyed from its own handler has detached the thread.
  thread_ = std::thread([state = state_] {
    while (auto event = state->queue.Pop()) {
      util::RunGuarded([&] { state->handler(*event); }, state->logger);
    }
  });
}

BaseReceiver::~BaseReceiver() {
  state_->queue.Close();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // destroyed from its own handler: the task ends after it returns
  } else {
    thread_.join();
  }
}

void BaseReceiver::Receive(const Event& event) { state_->queue.Push(event); }

std::unique_ptr<BaseReceiver> NewBaseReceiver(BaseReceiver::Handler handler, util::Logger* logger) {
  return std::make_unique<BaseReceiver>(std::move(handler), logger);
}

EventBus::EventBus() {
  // The lambda captures this; the destructor joins the thread before any member goes away.
  dispatcher_ = std::thread([this] { util::RunGuarded([this] { Run(); }); });
}

EventBus::~EventBus() {
  events_.Close();
  dispatcher_.join();
}

void EventBus::Subscribe(Subscriber* subscriber, Priority priority, std::initializer_list<EventType> types) {
  std::lock_guard lk(mu_);
  // The set makes a repeated subscription a no-op. A subscriber added at several priorities of one
  // type receives the event once per level.
  for (EventType t : types) subscribers_[t][priority].insert(subscriber);
}

void EventBus::Unsubscribe(Subscriber* subscriber, std::initializer_list<EventType> types) {
  {
    std::lock_guard lk(mu_);
    for (EventType t : types) {
      auto it = subscribers_.find(t);
      if (it == subscribers_.end()) continue;
      for (auto& [_, set] : it->second) set.erase(subscriber);
    }
  }
  // A level copied before the removal may still name the subscriber: wait until it is handed out.
  if (dispatcher_.get_id() != std::this_thread::get_id()) std::lock_guard barrier(dispatch_mu_);
}

void EventBus::Publish(EventType type, std::any data) {
  Event e{type, std::move(data), std::chrono::system_clock::now()};
  (void)events_.Send(std::move(e));
}

void EventBus::Run() {
  std::vector<Subscriber*> level;
  while (auto event = events_.Receive()) {
    for (Priority p : kPriorityLevels) {
      // dispatch_mu_ is taken before mu_ here. Unsubscribe releases mu_ before it takes
      // dispatch_mu_, so the two locks are never held in opposite orders at once.
      std::lock_guard dispatching(dispatch_mu_);
      level.clear();
      {
        std::lock_guard lk(mu_);
        auto t = subscribers_.find(event->Type);
        if (t != subscribers_.end()) {
          auto s = t->second.find(p);
          if (s != t->second.end()) level.assign(s->second.begin(), s->second.end());
        }
      }
      // Receive runs outside mu_, so a subscriber may call Subscribe from it without deadlock.
      for (Subscriber* s : level) s->Receive(*event);
    }
  }
}

EventBus& Bus() {
  static EventBus* bus = new EventBus();  // never destroyed: handlers may publish during exit
  return *bus;
}

}  // namespace omnel::ebus
