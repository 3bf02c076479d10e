// Test helpers around running DirectTransports: the private folders a process
// needs before it touches its device key, the engine tick loop that drives a
// transport, and counting lines of a relay's request log.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/Runtime.h"
#include "transport/DirectTransport.h"

namespace kv::test {

// Drives a transport as the print engine does: one tick per interval.
class DirectTicker {
 public:
  DirectTicker(std::shared_ptr<DirectTransport> transport, PrinterConnection connection,
               WeakPrintEngine engine,
               std::chrono::milliseconds interval = std::chrono::milliseconds(500))
      : thread_([=, this] {
          while (!stop_) {
            runBlocking(transport->tick(connection, engine));
            for (auto waited = std::chrono::milliseconds(0); waited < interval && !stop_;
                 waited += std::chrono::milliseconds(10))
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~DirectTicker() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// How often `line` occurs in a request log.
inline std::size_t countLines(const std::string& log, const std::string& line) {
  std::size_t n = 0;
  for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
  return n;
}

inline std::string mailbox(const std::string& room, const char* role) {
  return "/v2/rooms/" + room + "/signal/" + role;
}

}  // namespace kv::test
