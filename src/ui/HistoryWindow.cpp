#include "ui/HistoryWindow.h"

#include "app/ApplicationModel.h"
#include "ui/UiText.h"

namespace kv::ui {

HistoryWindow::HistoryWindow(ApplicationModel& model) : model_(model) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("history"));
  setWindowTitle(qtext(text::history::title));
  setMinimumSize(480, 220);
  resize(520, 320);
}

}  // namespace kv::ui
