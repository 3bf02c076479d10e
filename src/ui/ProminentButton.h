// Buttons in the prominent bordered style: filled flat with a tint
// ("AccentColor" unless given), drawn by us rather than the widget style (which
// lightens and fades a fill, dropping the label's contrast). A disabled one is
// drawn dimmed, fill and label, as desktops draw disabled buttons.
// BrandProminentLabel is the label rule of branded ones: "OnAccentColor" while
// the button is enabled, whether or not its window is active (the fill does not
// change with the window either), and a dimmed label while it is disabled.
//
//   auto* create = new ui::ProminentButton(text);
//   ui::makeProminent(create);
//   ui::BrandProminentLabel::attach(create);
#pragma once

#include <QColor>
#include <QObject>
#include <QPushButton>

class QPalette;

namespace kv::ui {

// A push button sized for the prominent style: its fill stands inside the
// widget's edge, so the widget's size carries a margin on each side of the
// label at least that of an ordinary button, whatever the label's length
// (the style gives a long label only a pixel or two).
class ProminentButton : public QPushButton {
  Q_OBJECT
 public:
  // The room between the label and each end of the fill.
  static constexpr int labelMargin = 12;

  explicit ProminentButton(const QString& text, QWidget* parent = nullptr);
  ProminentButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
};

// Fills the button with tint; labelColor (when valid) is its label colour.
// The Disabled colours are set to dimmed forms of both.
void makeProminent(QPushButton* button, const QColor& tint = QColor(),
                   const QColor& labelColor = QColor());

// The dimmed forms of a fill and of a label on it, over a window of palette.
QColor dimmedFill(const QColor& fill, const QPalette& window);
QColor dimmedLabel(const QColor& fill, const QPalette& window);

class BrandProminentLabel : public QObject {
  Q_OBJECT
 public:
  // Owned by the button.
  static BrandProminentLabel* attach(QPushButton* button);

  // The colour the rule gives: "OnAccentColor" while enabled, else dimmed.
  static QColor labelColor(bool enabled, const QColor& dimmed);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit BrandProminentLabel(QPushButton* button);
  void update();
  QPushButton* button_;
};

}  // namespace kv::ui
