/*
 * Sends the file manager a D-Bus request and returns without waiting for the reply. Opening the
 * parent folder is the fallback, taken at once when the bus is not connected, or later when the
 * reply is an error.
 */
#include "ui/FileManagerReveal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QStringList>

namespace kv::ui {

void FileManagerReveal::reveal(const std::filesystem::path& file) {
  reveal(file, Options());
}

void FileManagerReveal::reveal(const std::filesystem::path& file, Options options) {
  QString path = QString::fromStdString(file.string());
  QUrl folder = QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string()));
  // An empty function means the caller gave none, so the desktop services open the folder.
  auto openFolder = options.openFolder ? options.openFolder
                                       : std::function<void(const QUrl&)>([](const QUrl& url) {
                                           QDesktopServices::openUrl(url);
                                         });
  if (!options.bus.isConnected()) {
    openFolder(folder);
    return;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(objectPath),
                                     QString::fromLatin1(interface), QStringLiteral("ShowItems"));
  // The URI list and an empty startup id (no launch feedback to hand over).
  call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
  // The watcher has no parent and deletes itself once finished. A timeout also arrives here as an
  // error. The handler holds copies of openFolder and folder because reveal() has long returned by
  // then.
  auto* watcher =
      new QDBusPendingCallWatcher(options.bus.asyncCall(call, options.timeoutMs), nullptr);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [openFolder, folder](QDBusPendingCallWatcher* finished) {
                     if (finished->isError()) openFolder(folder);
                     finished->deleteLater();
                   });
}

}  // namespace kv::ui
