// The interface as a process of its own in an X session: kestrovane with a
// private HOME and XDG folders, the settings the test writes, and the session's
// display and bus. Helpers look at the session as a person would: visible
// windows by title, screenshots into build/test-artifacts/ui.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/FixtureProcess.h"
#include "fixtures/ProgramRun.h"
#include "fixtures/TempFolder.h"
#include "fixtures/XSession.h"

namespace kv::test {

class ShellProcess {
 public:
  struct Options {
    bool hasOpenedConfiguration = false;
    double trayWait = 1.0;  // seconds
  };

  ShellProcess(const XSession& session, Options options) {
    std::filesystem::create_directories(home_.path() / "config/Kestrovane");
    std::filesystem::create_directories(home_.path() / "data");
    if (options.hasOpenedConfiguration) {
      std::ofstream(home_.path() / "config/Kestrovane/settings.json")
          << "{\"hasOpenedConfiguration\": true}";
    }
    std::ostringstream wait;
    wait << options.trayWait;
    std::vector<std::string> overrides = session.environment();
    for (std::string entry :
         {"HOME=" + home_.path().string(), "XDG_CONFIG_HOME=" + (home_.path() / "config").string(),
          "XDG_DATA_HOME=" + (home_.path() / "data").string(),
          // No scheduler of the machine: an empty private socket path.
          "CUPS_SERVER=" + (home_.path() / "no-cupsd.sock").string(),
          "KESTROVANE_TRAY_WAIT=" + wait.str(),
          // Nothing may leave the machine: no STUN server.
          std::string("KESTROVANE_STUN_SERVER=")}) {
      overrides.push_back(entry);
    }
    environment_ = currentEnvironment(overrides);
    process_ =
        FixtureProcess::start({program()}, environment_, (home_.path() / "shell.log").string());
  }

  static std::string program() { return std::string(KV_BINARY_DIR) + "/src/program/kestrovane"; }

  // Starts the program once more with the same folders and runs it to its end.
  ProgramRun startAgain() const {
    return runProgram({program()}, environment_, "", std::chrono::seconds(20));
  }

  // True while the program holds the single-instance lock and takes a second
  // start's request (a connection that sends nothing is no request).
  bool listening() const {
    std::string runtime;
    for (const auto& entry : environment_)
      if (entry.starts_with("XDG_RUNTIME_DIR=")) runtime = entry.substr(16);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = runtime + "/Kestrovane/instance.sock";
    if (runtime.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  FixtureProcess& process() { return process_; }
  std::string log() const { return readFile(home_.path() / "shell.log"); }

  // Ends with status, waiting up to timeout.
  bool exitsWith(int status, std::chrono::milliseconds timeout) {
    if (!waitUntil([&] { return !process_.running(); }, timeout)) return false;
    return WIFEXITED(process_.waitStatus()) && WEXITSTATUS(process_.waitStatus()) == status;
  }

 private:
  TempFolder home_{"kv-ui-home"};
  std::vector<std::string> environment_;
  FixtureProcess process_;
};

// The window ids xdotool printed, one a line.
inline std::vector<std::string> windowIds(const std::string& output) {
  std::vector<std::string> ids;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) ids.push_back(line);
  return ids;
}

// The ids of the session's visible windows whose title is exactly title.
inline std::vector<std::string> visibleWindows(const XSession& session, const std::string& title) {
  return windowIds(
      session.run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"})
          .output);
}

// The visible windows of a process.
inline std::vector<std::string> windowsOf(const XSession& session, pid_t pid) {
  return windowIds(session
                       .run({"/usr/bin/xdotool", "search", "--all", "--onlyvisible", "--pid",
                             std::to_string(pid)})
                       .output);
}

// A window's place on the screen.
inline QRect windowGeometry(const XSession& session, const std::string& id) {
  ToolResult shape = session.run({"/usr/bin/xdotool", "getwindowgeometry", "--shell", id});
  int x = 0, y = 0, width = 0, height = 0;
  std::istringstream lines(shape.output);
  for (std::string line; std::getline(lines, line);) {
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    int value = std::atoi(line.c_str() + equals + 1);
    if (key == "X") x = value;
    if (key == "Y") y = value;
    if (key == "WIDTH") width = value;
    if (key == "HEIGHT") height = value;
  }
  return QRect(x, y, width, height);
}

// Saves the screen (or a part of it) as build/test-artifacts/ui/<name>.
inline void screenshot(const std::string& name, QRect area = QRect()) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_TRUE(screen);
  QPixmap shot = area.isNull()
                     ? screen->grabWindow(0)
                     : screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  ASSERT_FALSE(shot.isNull());
  auto path = XSession::artifacts() / name;
  ASSERT_TRUE(shot.save(QString::fromStdString(path.string())));
}

// A second start while the program runs: it says so and ends, and the first
// shows its configuration window (one window, the first still running).
inline void expectSecondStartHandsOver(XSession& session) {
  using namespace std::chrono_literals;
  ShellProcess first(session, {.hasOpenedConfiguration = true, .trayWait = 60});
  // Up and listening once its lock is taken: only then a second start says so
  // (an earlier one would become the first itself).
  ASSERT_TRUE(waitUntil([&] { return first.listening(); }, 20s)) << first.log();
  ProgramRun second = first.startAgain();
  EXPECT_EQ(second.output, "Kestrovane läuft bereits.\n") << second.errors << first.log();
  EXPECT_EQ(second.exitStatus, 0);
  ASSERT_TRUE(waitUntil([&] { return !visibleWindows(session, "Kestrovane").empty(); }, 10s))
      << first.log();
  EXPECT_TRUE(first.process().running());
  EXPECT_EQ(visibleWindows(session, "Kestrovane").size(), 1u);
}

}  // namespace kv::test
