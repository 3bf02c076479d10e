#include "relay/ConnectionTable.h"

#include <algorithm>

namespace kv::relay {

namespace {

// Evicted connections close a moment after they are chosen; this many may be
// let in above the limit meanwhile (the descriptor reserve covers them).
constexpr std::size_t evictionSlack = 32;
// Only a newcomer whose address holds fewer connections than this may have an
// idle one closed for it: a new client gets in, while addresses that already
// hold many do not take turns pushing each other out.
constexpr std::size_t lightHolding = 4;

}  // namespace

ConnectionTable::ConnectionTable(std::size_t maxConnections, std::size_t maxPerAddress)
    : max_(std::max<std::size_t>(maxConnections, 1)),
      perAddress_(std::max<std::size_t>(maxPerAddress, 1)),
      // Idle connections start making way when seven eighths are in use, so
      // that a new client rarely finds the limit reached.
      highWater_(max_ - max_ / 8),
      addressesHolding_(perAddress_ + 1, 0) {}

ConnectionTable::Admission ConnectionTable::admit(const std::string& address) {
  std::lock_guard lock(mutex_);
  Admission admission;
  auto& fromAddress = byAddress_[address];
  if (fromAddress >= perAddress_) return admission;
  if (open_ >= highWater_ && fromAddress < lightHolding &&
      mostFromOneAddress() >= fromAddress + 2) {
    // The oldest idle connection of an address that holds clearly more than
    // the newcomer's makes way.
    for (const auto& idle : idle_) {
      if (byAddress_.find(idle->address)->second >= fromAddress + 2) {
        admission.victim = idle;
        break;
      }
    }
    if (admission.victim) {
      unlinkIdle(*admission.victim);
      admission.victim->evicted = true;
    }
  }
  if (open_ >= max_ && (!admission.victim || open_ >= max_ + evictionSlack)) {
    if (fromAddress == 0) byAddress_.erase(address);
    return admission;
  }
  auto entry = std::make_shared<Entry>();
  entry->address = address;
  entry->idle = true;
  idle_.push_back(entry);
  entry->idlePosition = std::prev(idle_.end());
  --addressesHolding_[fromAddress];
  ++addressesHolding_[++fromAddress];
  ++open_;
  admission.entry = std::move(entry);
  return admission;
}

void ConnectionTable::unlinkIdle(Entry& entry) {
  if (!entry.idle) return;
  idle_.erase(entry.idlePosition);
  entry.idle = false;
}

void ConnectionTable::setIdle(Entry& entry, bool idle) {
  std::lock_guard lock(mutex_);
  if (entry.evicted || entry.idle == idle) return;
  if (idle) {
    idle_.push_back(entry.shared_from_this());
    entry.idlePosition = std::prev(idle_.end());
    entry.idle = true;
  } else {
    unlinkIdle(entry);
  }
}

void ConnectionTable::release(Entry& entry) {
  std::lock_guard lock(mutex_);
  unlinkIdle(entry);
  entry.evicted = true;
  auto found = byAddress_.find(entry.address);
  if (found != byAddress_.end()) {
    --addressesHolding_[found->second];
    ++addressesHolding_[--found->second];
    if (found->second == 0) byAddress_.erase(found);
  }
  --open_;
}

std::size_t ConnectionTable::mostFromOneAddress() const {
  for (std::size_t held = addressesHolding_.size() - 1; held > 0; --held) {
    if (addressesHolding_[held] > 0) return held;
  }
  return 0;
}

std::size_t ConnectionTable::size() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace kv::relay
