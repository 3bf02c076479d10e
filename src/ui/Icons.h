// The icon table: every symbol the interface shows, by the symbol name the
// design uses ("clock", "minus.circle" …). Each maps to a freedesktop icon name
// taken from the desktop's theme, with a bundled SVG as fallback, so every
// icon exists without a desktop (where only hicolor is installed).
// "MenuBarIcon" is our own artwork: the tray icon, the application icon and,
// tinted, the printer glyph.
//
//   button->setIcon(ui::icon(ui::Symbol::gearshape));
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <string_view>
#include <vector>

namespace kv::ui {

enum class Symbol {
  plus,
  plusCircle,
  minusCircle,
  pencil,
  clock,
  gearshape,
  lockShield,
  linkCircleFill,
  printerFill,
  exclamationmarkCircle,
  checkmarkCircle,
  xmarkCircle,
  infoCircle,
  questionmarkCircle,
  arrowDownLeft,
  arrowUpRight,
  openMenu,
  menuBarIcon,
};

struct SymbolEntry {
  Symbol symbol;
  std::string_view designName;    // the design's name ("minus.circle")
  std::string_view themeName;     // freedesktop name; empty: bundled only
  std::string_view resourcePath;  // the bundled SVG
};

// The whole table, one entry per Symbol.
const std::vector<SymbolEntry>& symbolTable();
const SymbolEntry& symbolEntry(Symbol symbol);

// The theme's icon when the theme has one, else the bundled SVG.
QIcon icon(Symbol symbol);
// Only the bundled SVG (also when the theme has the name).
QIcon bundledIcon(Symbol symbol);

// The icon's shape filled with one colour, at size logical pixels and the
// given device pixel ratio (template images: the glyph in "AccentColor").
QPixmap tintedPixmap(Symbol symbol, QSize size, const QColor& color, qreal devicePixelRatio);

// The application and tray icon ("MenuBarIcon").
QIcon applicationIcon();

}  // namespace kv::ui
