/*
 * Wraps the settings form in a frameless scroll area that fills the window.
 */
#include "ui/SettingsWindow.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "app/ApplicationModel.h"
#include "ui/UiText.h"

namespace kv::ui {

SettingsWindow::SettingsWindow(ApplicationModel& model)
    : SettingsWindow(model, AppSettingsView::Options()) {}

SettingsWindow::SettingsWindow(ApplicationModel& model, AppSettingsView::Options options)
    : scroll_(new QScrollArea(this)), view_(new AppSettingsView(model, std::move(options))) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("settings"));
  setWindowTitle(qtext(text::settings::title));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The form follows the viewport's width, which matters because the horizontal scroll bar is off.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The form is made without a parent; the scroll area takes ownership of it here.
  scroll_->setWidget(view_);
  layout->addWidget(scroll_);
  resize(460, 430);
}

}  // namespace kv::ui
