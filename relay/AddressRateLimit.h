// Counts failures per client address in a sliding minute and tells when an
// address has failed too often. Memory is bounded: at most a fixed number of
// addresses are tracked; the one whose count started earliest makes way.
//
//   AddressRateLimit failures(10, 60);
//   if (!failures.allowed(address, now)) return 429;  ...  failures.fail(address, now);
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kv::relay {

class AddressRateLimit {
 public:
  // limit failures per period seconds.
  AddressRateLimit(unsigned limit, double period, std::size_t maxAddresses = 16384);

  bool allowed(const std::string& address, double now);
  void fail(const std::string& address, double now);

 private:
  struct Count {
    double since = 0;
    unsigned failures = 0;
  };
  unsigned limit_;
  double period_;
  std::size_t maxAddresses_;
  std::mutex mutex_;
  std::unordered_map<std::string, Count> counts_;
};

}  // namespace kv::relay
