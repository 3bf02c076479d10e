// One computer for a test that runs the real station programs (kestrovane,
// kv-station): its own HOME with XDG folders (settings, storage root, vault
// file, runtime folder), the scheduler it uses, the relays it knows, and no
// STUN server. Children get it as their environment.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures/FixtureProcess.h"
#include "fixtures/ProgramRun.h"
#include "fixtures/TempFolder.h"

namespace kv::test {

inline std::string binaryPath(const std::string& relative) {
  return std::string(KV_BINARY_DIR) + "/" + relative;
}
inline std::string kestrovanePath() {
  return binaryPath("src/program/kestrovane");
}
inline std::string stationToolPath() {
  return binaryPath("tests/kv-station");
}

// A station process and whatever it started in its process group (a session
// bus and a keyring under dbus-run-session): all of it is ended together.
class StationProcess {
 public:
  explicit StationProcess(FixtureProcess process) : process_(std::move(process)) {}
  StationProcess(StationProcess&&) = default;
  ~StationProcess() { stop(); }
  pid_t pid() const { return process_.pid(); }
  bool running() { return process_.running(); }
  // SIGTERM to the group, then SIGKILL after a grace.
  void stop() {
    pid_t group = process_.pid();
    if (group <= 0) return;
    ::kill(-group, SIGTERM);
    if (!waitUntil([&] { return !process_.running(); }, std::chrono::seconds(5)))
      ::kill(-group, SIGKILL);
    process_.stop();
    ::kill(-group, SIGKILL);  // whatever of the group is left
    // Its members die (and free their ports) asynchronously: wait until the
    // group is gone.
    waitUntil([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(5));
  }
  // SIGKILL to the station alone (a crash); its helpers follow with stop().
  FixtureProcess& process() { return process_; }

 private:
  FixtureProcess process_;
};

class StationHome {
 public:
  explicit StationHome(std::string cupsSocket, std::string print1 = {}, std::string print2 = {})
      : folder_("kv-station") {
    for (const char* name : {"data", "config", "runtime"})
      std::filesystem::create_directories(folder_ / name);
    overrides_ = {
        "HOME=" + folder_.path().string(),
        "XDG_DATA_HOME=" + (folder_ / "data").string(),
        "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
        "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
        "CUPS_SERVER=" + cupsSocket,
        "KESTROVANE_STUN_SERVER=",
        // The file vault: no session bus.
        "DBUS_SESSION_BUS_ADDRESS",
        "DISPLAY",
        print1.empty() ? "KESTROVANE_RELAY_URL_PRINT1" : "KESTROVANE_RELAY_URL_PRINT1=" + print1,
        print2.empty() ? "KESTROVANE_RELAY_URL_PRINT2" : "KESTROVANE_RELAY_URL_PRINT2=" + print2,
    };
  }

  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path storageRoot() const { return folder_ / "data/Kestrovane"; }
  std::filesystem::path instanceFolder() const { return folder_ / "runtime/Kestrovane"; }
  std::filesystem::path settingsFile() const { return folder_ / "config/Kestrovane/settings.json"; }
  std::vector<std::string> environment() const { return currentEnvironment(overrides_); }
  // The same with further "NAME=value" entries ("NAME" alone removes it).
  std::vector<std::string> environment(const std::vector<std::string>& changes) const {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    auto overrides = overrides_;
    for (const auto& change : changes) {
      std::erase_if(overrides,
                    [&](const std::string& entry) { return nameOf(entry) == nameOf(change); });
      overrides.push_back(change);
    }
    return currentEnvironment(overrides);
  }
  std::filesystem::path log(const std::string& name) const { return folder_ / (name + ".log"); }

  // Runs a program to its end in this home.
  ProgramRun run(const std::vector<std::string>& argv, const std::string& input = "",
                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
    return runProgram(argv, environment(), input, timeout);
  }
  // Starts the station; its standard output and error go to log(name).
  FixtureProcess startStation(const std::string& name = "station",
                              const std::vector<std::string>& changes = {}) const {
    return FixtureProcess::start({kestrovanePath()}, environment(changes), log(name).string());
  }

  // The same with a Secret Service of its own (a session bus made by
  // dbus-run-session and an unlocked gnome-keyring keeping its keyrings in
  // this home): the vault of a computer with a desktop session.
  std::vector<std::string> withSecretService(std::vector<std::string> argv) const {
    std::vector<std::string> wrapped = {
        "/usr/bin/dbus-run-session", "--", "/bin/sh",
        std::string(KV_FIXTURES_DIR) + "/secret-service-session.sh"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
  }
  ProgramRun runWithSecretService(
      const std::vector<std::string>& argv, const std::string& input = "",
      std::chrono::milliseconds timeout = std::chrono::seconds(90)) const {
    return runProgram(withSecretService(argv), environment(), input, timeout);
  }
  StationProcess startStationWithSecretService(const std::string& name = "station") const {
    return StationProcess(FixtureProcess::start(withSecretService({kestrovanePath()}),
                                                environment(), log(name).string()));
  }
  // True while a station listens on the instance socket (a connection that
  // sends nothing is no activation).
  bool stationListening() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto path = (instanceFolder() / "instance.sock").string();
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool listening = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return listening;
  }

 private:
  TempFolder folder_;
  std::vector<std::string> overrides_;
};

}  // namespace kv::test
