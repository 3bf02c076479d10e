// Shows a file selected in the desktop's file manager: the call ShowItems of
// org.freedesktop.FileManager1 on the session bus (asynchronous: the interface
// never waits for the file manager); when no file manager answers it, the
// file's folder is opened instead (xdg-open, through Qt's desktop services).
//
//   FileManagerReveal::reveal("/usr/share/kestrovane/ThirdPartySource.tar.gz");
#pragma once

#include <QDBusConnection>
#include <QUrl>
#include <filesystem>
#include <functional>

namespace kv::ui {

class FileManagerReveal {
 public:
  struct Options {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Opens a folder; default QDesktopServices::openUrl.
    std::function<void(const QUrl&)> openFolder;
    int timeoutMs = 10000;
  };

  static void reveal(const std::filesystem::path& file);
  static void reveal(const std::filesystem::path& file, Options options);

  // The names of the call.
  static constexpr char service[] = "org.freedesktop.FileManager1";
  static constexpr char objectPath[] = "/org/freedesktop/FileManager1";
  static constexpr char interface[] = "org.freedesktop.FileManager1";
};

}  // namespace kv::ui
