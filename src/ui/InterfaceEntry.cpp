#include "ui/InterfaceEntry.h"

#include <QApplication>
#include <QTimer>
#include <cmath>
#include <cstdlib>

#include "app/ApplicationModel.h"
#include "app/DirectUpdater.h"
#include "ui/Icons.h"
#include "ui/KestrovaneInterface.h"
#include "ui/QtMainExecutor.h"

namespace kv::ui {

namespace {

std::chrono::milliseconds trayWait() {
  std::chrono::milliseconds fallback(3000);
  QByteArray text = qgetenv("KESTROVANE_TRAY_WAIT");
  if (text.isEmpty()) return fallback;
  bool ok = false;
  double seconds = text.toDouble(&ok);
  if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > 3600) return fallback;
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

}  // namespace

int runInterface(InterfaceStart start) {
  // Qt takes no options from our command line: it has only the program name.
  int argc = 1;
  char name[] = "kestrovane";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kestrovane"));
  QApplication::setDesktopFileName(QStringLiteral("org.kestrovane.Kestrovane"));
  QApplication::setWindowIcon(applicationIcon());
  // Closing windows never quits: the tray (or the window's "Menü") stays.
  QApplication::setQuitOnLastWindowClosed(false);
  start.executor.attach();
  int status = 0;
  {
    KestrovaneInterface scenes(start.model, {.firstLaunch = start.firstLaunch,
                                             .trayWait = trayWait(),
                                             .updater = &DirectUpdater::shared()});
    if (start.launchFinished) QTimer::singleShot(0, &application, start.launchFinished);
    status = QApplication::exec();
  }
  start.executor.detach();
  return status;
}

}  // namespace kv::ui
