/*
 * Turns each request into one escaped line and appends it to a file, to a bounded list in memory,
 * or to both. The constructor opens the file once and the destructor closes it; record() formats
 * the line before taking the mutex, which then keeps file and list in the same order.
 */
#include "relay/RequestLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace kv::relay {

namespace {

constexpr std::size_t keptLines = 100000;
// Counts bytes before escaping; since one byte can become three characters, a logged path can
// reach 1536.
constexpr std::size_t longestPath = 512;

// Keeps a line a line whatever the client sent.
std::string printable(const std::string& text, std::size_t limit) {
  std::string out;
  for (unsigned char c : text.substr(0, limit)) {
    // The space is escaped too because it separates the fields: "a b" becomes "a%20b". The
    // unsigned type keeps bytes from 0x80 up positive, so they index the digits correctly.
    if (c <= 0x20 || c >= 0x7f) {
      static const char* digits = "0123456789ABCDEF";
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  // A dash keeps the line at three fields when a value is empty.
  return out.empty() ? "-" : out;
}

}  // namespace

RequestLog::RequestLog(const std::optional<std::string>& file, bool keepInMemory)
    : keep_(keepInMemory) {
  if (file) {
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link. The mode
    // applies only when the file is created.
    fd_ = ::open(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) throw std::runtime_error("cannot open the request log");
  }
}

RequestLog::~RequestLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RequestLog::line(const std::string& method, const std::string& rawPath, int status) {
  return printable(method, 16) + " " + printable(rawPath, longestPath) + " " +
         (status == 0 ? std::string("drop") : std::to_string(status)) + "\n";
}

void RequestLog::record(const std::string& method, const std::string& rawPath, int status) {
  if (fd_ < 0 && !keep_) return;
  std::string text = line(method, rawPath, status);
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) {
    // One write per line with O_APPEND: readers never see half a line.
    [[maybe_unused]] auto written = ::write(fd_, text.data(), text.size());
  }
  if (keep_) {
    lines_.push_back(std::move(text));
    if (lines_.size() > keptLines) lines_.pop_front();
  }
}

std::string RequestLog::text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& each : lines_) out += each;
  return out;
}

}  // namespace kv::relay
