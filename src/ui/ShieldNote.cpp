/*
 * Lays out a shield symbol and a text label in one row without outer margins, so the form around
 * it decides the spacing; the label takes the spare width and wraps there.
 */
#include "ui/ShieldNote.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/Appearance.h"
#include "ui/Icons.h"

namespace kv::ui {

ShieldNote::ShieldNote(const QString& text, QWidget* parent)
    : QWidget(parent), text_(new QLabel(text, this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* symbol = new QLabel(this);
  setSymbol(symbol, Symbol::lockShield, QSize(14, 14), Tone::secondary);
  row->addWidget(symbol, 0, Qt::AlignTop);
  // With the default format a string that looks like HTML would be rendered as rich text.
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  setTextStyle(text_, TextStyle::caption, Tone::secondary);
  row->addWidget(text_, 1);
}

}  // namespace kv::ui
