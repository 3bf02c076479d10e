// The STUN server's numeric address for the ICE agent, from "stun:host[:port]".
// A name is looked up on a thread of its own and the answer is remembered, so
// a resolver that is slow or cannot be reached (a LAN without internet, a DNS
// outage) never holds up an agent for long: the first lookup of a name is
// waited for only briefly, an answer that comes later serves the agents made
// after it, and a failed lookup is tried again in the background later. An
// agent that gets no address gathers its host candidates all the same.
//
//   if (auto stun = StunResolver::shared().address("stun:stun.example.org:3478")) …
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv::rtc {

// Shorter in tests.
struct StunResolverTiming {
  // A healthy resolver answers within this; a slower one is not waited for.
  std::chrono::milliseconds firstWait{250};
  // After a failed lookup, the next one is started by a request this late.
  std::chrono::milliseconds retryAfter{30000};
  // An answer is looked up again (and used meanwhile) once this old.
  std::chrono::milliseconds refreshAfter{600000};
};

class StunResolver {
 public:
  struct Address {
    std::string host;  // numeric
    unsigned port = 3478;
    bool operator==(const Address&) const = default;
  };
  // A name to a numeric address, or nothing when it cannot be found; may block.
  using Lookup = std::function<std::optional<std::string>(const std::string& name)>;
  using Timing = StunResolverTiming;

  explicit StunResolver(Lookup lookup, Timing timing = {});
  // The process's resolver: the system's name lookup (getaddrinfo).
  static StunResolver& shared();
  // The system's name lookup: the first address found, numeric.
  static std::optional<std::string> systemLookup(const std::string& name);

  // The server's address, or nothing while its name has no answer (yet).
  // Throws std::runtime_error for anything but "stun:host[:port]".
  std::optional<Address> address(const std::string& uri);

 private:
  struct State;
  Timing timing_;
  std::shared_ptr<State> state_;
};

}  // namespace kv::rtc
