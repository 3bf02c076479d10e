#include "ui/PageHeading.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/Appearance.h"
#include "ui/PlainTextLabel.h"

namespace kv::ui {

PageHeading::PageHeading(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent),
      title_(new PlainTextLabel(title, this)),
      subtitle_(new PlainTextLabel(subtitle, this)) {
  setTextStyle(title_, TextStyle::heading28);
  setTextStyle(subtitle_, TextStyle::callout, Tone::secondary);
  for (QLabel* label : {title_, subtitle_}) label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(title_);
  layout->addWidget(subtitle_);
  // Width follows the column, height the lines the texts take at that width
  // (a fixed height would be the height for some other width).
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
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
