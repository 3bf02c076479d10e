// Remembers the nonces of signed requests per signing key, so that a request
// cannot be replayed while its time is inside the accepted window, and one key
// cannot use up the memory that every other key needs.
//
// A nonce is kept until its time (or, for a time ahead of the relay's clock,
// its arrival) has left the window; a request ahead of the clock therefore does
// not live longer than one sent on time. What keeps such a request from being
// replayed after it was forgotten is the key's floor: the latest time among its
// forgotten nonces, at or below which no request of that key is accepted.
//
//   NonceMemory nonces(300, 100000, 1000000);
//   switch (nonces.remember(publicKey, nonce, time, now)) { ... }
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kv::relay {

class NonceMemory {
 public:
  enum class Outcome { fresh, reused, full };

  // window: the accepted distance between a request's time and the clock.
  // perKey: nonces one key may hold. total: nonces held in all; once reached,
  // only keys below their fair share (total / keys holding nonces) are admitted,
  // so the memory stays within about twice total.
  NonceMemory(std::int64_t window, std::size_t perKey, std::size_t total);

  Outcome remember(const std::string& key, const std::string& nonce, std::int64_t time,
                   std::int64_t now);
  // Forgets what has left the window; also done by every remember().
  void sweep(std::int64_t now);

  std::size_t size() const;

 private:
  struct Table {
    std::unordered_set<std::string> nonces;
    std::int64_t floor = INT64_MIN;  // requests at or below it are refused
  };
  struct Held {
    std::string key, nonce;
    std::int64_t time;
  };
  void forgetLocked(std::int64_t now);

  std::int64_t window_;
  std::size_t perKey_, total_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Table> tables_;
  std::multimap<std::int64_t, Held> expiries_;  // by the second the nonce may go
  std::size_t held_ = 0;
};

}  // namespace kv::relay
