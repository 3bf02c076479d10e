#include "ui/PageHeading.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/Appearance.h"

namespace kv::ui {

namespace {

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  return label;
}

}  // namespace

PageHeading::PageHeading(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent), title_(plainLabel(title, this)), subtitle_(plainLabel(subtitle, this)) {
  setTextStyle(title_, TextStyle::heading28);
  setTextStyle(subtitle_, TextStyle::callout, Tone::secondary);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(title_);
  layout->addWidget(subtitle_);
  // Height follows the wrapped text; width follows the column.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void PageHeading::setTitle(const QString& title) {
  title_->setText(title);
}
void PageHeading::setSubtitle(const QString& subtitle) {
  subtitle_->setText(subtitle);
}

}  // namespace kv::ui
