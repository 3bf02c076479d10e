// A dark desktop's palette, as a dark theme sets it, for the interface's
// tests of colours and screenshots.
//
//   window.setPalette(kv::test::darkPalette());
#pragma once

#include <QPalette>

namespace kv::test {

// Sets the window, text, button and shading roles to fixed greys and returns the palette by value,
// so the caller decides which widget gets it. Roles not named here, such as Highlight and Link,
// receive no dark colour.
inline QPalette darkPalette() {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
  dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  dark.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
  dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
  dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::ToolTipBase, QColor(0x3c, 0x3c, 0x3c));
  dark.setColor(QPalette::ToolTipText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
  dark.setColor(QPalette::Mid, QColor(0x44, 0x44, 0x44));
  dark.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
  dark.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x10));
  // The two-argument setColor above writes all colour groups, Disabled included, so this dimming
  // has to come after it or be overwritten.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    dark.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
  return dark;
}

}  // namespace kv::test
