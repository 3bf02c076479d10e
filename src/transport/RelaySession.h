// The one HTTP session that carries all relay traffic: a pool of libcurl easy
// handles that keep their connections open between calls (and share the DNS
// and TLS session caches), so that calls from any thread reuse connections. Redirects are never
// followed, no cookies, no .netrc, http and https only, no "Expect:" header, the
// proxy set explicitly (none for this computer), the reply capped while it
// arrives.
//
// perform() blocks: callers run it on the worker pool (kv::offload).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Bytes.h"

namespace kv {

class RelaySession {
 public:
  struct Timeouts {
    // Opening a connection (name lookup, TCP, TLS).
    std::chrono::milliseconds connect{20'000};
    // No byte moving in either direction (rounded up to whole seconds).
    std::chrono::milliseconds idle{120'000};
    // The whole exchange.
    std::chrono::milliseconds total{180'000};
  };

  struct Exchange {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<const Bytes> body;  // null or empty: none is sent
  };

  struct Reply {
    int status = 0;
    Bytes body;
  };

  // Largest reply body accepted; one byte more fails with "Ungültige Antwort.".
  static constexpr std::size_t maxReplyBody = 4 * 1024 * 1024;

  // The process's session, built on first use (also when first used from
  // several threads at once) and kept until the process ends.
  static RelaySession& shared();

  // Time-outs of later exchanges (tests shorten them).
  static void setTimeouts(Timeouts timeouts);
  static Timeouts timeouts();

  // One exchange. Throws NetworkError for a failure of the exchange itself and
  // TransferError "Ungültige Antwort." for a reply that is not HTTP or whose body
  // passes maxReplyBody. Any status is returned, 3xx included.
  Reply perform(const Exchange& exchange);

  // TCP connections opened so far by this session (connection reuse shows here).
  std::uint64_t connectionsOpened() const;

  ~RelaySession();
  RelaySession(const RelaySession&) = delete;
  RelaySession& operator=(const RelaySession&) = delete;

 private:
  RelaySession();
  struct State;
  std::unique_ptr<State> state_;
};

// The proxy for a relay base URL: none ("") for this computer, else the one
// the environment names for the scheme (https_proxy, all_proxy), or none.
std::string relayProxyFor(const std::string& url);

}  // namespace kv
