// The sheet "Open-Source-Komponenten": the licence texts of the components in
// the program (ThirdPartyNotices.txt, read as UTF-8 each time the sheet shows)
// and a button that shows the source archive (ThirdPartySource.tar.gz) in the
// file manager. A notices file that is missing or not UTF-8 shows "Die
// Lizenzhinweise konnten nicht geladen werden."; without the archive the
// button is disabled.
//
//   auto* sheet = new ThirdPartyLicenseView(window);
//   sheet->open();
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "ui/ProgramResources.h"
#include "ui/Sheet.h"

class QPlainTextEdit;
class QPushButton;

namespace kv::ui {

class ThirdPartyLicenseView : public Sheet {
  Q_OBJECT
 public:
  static constexpr char noticesFile[] = "ThirdPartyNotices.txt";
  static constexpr char sourceFile[] = "ThirdPartySource.tar.gz";

  struct Options {
    ProgramResources resources = ProgramResources::standard();
    // Shows a file in the file manager; default FileManagerReveal::reveal.
    std::function<void(const std::filesystem::path&)> reveal;
  };

  explicit ThirdPartyLicenseView(QWidget* window);
  ThirdPartyLicenseView(QWidget* window, Options options);

  // The text shown (empty until the sheet has loaded it).
  QString notices() const;
  // The source archive, looked up anew on every call.
  std::optional<std::filesystem::path> source() const;

  QPlainTextEdit* noticesView() const { return text_; }
  QPushButton* revealButton() const { return reveal_; }
  QPushButton* doneButton() const { return done_; }

  // Reads the notices file: its text, or the failure text.
  static QString loadNotices(const ProgramResources& resources);

 Q_SIGNALS:
  // The notices of this appearance are in place.
  void loaded();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void load();

  Options options_;
  QPlainTextEdit* text_;
  QPushButton* reveal_;
  QPushButton* done_;
};

}  // namespace kv::ui
