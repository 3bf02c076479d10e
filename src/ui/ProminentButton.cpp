/*
 * Gives a push button a tinted look by storing the colours in its palette and painting from there.
 * makeProminent() writes the fill and the dimmed disabled colours; ProminentBevel intercepts paint
 * events and draws with whatever the palette holds at that moment. BrandProminentLabel then
 * overrides the label colours and renews them as the button's state or parent changes. It derives
 * the dimmed label from the fill in the palette, so makeProminent() should run first.
 */
#include "ui/ProminentButton.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>
#include <cmath>

#include "ui/Appearance.h"

namespace kv::ui {

namespace {

// The fill stands this far inside the widget's edge: room for the focus ring.
constexpr qreal bevelInset = 2.5;

// The parent's colours stand for the surface behind the button, as the button's own palette may
// already carry the tint. The reference belongs to the widget and should be used before a palette
// is set on it.
const QPalette& windowPalette(const QPushButton* button) {
  return button->parentWidget() ? button->parentWidget()->palette() : button->palette();
}

// Draws a prominent button: the tint as a flat rounded fill (darker while
// pressed, a little lighter under the pointer), a thin edge, the focus ring,
// and the style's own label (text, icon, mnemonic) in ButtonText.
class ProminentBevel : public QObject {
 public:
  // The button owns this object as its child. WA_Hover makes Qt repaint the button when the
  // pointer enters or leaves, which the lighter fill depends on.
  explicit ProminentBevel(QPushButton* button) : QObject(button) {
    button->installEventFilter(this);
    button->setAttribute(Qt::WA_Hover);
  }

 protected:
  // Returning true for a paint event keeps QPushButton from drawing its own frame over this one;
  // other events pass through untouched.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    auto* button = static_cast<QPushButton*>(watched);
    paint(button);
    return true;
  }

 private:
  // The icon drawn as a template in the label's colour, as the text is: a
  // symbol in its own dark colour would be lost on the fill.
  static QIcon labelIcon(const QPushButton* button, const QColor& color) {
    if (button->icon().isNull()) return QIcon();
    QPixmap pixmap = button->icon().pixmap(button->iconSize(), button->devicePixelRatioF());
    QPainter tint(&pixmap);
    // SourceIn keeps the icon's transparency and replaces its colour, so the fill below takes the
    // icon's shape.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(pixmap.rect(), color);
    tint.end();
    return QIcon(pixmap);
  }

  static void paint(QPushButton* button) {
    QStylePainter painter(button);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& palette = button->palette();
    bool enabled = button->isEnabled();
    // QWidget::palette() has the colour group of the widget's current state selected, so a
    // disabled button gets the dimmed fill here without a test.
    QColor fill = palette.color(QPalette::Button);
    if (enabled && button->isDown())
      fill = fill.darker(115);
    else if (enabled && button->underMouse())
      fill = fill.lighter(106);

    QRectF bevel =
        QRectF(button->rect()).adjusted(bevelInset, bevelInset, -bevelInset, -bevelInset);
    QPainterPath shape;
    shape.addRoundedRect(bevel, 5, 5);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(fill.darker(130), 1));
    painter.drawPath(shape);
    // The ring lies 1.5 outside the fill, which is 1 inside the widget's edge. Its pen of 2
    // therefore covers 0 to 2 from the edge and is not clipped. The corner radius grows by the
    // same 1.5, from 5 to 6.5, to stay parallel to the fill.
    if (enabled && button->hasFocus()) {
      QPainterPath ring;
      ring.addRoundedRect(bevel.adjusted(-1.5, -1.5, 1.5, 1.5), 6.5, 6.5);
      painter.setPen(QPen(palette.color(QPalette::Highlight), 2));
      painter.drawPath(ring);
    }

    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = labelIcon(button, palette.color(QPalette::ButtonText));
    option.iconSize = button->iconSize();
    // initFrom() knows nothing of a pressed button or a menu, so both are added before the style
    // is asked for the contents' rectangle.
    if (button->isDown()) option.state |= QStyle::State_Sunken;
    if (button->menu()) option.features |= QStyleOptionButton::HasMenu;
    option.rect = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
  }
};

}  // namespace

