// Buttons in the prominent bordered style: filled with a tint ("AccentColor"
// unless given). BrandProminentLabel is the label rule of branded ones: the
// label is "OnAccentColor" while the button is enabled and its window active,
// else the primary text colour. It follows enabling and window activation.
//
//   auto* create = new QPushButton(text);
//   ui::makeProminent(create);
//   ui::BrandProminentLabel::attach(create);
#pragma once

#include <QColor>
#include <QObject>

class QPushButton;

namespace kv::ui {

// Fills the button with tint; labelColor (when valid) is its label colour.
void makeProminent(QPushButton* button, const QColor& tint = QColor(),
                   const QColor& labelColor = QColor());

class BrandProminentLabel : public QObject {
  Q_OBJECT
 public:
  // Owned by the button.
  static BrandProminentLabel* attach(QPushButton* button);

  // The colour the rule gives for this state.
  static QColor labelColor(bool enabled, bool windowActive, const QColor& primary);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit BrandProminentLabel(QPushButton* button);
  void update();
  QPushButton* button_;
};

}  // namespace kv::ui
