// The settings window (title "Einstellungen", 460 × 430). Deleted when
// closed, made anew when opened.
#pragma once

#include <QWidget>

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class SettingsWindow : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsWindow(ApplicationModel& model);

 private:
  ApplicationModel& model_;
};

}  // namespace kv::ui
