#include "relay/NonceMemory.h"

#include <algorithm>

namespace kv::relay {

NonceMemory::NonceMemory(std::int64_t window, std::size_t perKey, std::size_t total)
    : window_(window),
      perKey_(std::max<std::size_t>(perKey, 1)),
      total_(std::max<std::size_t>(total, 1)) {}

void NonceMemory::forgetLocked(std::int64_t now) {
  while (!expiries_.empty() && expiries_.begin()->first < now) {
    Held& held = expiries_.begin()->second;
    auto table = tables_.find(held.key);
    if (table != tables_.end()) {
      Table& each = table->second;
      each.nonces.erase(held.nonce);
      // A request ahead of the clock may still be inside its window: its key
      // refuses that time from now on instead of remembering the nonce longer.
      each.floor = std::max(each.floor, held.time);
      --held_;
      if (each.nonces.empty() && each.floor < now - window_) tables_.erase(table);
    }
    expiries_.erase(expiries_.begin());
  }
}

NonceMemory::Outcome NonceMemory::remember(const std::string& key, const std::string& nonce,
                                           std::int64_t time, std::int64_t now) {
  std::lock_guard lock(mutex_);
  if (!expiries_.empty() && expiries_.begin()->first < now) forgetLocked(now);
  auto [slot, created] = tables_.try_emplace(key);
  Table& table = slot->second;
  if (time <= table.floor || table.nonces.contains(nonce)) return Outcome::reused;
  std::size_t keys = tables_.size();
  bool overTotal = held_ >= total_ && table.nonces.size() >= total_ / keys;
  if (table.nonces.size() >= perKey_ || overTotal) {
    if (created) tables_.erase(slot);
    return Outcome::full;
  }
  table.nonces.insert(nonce);
  ++held_;
  // Needed while the time is acceptable, but never longer than a request sent
  // on time: min(time, now) + window, then the floor takes over.
  expiries_.emplace(std::min(time, now) + window_, Held{key, nonce, time});
  return Outcome::fresh;
}

void NonceMemory::sweep(std::int64_t now) {
  std::lock_guard lock(mutex_);
  forgetLocked(now);
  // A floor below the window refuses nothing the time check lets through.
  std::erase_if(tables_, [&](const auto& each) {
    return each.second.nonces.empty() && each.second.floor < now - window_;
  });
}

std::size_t NonceMemory::size() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace kv::relay
