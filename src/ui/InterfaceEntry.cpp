#include "ui/InterfaceEntry.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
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

// The one translator of Qt's texts, a child of the application.
constexpr const char* qtGermanName = "kv-qt-german";

}  // namespace

bool loadQtGerman(const QString& folder) {
  auto* application = QCoreApplication::instance();
  if (!application) return false;
  delete application->findChild<QTranslator*>(QLatin1String(qtGermanName),
                                              Qt::FindDirectChildrenOnly);
  // qtbase holds every text of the widgets we use; "qt_de" would only add
  // modules this program does not load, and fails when one of them is missing.
  auto* translator = new QTranslator(application);
  translator->setObjectName(QLatin1String(qtGermanName));
  QString path = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
  if (!translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                        QStringLiteral("_"), path) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return false;
  }
  return true;
}

void prepareApplication(const QString& qtTranslations) {
  QApplication::setApplicationName(QStringLiteral("Kestrovane"));
  QApplication::setDesktopFileName(QStringLiteral("org.kestrovane.Kestrovane"));
  QApplication::setWindowIcon(applicationIcon());
  // Closing windows never quits: the tray (or the window's "Menü") stays.
  QApplication::setQuitOnLastWindowClosed(false);
  // Without the catalogue (a trimmed installation) Qt's texts stay English;
  // the program starts all the same.
  loadQtGerman(qtTranslations);
}

int runInterface(InterfaceStart start) {
  // Qt takes no options from our command line: it has only the program name.
  int argc = 1;
  char name[] = "kestrovane";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  prepareApplication();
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
