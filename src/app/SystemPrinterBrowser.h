// Opens the system's tool for adding a printer, for the queues the user must
// add by hand: system-config-printer when installed, else the CUPS web page in
// the desktop's browser (xdg-open). The tool is started, not waited for; a
// thread of its own reaps it when it ends.
//
//   int status = kv::SystemPrinterBrowser().open();   // 0, or the start's errno
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kv {

class SystemPrinterBrowser {
 public:
  struct Options {
    // Folders searched for the tools, like PATH; absent: this process's PATH.
    std::optional<std::string> searchPath;
    std::string cupsWebPage = "http://localhost:631/admin";
  };

  SystemPrinterBrowser() = default;
  explicit SystemPrinterBrowser(Options options) : options_(std::move(options)) {}

  // Starts the first tool that can be started and returns 0; otherwise the
  // error number of the last failed start, or ENOENT when no tool was found.
  // Never a shell: each tool gets its own argument vector.
  int open() const;

  // The argument vectors tried, in order, with the program as found on the
  // search path (tools that are not found are left out).
  std::vector<std::vector<std::string>> candidates() const;

 private:
  Options options_;
};

}  // namespace kv
