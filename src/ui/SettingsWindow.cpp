#include "ui/SettingsWindow.h"

#include "app/ApplicationModel.h"
#include "ui/UiText.h"

namespace kv::ui {

SettingsWindow::SettingsWindow(ApplicationModel& model) : model_(model) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("settings"));
  setWindowTitle(qtext(text::settings::title));
  resize(460, 430);
}

}  // namespace kv::ui
