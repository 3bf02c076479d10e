// The STUN server's address: numeric ones at once, names through a lookup that
// this test answers when it likes, as a slow or absent resolver would.
#include "rtc/StunResolver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using kv::rtc::StunResolver;
using Clock = std::chrono::steady_clock;

namespace {

// Lookups answer at once, or (while held) wait until the test answers them.
class ScriptedLookup {
 public:
  ScriptedLookup() = default;
  ~ScriptedLookup() { answer(std::nullopt); }  // no lookup thread stays blocked
  ScriptedLookup(const ScriptedLookup&) = delete;
  ScriptedLookup& operator=(const ScriptedLookup&) = delete;

  // The function holds its own share of the state, so a lookup still running stays valid after
  // this object is gone.
  StunResolver::Lookup function() const {
    return [state = state_](const std::string& name) {
      std::unique_lock lock(state->mutex);
      // Noted before the wait, so names() counts lookups that have started, including those still
      // held.
      state->names.push_back(name);
      // The wait releases the mutex, which lets answer() and names() run while a lookup is held.
      state->changed.wait(lock, [&] { return !state->holding; });
      return state->answer;
    };
  }
  // From now on (and for the lookups waiting) the answer is `value`.
  void answer(std::optional<std::string> value) {
    std::lock_guard lock(state_->mutex);
    // Also ends the hold for later lookups: they get this answer at once until hold() is called
    // again.
    state_->holding = false;
    state_->answer = std::move(value);
    state_->changed.notify_all();
  }
  // Later lookups wait for answer().
  void hold() {
    std::lock_guard lock(state_->mutex);
    state_->holding = true;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(state_->mutex);
    return state_->names;
  }

