// The staged world of scripts/run on a machine without a desktop, and the
// road driven through it:
// - two kestrovane-relay processes on 127.0.0.1 (print1, print2), each with a
//   freshly generated enrolment token kept in a 0600 file;
// - a private cupsd with a virtual IPP Everywhere printer (ippeveprinter,
//   queue "Buero") that keeps every document it prints;
// - two stations, host and peer, each with its own HOME and XDG folders, the
//   relays' URLs in its settings and their tokens stored with
//   `kestrovane --configure-relays`; the host shares the printer and the peer
//   joins with the invitation code through the model's own actions
//   (kv-station), then both run as `kestrovane` under a private X server whose
//   panel (this process) hosts their tray icons;
// - a sample PDF printed with lp to the peer's queue (its phases on both
//   sides as they change), the output's place and page count, the road taken,
//   the seconds from lp to output against lp straight to the host's queue,
//   and screenshots of both stations' configuration and history windows.
// No STUN server and no address off loopback: nothing leaves the machine.
// Everything it starts it stops by process id when it goes, and it removes
// its temporary folders.
//
//   Stage stage(options, stdout);
//   stage.run();      // throws StepFailed, or StopRequested on Ctrl+C
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/CupsFixture.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/TempFolder.h"
#include "fixtures/XSession.h"
#include "stage/JobPhases.h"
#include "stage/StageControl.h"

class QGuiApplication;
class QRect;

namespace kv::stage {

class TrayPanel;
using test::CupsFixture;
using test::FixtureProcess;
using test::ScopedEnvironment;
using test::TempFolder;
using test::XSession;

struct StageOptions {
  // Leave the world running after the road until a stop signal.
  bool keep = false;
  // Where screenshots, the printed output and (after a failure) logs go.
  std::filesystem::path out = "run-out";
  // The document to print (made at build time by kv-sample-pdf).
  std::filesystem::path document;
  // print1's port on 127.0.0.1; 0: any free one.
  std::uint16_t relayPort = 0;
  // The virtual printer ends each job at once instead of taking a few seconds.
  bool quickPrinter = false;
  // The deadline of each wait.
  std::chrono::seconds timeout{120};
  // Tests: the step of this name fails as it begins.
  std::string failAt;
};

class Stage {
 public:
  Stage(StageOptions options, std::FILE* out);
  ~Stage();
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  void run();
  // The step that runs (or ran last).
  const std::string& currentStep() const { return steps_.current(); }
  // Copies the logs of whatever runs into out/logs (after a failure), with
  // the failure's whole reason (perhaps a log's tail) in failure.txt.
  std::filesystem::path saveLogs(const std::string& reason) const;

 private:
  struct Relay {
    std::string id;
    std::string url;
    std::string token;
    FixtureProcess process;
  };
  struct Station {
    std::string name;  // "host" or "peer"
    std::filesystem::path home;
    FixtureProcess process;
    std::filesystem::path log() const { return home / "station.log"; }
    std::filesystem::path jobs() const { return home / "data/Kestrovane/jobs"; }
  };
  struct Printed {
    double seconds = 0;
    std::filesystem::path copy;
    int pages = 0;
  };

  void step(const std::string& name, const std::function<std::string()>& body);

  std::string startRelays();
  std::string startCups();
  std::string prepareHost();
  std::string preparePeer();
  std::string startDesktop();
  std::string startStations();
  std::string awaitPeerQueue();
  std::string printThroughPeer();
  std::string printStraight();
  std::string takeScreenshots();
  void summarise() const;
  void keepRunning();

  Relay startRelay(const std::string& id, std::uint16_t port);
  void prepareStation(Station& station,
                      const std::vector<std::pair<std::string, std::string>>& settings);
  std::vector<std::string> environment(const Station& station, bool desktop) const;
  std::string runStationTool(const Station& station, const std::vector<std::string>& argv,
                             const std::string& input = {}) const;
  void checkStations();
  // Waits until the virtual printer holds one more whole document than before.
  Printed awaitPrinted(std::size_t before, std::chrono::steady_clock::time_point start,
                       const std::string& name);
  // Opens a window through the station's tray menu and moves it to x, y;
  // its X window id.
  std::string openWindow(const Station& station, const char* entry, const char* title, int x,
                         int y);
  QRect windowArea(const std::string& window) const;

  StageOptions options_;
  std::FILE* out_;
  Steps steps_;
  TempFolder world_{"kv-run"};
  std::vector<Relay> relays_;
  std::unique_ptr<CupsFixture> cups_;
  std::string queue_;      // the host's printer queue
  std::string peerQueue_;  // the queue the peer's station installed
  std::unique_ptr<XSession> session_;
  std::unique_ptr<ScopedEnvironment> sessionScope_;
  std::unique_ptr<QGuiApplication> app_;
  std::unique_ptr<TrayPanel> panel_;
  Station host_;
  Station peer_;
  std::unique_ptr<JobPhases> phases_;
  // What the run shows at its end.
  Printed through_;
  Printed straight_;
  std::string road_;
  std::vector<std::string> screenshots_;
};

}  // namespace kv::stage
