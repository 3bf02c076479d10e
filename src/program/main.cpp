// kestrovane: program entry. Handlers that own a switch run first and take the
// process when their switch is anywhere on the command line (relay
// provisioning, the diagnostic modes, the printer listing); without one the
// program runs the station: one instance per user, its application model on
// the main thread, with the tray interface on a desktop session and otherwise
// headless, writing what the views would show as lines on standard error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/AppText.h"
#include "app/DirectUpdater.h"
#include "app/KestrovaneApp.h"
#include "app/MainLoop.h"
#include "app/ProcessEnd.h"
#include "app/StationReport.h"
#include "base/StandardDescriptors.h"
#include "diagnostics/IPPProbeController.h"
#include "diagnostics/PairingDiagnostics.h"
#include "diagnostics/SinglePagePrintTest.h"
#include "diagnostics/StreamProbe.h"
#if KV_WITH_UI
#include "ui/DisplayCheck.h"
#include "ui/InterfaceEntry.h"
#include "ui/QtMainExecutor.h"
#endif

namespace {

constexpr const char* usageText =
    "Usage: kestrovane [MODE]\n"
    "\n"
    "Shares a printer between two computers across the internet. Without a mode\n"
    "it runs the station until it is stopped (one per user).\n"
    "\n"
    "Modes:\n"
    "  --help                 print this text\n"
    "  --configure-relays     store the relay enrolment tokens read from standard input\n"
    "                         (a JSON object from relay id to token)\n"
    "  --diagnose-printers    print the local printers as JSON\n"
    "  --pairing-host-test --queue QUEUE --invitation-file FILE [--name NAME] [--seconds N]\n"
    "                         share QUEUE paused for a pairing self-test\n"
    "  --pairing-peer-test    join the share whose invitation code is on standard input\n"
    "                         and check that it stays paused\n"
    "  --authorize-test-job JOB --room ROOM\n"
    "                         admit one test job on the paused share of ROOM\n"
    "  --queue-test-page JOB --room ROOM\n"
    "                         queue the one-page test job for the paused printer of ROOM\n"
    "  --stream-probe-host --queue QUEUE --invitation-file FILE --probe-output FILE\n"
    "      [--probe-session UUID] [--probe-relay HOST | --probe-loopback] [--force-proxy]\n"
    "                         share QUEUE for one transport probe (relay tokens as JSON\n"
    "                         on standard input), wait for the peer's document, print nothing\n"
    "  --stream-probe-peer --probe-output FILE [--probe-session UUID]\n"
    "      [--probe-megabytes N] [--force-proxy]\n"
    "                         send a dummy document of N MiB to the host whose invitation\n"
    "                         code is on standard input\n"
    "  --create-probe-queue-only\n"
    "                         create the CUPS probe queue and report what CUPS shows\n"
    "  --serve-ipp-probe [--probe-target URL] [--probe-seconds N] [--create-probe-queue]\n"
    "                         serve a printer's attributes read-only on 127.0.0.1:18632\n";

// The diagnostic modes in their fixed order; the first whose switch is present
// takes over the process and never returns.
void offerDiagnosticModes() {
  kv::PairingDiagnostics::runIfRequested();
  kv::SinglePagePrintTest::runIfRequested();
  kv::StreamProbe::runIfRequested();
  kv::IPPProbeController::runCommandIfRequested();
}

// A desktop session (X11 or Wayland) gets the interface; elsewhere the station
// runs headless and writes what the views would show to standard error. A
// display that is named but cannot be reached (a stale DISPLAY) counts as
// none, with one line saying so.
bool desktopSession() {
#if KV_WITH_UI
  if (!kv::ui::displayNamed()) return false;
  if (kv::ui::displayReachable()) return true;
  std::fputs(kv::AppText::displayUnreachable, stderr);
#endif
  return false;
}

#if KV_WITH_UI
[[noreturn]] void runWithInterface(kv::KestrovaneApp::Options options) {
  // The model's home before init: Qt's event loop runs its tasks once it starts.
  kv::ui::QtMainExecutor qtMain;
  kv::DirectUpdater::useMainExecutor(qtMain.executor());
  auto app = kv::KestrovaneApp::init(qtMain.executor(), std::move(options));
  int status =
      kv::ui::runInterface({.model = app.model(),
                            .executor = qtMain,
                            .firstLaunch = app.firstLaunch(),
                            .launchFinished = kv::KestrovaneApp::applicationDidFinishLaunching});
  kv::endProcess(status);
}
#endif

[[noreturn]] void runHeadless(kv::KestrovaneApp::Options options) {
  auto& loop = kv::MainLoop::shared();
  // A station whose engine could not be made cannot print: it ends at once,
  // saying why as a start that failed, so that a supervisor may start it again.
  options.model.engineFailed = [](const std::string& why) {
    std::fprintf(stderr, "%s%s\n", kv::AppText::cannotStart, why.c_str());
    kv::endProcess(1);
  };
  auto app = kv::KestrovaneApp::init(loop.executor(), std::move(options));
  kv::StationReport report(*app.model());
  kv::KestrovaneApp::applicationDidFinishLaunching();
  loop.runForever();
}

}  // namespace

int main() {
  // Before anything is opened: nothing the program opens may become one of them.
  kv::openClosedStandardDescriptors();
  kv::KestrovaneApp::Options options;
  options.diagnosticModes = {offerDiagnosticModes};
  options.usage = usageText;
#if KV_WITH_UI
  if (desktopSession()) runWithInterface(std::move(options));
#endif
  runHeadless(std::move(options));
}
