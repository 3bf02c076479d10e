#include "ui/Icons.h"

#include <QPainter>
#include <QString>
#include <stdexcept>

namespace kv::ui {

const std::vector<SymbolEntry>& symbolTable() {
  static const std::vector<SymbolEntry> table = {
      {Symbol::plus, "plus", "list-add", ":/icons/plus.svg"},
      {Symbol::plusCircle, "plus.circle", "list-add", ":/icons/plus.circle.svg"},
      {Symbol::minusCircle, "minus.circle", "list-remove", ":/icons/minus.circle.svg"},
      {Symbol::pencil, "pencil", "document-edit", ":/icons/pencil.svg"},
      {Symbol::clock, "clock", "document-open-recent", ":/icons/clock.svg"},
      {Symbol::gearshape, "gearshape", "preferences-system", ":/icons/gearshape.svg"},
      {Symbol::lockShield, "lock.shield", "security-high", ":/icons/lock.shield.svg"},
      {Symbol::linkCircleFill, "link.circle.fill", "insert-link", ":/icons/link.circle.fill.svg"},
      {Symbol::printerFill, "printer.fill", "printer", ":/icons/printer.fill.svg"},
      {Symbol::exclamationmarkCircle, "exclamationmark.circle", "dialog-warning",
       ":/icons/exclamationmark.circle.svg"},
      {Symbol::checkmarkCircle, "checkmark.circle", "emblem-ok", ":/icons/checkmark.circle.svg"},
      {Symbol::xmarkCircle, "xmark.circle", "process-stop", ":/icons/xmark.circle.svg"},
      {Symbol::infoCircle, "info.circle", "dialog-information", ":/icons/info.circle.svg"},
      {Symbol::questionmarkCircle, "questionmark.circle", "dialog-question",
       ":/icons/questionmark.circle.svg"},
      {Symbol::arrowDownLeft, "arrow.down.left", "go-down", ":/icons/arrow.down.left.svg"},
      {Symbol::arrowUpRight, "arrow.up.right", "go-up", ":/icons/arrow.up.right.svg"},
      {Symbol::openMenu, "open-menu", "open-menu", ":/icons/open-menu.svg"},
      {Symbol::menuBarIcon, "MenuBarIcon", "", ":/icons/MenuBarIcon.svg"},
  };
  return table;
}

const SymbolEntry& symbolEntry(Symbol symbol) {
  for (const SymbolEntry& entry : symbolTable()) {
    if (entry.symbol == symbol) return entry;
  }
  throw std::logic_error("symbol missing from the icon table");
}

namespace {

QString toQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QIcon bundledIcon(Symbol symbol) {
  return QIcon(toQString(symbolEntry(symbol).resourcePath));
}

QIcon icon(Symbol symbol) {
  const SymbolEntry& entry = symbolEntry(symbol);
  if (entry.themeName.empty()) return bundledIcon(symbol);
  return QIcon::fromTheme(toQString(entry.themeName), bundledIcon(symbol));
}

QPixmap tintedPixmap(Symbol symbol, QSize size, const QColor& color, qreal devicePixelRatio) {
  // Composite in device pixels; the ratio is set on the result only.
  QImage shape = bundledIcon(symbol).pixmap(size, devicePixelRatio).toImage();
  qreal ratio = shape.devicePixelRatio();
  shape.setDevicePixelRatio(1.0);
  QImage result(shape.size(), QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.drawImage(0, 0, shape);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(result.rect(), color);
  painter.end();
  QPixmap pixmap = QPixmap::fromImage(result);
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

QIcon applicationIcon() {
  return bundledIcon(Symbol::menuBarIcon);
}

}  // namespace kv::ui