 private:
  // As constructed, nothing is held and there is no answer, so an unscripted lookup fails at once.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    std::optional<std::string> answer;
    std::vector<std::string> names;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Needed wherever a result or a recorded name comes from a lookup thread and may lag behind the
// call that caused it.
template <class F>
bool eventually(F condition, std::chrono::milliseconds timeout = 10s) {
  auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

using Address = StunResolver::Address;
const std::string server = "stun:stun.example.test:3478";

TEST(StunResolver, NumericServersNeedNoLookupAndOnlyStunUrisAreTaken) {
  ScriptedLookup lookup;
  StunResolver resolver(lookup.function());
  struct Case {
    std::string uri;
    Address address;
  };
  // Without a port the STUN default 3478 applies; the brackets around an IPv6 address are not part
  // of the result.
  for (const auto& c : std::vector<Case>{{"stun:192.0.2.1", {"192.0.2.1", 3478}},
                                         {"stun:192.0.2.1:19302", {"192.0.2.1", 19302}},
                                         {"stun:[2001:db8::1]:5000", {"2001:db8::1", 5000}},
                                         {"stun:[2001:db8::1]", {"2001:db8::1", 3478}}})
    EXPECT_EQ(resolver.address(c.uri), c.address) << c.uri;
  // Among these, 123456 is above the largest port 65535, and the last one lacks the colon between
  // bracket and port.
  for (const char* uri :
       {"turn:192.0.2.1", "192.0.2.1:3478", "stun:", "stun:host:", "stun::3478", "stun:host:port",
        "stun:host:123456", "stun:[2001:db8::1", "stun:[2001:db8::1]3478"})
    EXPECT_THROW(resolver.address(uri), std::runtime_error) << uri;
  // Refused URIs must not cause a lookup either, even those that contain a host name.
  EXPECT_TRUE(lookup.names().empty());
}

TEST(StunResolver, QuickAnswerServesTheFirstCall) {
  ScriptedLookup lookup;
  lookup.answer("198.51.100.7");
  // The wait is far longer than the 10 s bound below, so the test can only pass if the answer
  // itself ends the wait.
  StunResolver resolver(lookup.function(), {.firstWait = 20s});
  auto before = Clock::now();
  EXPECT_EQ(resolver.address(server), (Address{"198.51.100.7", 3478}));
  EXPECT_LT(Clock::now() - before, 10s);  // not the whole wait
  // Same name, other port: the answer is kept per name and the port is taken from the URI, so one
  // lookup serves both.
  EXPECT_EQ(resolver.address("stun:stun.example.test:5349"), (Address{"198.51.100.7", 5349}));
  EXPECT_EQ(lookup.names(), std::vector<std::string>{"stun.example.test"});
}

TEST(StunResolver, SlowFirstLookupIsWaitedForBrieflyAndItsLateAnswerServesLaterCalls) {
  ScriptedLookup lookup;
  lookup.hold();
  StunResolver resolver(lookup.function(), {.firstWait = 200ms});
  auto before = Clock::now();
  EXPECT_EQ(resolver.address(server), std::nullopt);
  auto took = Clock::now() - before;
  // The bounds around the 200 ms wait are loose, to allow for timer slack and a busy machine.
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 5s);
  // Still unanswered: no second lookup of the same name.
  EXPECT_EQ(resolver.address(server), std::nullopt);
  // Gives a wrongly started second lookup time to record its name before the count.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(lookup.names().size(), 1u);

  lookup.answer("198.51.100.7");
  EXPECT_TRUE(eventually([&] { return resolver.address(server).has_value(); }));
  EXPECT_EQ(resolver.address(server), (Address{"198.51.100.7", 3478}));
  EXPECT_EQ(lookup.names().size(), 1u);
}

TEST(StunResolver, FailedLookupIsNotWaitedForAgainAndIsRetriedLater) {
  ScriptedLookup lookup;  // answers nothing at once
  // The failure comes at about 0 ms. The check at 100 ms is inside the 300 ms retry time; the call
  // at about 400 ms is past it and may look up again.
  StunResolver resolver(lookup.function(), {.firstWait = 20s, .retryAfter = 300ms});
  EXPECT_EQ(resolver.address(server), std::nullopt);
  EXPECT_EQ(resolver.address(server), std::nullopt);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(lookup.names().size(), 1u);  // within the retry time: none again

  std::this_thread::sleep_for(300ms);
  // Held so that the second lookup can't finish. With a first wait of 20 s, a return within 10 s
  // shows that the call didn't wait for it.
  lookup.hold();
  auto before = Clock::now();
  EXPECT_EQ(resolver.address(server), std::nullopt);  // a resolver that failed is not waited for
  EXPECT_LT(Clock::now() - before, 10s);
  EXPECT_TRUE(eventually([&] { return lookup.names().size() == 2; }));
  lookup.answer("198.51.100.7");
  EXPECT_TRUE(eventually([&] { return resolver.address(server).has_value(); }));
  EXPECT_EQ(lookup.names().size(), 2u);
}

TEST(StunResolver, OldAnswerIsRefreshedInTheBackgroundAndKeptWhileRefreshesFail) {
  ScriptedLookup lookup;
  lookup.answer("198.51.100.7");
  StunResolver resolver(lookup.function(),
                        {.firstWait = 20s, .retryAfter = 300ms, .refreshAfter = 300ms});
  const Address first{"198.51.100.7", 3478};
  EXPECT_EQ(resolver.address(server), first);

  // 400 ms is past refreshAfter, so the next call finds the answer old and starts the second
  // lookup.
  std::this_thread::sleep_for(400ms);
  lookup.hold();
  auto before = Clock::now();
  EXPECT_EQ(resolver.address(server), first);  // at once, while the refresh runs
  EXPECT_LT(Clock::now() - before, 10s);
  EXPECT_TRUE(eventually([&] { return lookup.names().size() == 2; }));
  lookup.answer(std::nullopt);
  // Long enough for the failure to be taken in, yet inside the 300 ms retry time, so the next call
  // starts no third lookup and the final count holds.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(resolver.address(server), first);

  std::this_thread::sleep_for(300ms);
  // No lookup is running now. The first call below starts the third and may still return the old
  // address, hence the polling.
  lookup.answer("203.0.113.9");
  EXPECT_TRUE(eventually([&] { return resolver.address(server) == Address{"203.0.113.9", 3478}; }));
  EXPECT_EQ(lookup.names().size(), 3u);
}

}  // namespace
