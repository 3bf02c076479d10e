/*
 * Maps symbols to bundled SVGs and recolours them to suit a palette. Each lookup goes through one
 * static table; tintedPixmap keeps only a picture's shape and fills it with a colour, and
 * templateIcon builds a button icon from two such fills. The setSymbol functions hand this drawing
 * to followPalette as a callback, so a palette change draws the symbol again in the new colour.
 */
#include "ui/Icons.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QString>
#include <stdexcept>

namespace kv::ui {

// Built on the first call and kept until the program ends, so references to its entries stay
// valid.
const std::vector<SymbolEntry>& symbolTable() {
  static const std::vector<SymbolEntry> table = {
      {Symbol::plus, "plus", ":/icons/plus.svg"},
      {Symbol::plusCircle, "plus.circle", ":/icons/plus.circle.svg"},
      {Symbol::minusCircle, "minus.circle", ":/icons/minus.circle.svg"},
      {Symbol::pencil, "pencil", ":/icons/pencil.svg"},
      {Symbol::clock, "clock", ":/icons/clock.svg"},
      {Symbol::gearshape, "gearshape", ":/icons/gearshape.svg"},
      {Symbol::lockShield, "lock.shield", ":/icons/lock.shield.svg"},
      {Symbol::linkCircleFill, "link.circle.fill", ":/icons/link.circle.fill.svg"},
      {Symbol::printerFill, "printer.fill", ":/icons/printer.fill.svg"},
      {Symbol::exclamationmarkCircle, "exclamationmark.circle",
       ":/icons/exclamationmark.circle.svg"},
      {Symbol::checkmarkCircle, "checkmark.circle", ":/icons/checkmark.circle.svg"},
      {Symbol::xmarkCircle, "xmark.circle", ":/icons/xmark.circle.svg"},
      {Symbol::infoCircle, "info.circle", ":/icons/info.circle.svg"},
      {Symbol::questionmarkCircle, "questionmark.circle", ":/icons/questionmark.circle.svg"},
      {Symbol::arrowDownLeft, "arrow.down.left", ":/icons/arrow.down.left.svg"},
      {Symbol::arrowUpRight, "arrow.up.right", ":/icons/arrow.up.right.svg"},
      {Symbol::openMenu, "open-menu", ":/icons/open-menu.svg"},
      {Symbol::menuBarIcon, "MenuBarIcon", ":/icons/MenuBarIcon.svg"},
  };
  return table;
}

// A linear search; a Symbol added to the enum without a row here throws when it is first looked
// up.
const SymbolEntry& symbolEntry(Symbol symbol) {
  for (const SymbolEntry& entry : symbolTable()) {
    if (entry.symbol == symbol) return entry;
  }
  throw std::logic_error("symbol missing from the icon table");
}

namespace {

QString toQString(std::string_view text) {
  // Passes the length explicitly, because a string_view need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QIcon bundledIcon(Symbol symbol) {
  return QIcon(toQString(symbolEntry(symbol).resourcePath));
}

QPixmap tintedPixmap(Symbol symbol, QSize size, const QColor& color, qreal devicePixelRatio) {
  // Composite in device pixels; the ratio is set on the result only.
  QImage shape = bundledIcon(symbol).pixmap(size, devicePixelRatio).toImage();
  // Takes the ratio the icon really delivered, which can differ from the one asked for.
  qreal ratio = shape.devicePixelRatio();
  // At ratio 2, a 16 × 16 symbol is an image of 32 × 32 pixels; left at 2, it would be drawn into
  // only a quarter of the result.
  shape.setDevicePixelRatio(1.0);
  QImage result(shape.size(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, which would show through around the shape.
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.drawImage(0, 0, shape);
  // SourceIn multiplies the fill by the alpha already there: a half covered edge pixel gets the
  // colour at half strength, an empty one stays empty.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(result.rect(), color);
  // The painter must let go of the image before it is converted.
  painter.end();
  QPixmap pixmap = QPixmap::fromImage(result);
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

QIcon templateIcon(Symbol symbol, const QPalette& palette, QPalette::ColorRole role, QSize size,
                   qreal devicePixelRatio) {
  QIcon result;
  QPixmap normal =
      tintedPixmap(symbol, size, palette.color(QPalette::Active, role), devicePixelRatio);
  // Hovered and selected buttons keep the normal colour; without these entries Qt could derive its
  // own variants.
  for (QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected})
    result.addPixmap(normal, mode);
  result.addPixmap(
      tintedPixmap(symbol, size, palette.color(QPalette::Disabled, role), devicePixelRatio),
      QIcon::Disabled);
  return result;
}

void setSymbol(QAbstractButton* button, Symbol symbol) {
  // Palette, role, icon size and ratio are read anew at each run, not captured once.
  followPalette(button, [button, symbol] {
    button->setIcon(templateIcon(symbol, button->palette(), button->foregroundRole(),
                                 button->iconSize(), button->devicePixelRatioF()));
  });
}

void setSymbol(QLabel* label, Symbol symbol, QSize size, Tone tone) {
  followPalette(label, [label, symbol, size, tone] {
    label->setPixmap(
        tintedPixmap(symbol, size, toneColor(label, tone), label->devicePixelRatioF()));
  });
}

QIcon applicationIcon() {
  // Untinted, as there is no widget here whose palette it could follow.
  return bundledIcon(Symbol::menuBarIcon);
}

}  // namespace kv::ui
