// The HTTP server's open connections: how many there are in all and per client
// address, and which of them are idle (waiting for the head of a request). It
// decides whether a new connection is let in, and which idle connection makes
// way for it when the limit is near: for a newcomer whose address holds few,
// the oldest idle one of an address holding clearly more.
//
//   auto admitted = table.admit(address);
//   if (admitted.victim) admitted.victim->close();
//   if (!admitted.entry) refuse;  ...  table.setIdle(*entry, false);  ...  table.release(*entry);
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kv::relay {

class ConnectionTable {
 public:
  struct Entry : std::enable_shared_from_this<Entry> {
    std::string address;
    // Closes the connection if it is still waiting for a head when this reaches
    // the connection's own executor. Set once by the server right after
    // admission.
    std::function<void()> close;
    // Whether the connection waits for a head; only touched on the
    // connection's own executor.
    bool awaitingHead = true;

   private:
    friend class ConnectionTable;
    bool idle = true;
    bool evicted = false;
    std::list<std::shared_ptr<Entry>>::iterator idlePosition;
  };
  struct Admission {
    std::shared_ptr<Entry> entry;   // nullptr: refused
    std::shared_ptr<Entry> victim;  // an idle connection to close, or nullptr
  };

  // maxConnections in all; maxPerAddress per client address (IPv6 per /64).
  ConnectionTable(std::size_t maxConnections, std::size_t maxPerAddress);

  // A new connection starts idle.
  Admission admit(const std::string& address);
  void setIdle(Entry& entry, bool idle);
  void release(Entry& entry);

  std::size_t size() const;
  std::size_t maxConnections() const { return max_; }

 private:
  void unlinkIdle(Entry& entry);
  std::size_t mostFromOneAddress() const;

  std::size_t max_, perAddress_, highWater_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::unordered_map<std::string, std::size_t> byAddress_;
  std::list<std::shared_ptr<Entry>> idle_;  // oldest first
  // By number of connections held: how many addresses hold that many (index 0
  // unused).
  std::vector<std::size_t> addressesHolding_;
};

}  // namespace kv::relay
