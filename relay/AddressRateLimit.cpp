/*
 * Keeps one failure count and start time per address behind a mutex, with the caller supplying the
 * clock. Callers ask allowed() first and report through fail(), which alone adds entries. A period
 * runs from the first counted failure, and later failures do not extend it.
 */
#include "relay/AddressRateLimit.h"

#include <algorithm>

namespace kv::relay {

AddressRateLimit::AddressRateLimit(unsigned limit, double period, std::size_t maxAddresses)
    : limit_(limit), period_(period), maxAddresses_(std::max<std::size_t>(maxAddresses, 1)) {}

bool AddressRateLimit::allowed(const std::string& address, double now) {
  std::lock_guard lock(mutex_);
  auto found = counts_.find(address);
  if (found == counts_.end()) return true;
  if (now >= found->second.since + period_) {
    counts_.erase(found);
    return true;
  }
  // With a limit of 10, nine failures still pass and the tenth blocks until the period ends.
  return found->second.failures < limit_;
}

void AddressRateLimit::fail(const std::string& address, double now) {
  std::lock_guard lock(mutex_);
  auto found = counts_.find(address);
  if (found != counts_.end() && now >= found->second.since + period_) {
    counts_.erase(found);
    found = counts_.end();
  }
  if (found == counts_.end()) {
    if (counts_.size() >= maxAddresses_) {
      // Scans the whole table, but only when a new address meets a full one.
      std::erase_if(counts_, [&](const auto& each) { return now >= each.second.since + period_; });
      if (counts_.size() >= maxAddresses_) {
        counts_.erase(std::min_element(
            counts_.begin(), counts_.end(),
            [](const auto& a, const auto& b) { return a.second.since < b.second.since; }));
      }
    }
    found = counts_.emplace(address, Count{now, 0}).first;
  }
  ++found->second.failures;
}

}  // namespace kv::relay
