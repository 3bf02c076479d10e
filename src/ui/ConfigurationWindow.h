// The window "configuration" (title "Kestrovane", 460 × 210 at first): the
// program's main window. Its content is ConfigurationView. Each time it is
// shown, the setting "hasOpenedConfiguration" becomes true, so later launches
// start without it. It is deleted when closed and made anew when opened.
#pragma once

#include <QWidget>

#include "ui/SceneActions.h"

class QMenu;

namespace kv {
class ApplicationModel;
}

namespace kv::ui {

class ConfigurationView;

inline constexpr char hasOpenedConfigurationKey[] = "hasOpenedConfiguration";

class ConfigurationWindow : public QWidget {
  Q_OBJECT
 public:
  ConfigurationWindow(ApplicationModel& model, SceneActions scenes);

  ConfigurationView* view() const { return view_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ApplicationModel& model_;
  ConfigurationView* view_;
};

}  // namespace kv::ui
