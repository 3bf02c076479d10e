// The request log: one line per request, "METHOD PATH STATUS", where PATH is
// the request path as received (no query) and STATUS the reply's status code or
// "drop" for a connection closed without a reply. Tokens, bodies and signature
// headers are never written. Lines go to a file (appended, mode 0600) and, for
// the test-control interface, to memory.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace kv::relay {

class RequestLog {
 public:
  // Throws std::runtime_error when the file cannot be opened.
  RequestLog(const std::optional<std::string>& file, bool keepInMemory);
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // status 0 stands for a dropped connection.
  void record(const std::string& method, const std::string& rawPath, int status);
  // The lines kept in memory, each ended by a line feed.
  std::string text() const;

  static std::string line(const std::string& method, const std::string& rawPath, int status);

 private:
  int fd_ = -1;
  bool keep_;
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

}  // namespace kv::relay
