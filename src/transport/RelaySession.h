// The one HTTP session that carries all relay traffic: a pool of libcurl easy
// handles that keep their connections open between calls (and share the DNS
// and TLS session caches), so that calls from any thread reuse connections. Redirects are never
// followed, no cookies, no .netrc, http and https only, no "Expect:" header, the
// proxy set explicitly (none for this computer), the reply capped while it
// arrives.
//
// perform() blocks: callers run it on the worker pool (kv::offload).
//
// A headless run that is told to stop interrupts the session: the exchanges
// under way end at once, and only its clean-up (withdrawing a room) still
// reaches the relay, within a short bound:
//
//   RelaySession::interrupt();                   // from the signal's handler
//   { RelaySession::CleanUp withdrawing;         // the clean-up's exchanges
//     co_await engine->revoke(room); }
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
    // Once the session is interrupted: how long the clean-up's exchanges may
    // still take, all of them together, counted from the interruption or from
    // the clean-up's start, whichever is later.
    std::chrono::milliseconds cleanUp{5'000};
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

  // Interrupts the process's exchanges for good (a headless run that was told
  // to stop; the station never calls it): those under way end within about a
  // second, and later ones fail before anything is sent, both with
  // NetworkError "Anfrage abgebrochen." (-999). Exchanges of a clean-up go on,
  // bounded by Timeouts::cleanUp ("Zeitüberschreitung der Anfrage.", -1001).
  static void interrupt();
  static bool interrupted();

  // While one lives, the exchanges that start belong to a clean-up (above).
  // Without an interruption it changes nothing. Any thread; scopes may
  // overlap.
  class CleanUp {
   public:
    CleanUp();
    ~CleanUp();
    CleanUp(const CleanUp&) = delete;
    CleanUp& operator=(const CleanUp&) = delete;
  };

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
