// Shortens the relay session's time-out for the whole exchange while it lives,
// and restores the former time-outs however the test ends.
#pragma once

#include <chrono>

#include "transport/RelaySession.h"

namespace kv::test {

class ShortTimeout {
 public:
  explicit ShortTimeout(std::chrono::milliseconds total) : saved_(RelaySession::timeouts()) {
    RelaySession::Timeouts shortened = saved_;
    shortened.total = total;
    RelaySession::setTimeouts(shortened);
  }
  ~ShortTimeout() { RelaySession::setTimeouts(saved_); }
  ShortTimeout(const ShortTimeout&) = delete;
  ShortTimeout& operator=(const ShortTimeout&) = delete;

 private:
  RelaySession::Timeouts saved_;
};

}  // namespace kv::test
