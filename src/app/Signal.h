// A change signal for observable state: slots are connected, and every emit
// calls the slots connected at that moment, in the order they were connected.
// A signal and its slots belong to one thread (the main executor); nothing is
// locked.
//
//   kv::Subscription watch = model->errorChanged.connect([&] { showError(model->error()); });
//   // ... the slot is disconnected when `watch` goes (or watch.reset())
//
// A slot may connect or disconnect slots (itself included) while it is called:
// a slot disconnected during an emit is not called later in that emit, one
// connected during it waits for the next. A Subscription may outlive its signal.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace kv {

// Keeps one slot connected while it lives.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> disconnect) : disconnect_(std::move(disconnect)) {}
  ~Subscription() { reset(); }
  Subscription(Subscription&& other) noexcept : disconnect_(std::exchange(other.disconnect_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      disconnect_ = std::exchange(other.disconnect_, {});
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // Disconnects the slot now.
  void reset() {
    if (auto disconnect = std::exchange(disconnect_, {})) disconnect();
  }
  // Leaves the slot connected for the life of the signal.
  void release() { disconnect_ = {}; }
  bool connected() const { return static_cast<bool>(disconnect_); }

 private:
  std::function<void()> disconnect_;
};

template <class... Args>
class Signal {
 public:
  using Slot = std::function<void(const Args&...)>;

  Signal() : slots_(std::make_shared<Slots>()) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  [[nodiscard]] Subscription connect(Slot slot) {
    std::size_t id = slots_->next++;
    slots_->byId.emplace(id, std::make_shared<Slot>(std::move(slot)));
    return Subscription([weak = std::weak_ptr<Slots>(slots_), id] {
      if (auto slots = weak.lock()) slots->byId.erase(id);
    });
  }

  void emit(const Args&... args) const {
    // Walk a copy of the ids: slots may change the table while they run.
    std::vector<std::size_t> ids;
    ids.reserve(slots_->byId.size());
    for (const auto& entry : slots_->byId) ids.push_back(entry.first);
    auto keep = slots_;
    for (std::size_t id : ids) {
      auto found = keep->byId.find(id);
      if (found == keep->byId.end()) continue;
      auto slot = found->second;  // alive even if it disconnects itself
      (*slot)(args...);
    }
  }

  std::size_t slotCount() const { return slots_->byId.size(); }

 private:
  struct Slots {
    std::size_t next = 1;
    std::map<std::size_t, std::shared_ptr<Slot>> byId;
  };
  std::shared_ptr<Slots> slots_;
};

}  // namespace kv
