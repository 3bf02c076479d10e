/*
 * A top-level window filled edge to edge by one HistoryView.
 */
#include "ui/HistoryWindow.h"

#include <QVBoxLayout>

#include "ui/HistoryView.h"
#include "ui/UiText.h"

namespace kv::ui {

HistoryWindow::HistoryWindow(ApplicationModel& model) : view_(new HistoryView(model, this)) {
  // Closing deletes the window, so it must be made with new.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("history"));
  setWindowTitle(qtext(text::history::title));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  resize(520, 320);
}

}  // namespace kv::ui