ProminentButton::ProminentButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent) {}

ProminentButton::ProminentButton(const QIcon& icon, const QString& text, QWidget* parent)
    : QPushButton(icon, text, parent) {}

// Widens the style's own hint if the label needs more. The inset of 2.5 is rounded up to 3, so a
// text of 60 with an icon of 16 needs 60 + 16 + 4 + 6 = 86, plus labelMargin on both sides.
QSize ProminentButton::sizeHint() const {
  QSize size = QPushButton::sizeHint();
  // The label as the style lays it out: the icon, its gap, the text.
  int label = fontMetrics().size(Qt::TextShowMnemonic, text()).width();
  if (!icon().isNull()) label += iconSize().width() + 4;
  int inset = static_cast<int>(std::ceil(bevelInset));
  size.setWidth(std::max(size.width(), label + 2 * (inset + labelMargin)));
  return size;
}

// With the minimum equal to the hint, a layout does not squeeze the button until its label is cut.
QSize ProminentButton::minimumSizeHint() const {
  return sizeHint();
}

// Reads the Active group by name, so the result is the same while the window is inactive or
// disabled.
QColor dimmedFill(const QColor& fill, const QPalette& window) {
  return mixed(fill, window.color(QPalette::Active, QPalette::Window), 0.35f);
}

// Mixes with the dimmed fill, not the full tint, because that is what lies behind a disabled
// label.
QColor dimmedLabel(const QColor& fill, const QPalette& window) {
  return mixed(window.color(QPalette::Active, QPalette::WindowText), dimmedFill(fill, window),
               0.45f);
}

// An invalid tint stands for the accent colour. An invalid labelColor leaves the enabled label as
// it was, while the disabled label is derived in either case.
void makeProminent(QPushButton* button, const QColor& tint, const QColor& labelColor) {
  QPalette palette = button->palette();
  QColor fill = tint.isValid() ? tint : accentColor();
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Button, fill);
    if (labelColor.isValid()) palette.setColor(group, QPalette::ButtonText, labelColor);
  }
  const QPalette& window = windowPalette(button);
  palette.setColor(QPalette::Disabled, QPalette::Button, dimmedFill(fill, window));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, dimmedLabel(fill, window));
  button->setPalette(palette);
  // Otherwise Qt would first fill the whole rectangle with the Button colour, and the rounded
  // corners would be lost.
  button->setAutoFillBackground(false);
  if (!button->findChild<ProminentBevel*>(QString(), Qt::FindDirectChildrenOnly))
    new ProminentBevel(button);
}

BrandProminentLabel* BrandProminentLabel::attach(QPushButton* button) {
  return new BrandProminentLabel(button);
}

BrandProminentLabel::BrandProminentLabel(QPushButton* button) : QObject(button), button_(button) {
  button->installEventFilter(this);
  update();
}

QColor BrandProminentLabel::labelColor(bool enabled, const QColor& dimmed) {
  return enabled ? onAccentColor() : dimmed;
}

// Watches without consuming: the event goes on to the button. A new parent matters because the
// dimmed label is mixed from the parent's palette.
bool BrandProminentLabel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == button_) {
    switch (event->type()) {
      case QEvent::EnabledChange:
      case QEvent::Show:
      case QEvent::ParentChange:
        update();
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void BrandProminentLabel::update() {
  QPalette palette = button_->palette();
  // Takes the Active fill even while the button is disabled; the Disabled one is already dimmed
  // and would be dimmed twice.
  QColor fill = palette.color(QPalette::Active, QPalette::Button);
  QColor dimmed = dimmedLabel(fill, windowPalette(button_));
  for (auto group : {QPalette::Active, QPalette::Inactive})
    palette.setColor(group, QPalette::ButtonText, labelColor(true, dimmed));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, labelColor(false, dimmed));
  // Skips an equal palette, so showing an unchanged button sets off no palette change.
  if (palette != button_->palette()) button_->setPalette(palette);
}

}  // namespace kv::ui
