// The settings window (title "Einstellungen", 460 × 430): the settings form,
// scrolling when it is longer than the window. Deleted when closed, made anew
// when opened.
//
//   auto* window = new SettingsWindow(model, {.updater = &DirectUpdater::shared()});
#pragma once

#include <QWidget>

#include "ui/AppSettingsView.h"

class QScrollArea;

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class SettingsWindow : public QWidget {
  Q_OBJECT
 public:
  SettingsWindow(ApplicationModel& model, AppSettingsView::Options options);
  explicit SettingsWindow(ApplicationModel& model);

  AppSettingsView* view() const { return view_; }
  QScrollArea* scrollArea() const { return scroll_; }

 private:
  QScrollArea* scroll_;
  AppSettingsView* view_;
};

}  // namespace kv::ui
