/*
 * Turns a "stun:" address into a numeric host and port without holding the caller up for long. A
 * request parses the text, returns at once for a numeric host, and otherwise consults the entry
 * kept for that name. When the entry is due, a detached thread runs the lookup and writes its
 * result back under the mutex, while the request returns the remembered address or waits briefly
 * if no lookup of the name has ever finished. The entries live in a shared state that each thread
 * co-owns, so a slow lookup can finish after the resolver is gone.
 */
#include "rtc/StunResolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kv::rtc {

namespace {

using Steady = std::chrono::steady_clock;

struct Server {
  std::string host;
  unsigned port = 3478;
};

// "stun:host[:port]", also "stun:[v6]:port".
Server parse(const std::string& uri) {
  const std::string scheme = "stun:";
  if (uri.compare(0, scheme.size(), scheme) != 0) throw std::runtime_error("invalid STUN server");
  std::string rest = uri.substr(scheme.size());
  std::string host, port = "3478";
  if (!rest.empty() && rest[0] == '[') {
    auto close = rest.find(']');
    if (close == std::string::npos) throw std::runtime_error("invalid STUN server");
    // For "[::1]:3479" the bracket closes at index 4, so the host is "::1" and the port starts at
    // index 6, after the colon.
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') throw std::runtime_error("invalid STUN server");
      port = rest.substr(close + 2);
    }
  } else {
    auto colon = rest.rfind(':');
    host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
  }
  // With one to five characters, all digits, stoul below can neither throw nor overflow.
  if (host.empty() || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos)
    throw std::runtime_error("invalid STUN server");
  return {host, static_cast<unsigned>(std::stoul(port))};
}

std::optional<std::string> lookUp(const std::string& name, int flags) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  // With AI_NUMERICHOST in the flags, getaddrinfo only parses the text and fails for a name, which
  // is how address() tells the two apart without a query.
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  char numeric[NI_MAXHOST];
  int error = getnameinfo(found->ai_addr, found->ai_addrlen, numeric, sizeof numeric, nullptr, 0,
                          NI_NUMERICHOST);
  freeaddrinfo(found);
  if (error != 0) return std::nullopt;
  return std::string(numeric);
}

}  // namespace

// Shared with the lookup threads, which may outlive the resolver.
struct StunResolver::State {
  struct Entry {
    std::optional<std::string> address;          // the last answer, kept through failed refreshes
    std::optional<Steady::time_point> finished;  // of the last lookup
    bool answered = false;                       // the last lookup found the name
    bool running = false;
  };
  Lookup lookup;
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, Entry> entries;
};

StunResolver::StunResolver(Lookup lookup, Timing timing)
    : timing_(timing), state_(std::make_shared<State>()) {
  state_->lookup = std::move(lookup);
}

StunResolver& StunResolver::shared() {
  // Never destroyed: lookup threads may still run while the process ends.
  static auto* resolver = new StunResolver(systemLookup);
  return *resolver;
}

std::optional<std::string> StunResolver::systemLookup(const std::string& name) {
  return lookUp(name, 0);
}

std::optional<StunResolver::Address> StunResolver::address(const std::string& uri) {
  Server server = parse(uri);
  // A numeric address needs no resolver.
  if (auto numeric = lookUp(server.host, AI_NUMERICHOST)) return Address{*numeric, server.port};

  std::unique_lock lock(state_->mutex);
  auto& entry = state_->entries[server.host];  // map nodes stay put
  auto now = Steady::now();
  // With the default timing, a name that failed is tried again 30 seconds after that lookup ended,
  // and one that was found after 10 minutes. The running flag keeps it to one lookup per name at a
  // time.
  bool due = !entry.running &&
             (!entry.finished || now - *entry.finished >=
                                     (entry.answered ? timing_.refreshAfter : timing_.retryAfter));
  if (due) {
    entry.running = true;
    try {
      std::thread([state = state_, name = server.host] {
        // Runs without the mutex, so a blocking lookup does not stop requests for other names.
        auto found = state->lookup(name);
        std::lock_guard lock(state->mutex);
        auto& done = state->entries[name];
        done.running = false;
        done.finished = Steady::now();
        done.answered = found.has_value();
        if (found) done.address = std::move(found);
        // Waiters for different names share this condition variable, so all are woken and each
        // checks its own entry.
        state->changed.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // A thread that could not start counts as a failed lookup: the retry delay applies, and the
      // set finish time skips the wait below.
      entry.running = false;
      entry.finished = now;
      entry.answered = false;
    }
  }
  // Only the very first lookup of a name is waited for: once one has failed,
  // the resolver is not one to wait for.
  if (!entry.address && !entry.finished)
    state_->changed.wait_for(lock, timing_.firstWait, [&] { return entry.finished.has_value(); });
  if (!entry.address) return std::nullopt;
  return Address{*entry.address, server.port};
}

}  // namespace kv::rtc
