// A printer row's rename or remove button: borderless, in the secondary
// colour, with a help text and an accessible name. Until the row reveals it
// (pointer over the row, or a button of the row holding keyboard focus) it
// draws nothing and lets the pointer through, but keeps its place and can
// still take keyboard focus.
#pragma once

#include <QString>
#include <QToolButton>

#include "ui/Icons.h"

namespace kv::ui {

class RowActionButton : public QToolButton {
  Q_OBJECT
 public:
  // focusID: the row key followed by ":rename" or ":remove".
  RowActionButton(Symbol symbol, const QString& help, QString focusID, QWidget* parent = nullptr);

  const QString& focusID() const { return focusID_; }
  void setRevealed(bool revealed);
  bool isRevealed() const { return revealed_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void tint();
  Symbol symbol_;
  QString focusID_;
  bool revealed_ = false;
};

}  // namespace kv::ui
