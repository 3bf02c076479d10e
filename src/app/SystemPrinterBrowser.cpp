#include "app/SystemPrinterBrowser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>

extern char** environ;

namespace kv {

namespace {

// The executable regular file called name in one of the folders of path.
std::optional<std::string> find(std::string_view name, std::string_view path) {
  while (true) {
    auto colon = path.find(':');
    std::string_view folder = path.substr(0, colon);
    // An empty entry means the current folder; a tool is never taken from there.
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate = std::string(folder) + "/" + std::string(name);
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path.remove_prefix(colon + 1);
  }
}

// Starts argv with this process's environment and the standard streams on
// /dev/null; returns 0 or the error number. The child is reaped by a detached
// thread, however long it runs.
int start(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Its own process group: a terminal's signals to the station do not reach it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int status = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (status != 0) return status;
  std::thread([pid] {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

}  // namespace

std::vector<std::vector<std::string>> SystemPrinterBrowser::candidates() const {
  std::string path;
  if (options_.searchPath) {
    path = *options_.searchPath;
  } else if (const char* value = std::getenv("PATH")) {
    path = value;
  }
  std::vector<std::vector<std::string>> result;
  if (auto tool = find("system-config-printer", path)) result.push_back({*tool});
  if (auto tool = find("xdg-open", path)) result.push_back({*tool, options_.cupsWebPage});
  return result;
}

int SystemPrinterBrowser::open() const {
  int status = ENOENT;
  for (const auto& argv : candidates()) {
    status = start(argv);
    if (status == 0) return 0;
  }
  return status;
}

}  // namespace kv
