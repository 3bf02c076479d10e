/*
 * Keeps a record for each hold point under one mutex: whether it is armed, who waits there and how
 * often it was reached. An operation enters through reach, which counts it and, at an armed point,
 * parks it on its own cancel token; release disarms the point and cancels those tokens. Threads
 * blocked in waitHeld are woken to look at the count again. A point must be armed before the
 * operation arrives, since arming does not stop one already past it.
 */
#include "engine/EngineHooks.h"

#include <array>
#include <system_error>

namespace kv {

namespace {

struct HoldName {
  EngineHold point;
  std::string_view name;
};

// One row per hold point; the test node names them this way.
constexpr HoldName holdNames[] = {
    {EngineHold::directTick, "direct-tick"},
    {EngineHold::pass, "pass"},
    {EngineHold::revocationRetry, "revocation-retry"},
    {EngineHold::announced, "announced"},
    {EngineHold::blockUpload, "block-upload"},
    {EngineHold::delivered, "delivered"},
    {EngineHold::statusList, "status-list"},
    {EngineHold::nativeCreation, "native-creation"},
    {EngineHold::documentCheck, "document-check"},
    {EngineHold::reportUpload, "report-upload"},
    {EngineHold::attachPrepared, "attach-prepared"},
    {EngineHold::publication, "publication"},
    {EngineHold::revocation, "revocation"},
};

}  // namespace

// A value without a row gives "unknown", which fromName does not turn back into a point.
std::string_view EngineHooks::name(EngineHold point) {
  for (const auto& entry : holdNames)
    if (entry.point == point) return entry.name;
  return "unknown";
}

std::optional<EngineHold> EngineHooks::fromName(std::string_view name) {
  for (const auto& entry : holdNames)
    if (entry.name == name) return entry.point;
  return std::nullopt;
}

// Arming again replaces the subject; operations already waiting stay until release, whatever their
// subject.
void EngineHooks::arm(EngineHold point, std::string subject) {
  std::lock_guard lock(mutex_);
  auto& state = points_[point];
  state.armed = true;
  state.subject = std::move(subject);
}

void EngineHooks::release(EngineHold point) {
  std::map<std::size_t, CancelToken> waiting;
  {
    std::lock_guard lock(mutex_);
    auto& state = points_[point];
    state.armed = false;
    // Taking the tokens out under the lock lets them be cancelled outside it; held is 0 from here
    // on, even before the operations resume.
    waiting.swap(state.waiting);
  }
  for (const auto& [number, token] : waiting) token.cancel();
  changed_.notify_all();
}

std::size_t EngineHooks::held(EngineHold point) const {
  std::lock_guard lock(mutex_);
  auto found = points_.find(point);
  return found == points_.end() ? 0 : found->second.waiting.size();
}

bool EngineHooks::waitHeld(EngineHold point, std::chrono::milliseconds timeout,
                           std::size_t count) const {
  std::unique_lock lock(mutex_);
  // False on timeout. A point never armed nor reached has no entry, so even a count of 0 waits in
  // vain.
  return changed_.wait_for(lock, timeout, [&] {
    auto found = points_.find(point);
    return found != points_.end() && found->second.waiting.size() >= count;
  });
}

std::size_t EngineHooks::arrivals(EngineHold point, std::string_view subject) const {
  std::lock_guard lock(mutex_);
  auto found = points_.find(point);
  if (found == points_.end()) return 0;
  std::size_t total = 0;
  for (const auto& [each, count] : found->second.arrivals)
    if (subject.empty() || each == subject) total += count;
  return total;
}

asio::awaitable<void> EngineHooks::reach(EngineHold point, std::string subject) {
  CancelToken token;
  std::size_t number = 0;
  {
    std::lock_guard lock(mutex_);
    auto& state = points_[point];
    ++state.arrivals[subject];
    if (state.armed && (state.subject.empty() || state.subject == subject)) {
      // Numbers start at 1, so 0 below means not held.
      number = nextWaiter_++;
      state.waiting.emplace(number, token);
    }
  }
  changed_.notify_all();
  if (number == 0) co_return;
  try {
    // Ends when release() cancels the token; the long sleep only bounds a
    // test that forgot to release.
    co_await sleepFor(std::chrono::hours(1), token);
  } catch (const std::system_error&) {
  }
  {
    std::lock_guard lock(mutex_);
    // Does nothing after a release, which emptied the map; needed when the sleep ran out.
    points_[point].waiting.erase(number);
  }
  changed_.notify_all();
}

}  // namespace kv
