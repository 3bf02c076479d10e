// A plain window over a model on the Qt main executor, for the offscreen
// tests of the sheets it presents, and the local printer they share.
//
//   test::SheetWindow sheets;
//   auto* share = sheets.opened(new ui::SharePrinterView(sheets.model(), test::office(),
//                                                        &sheets.window));
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "InterfaceHarness.h"
#include "printing/LocalPrinter.h"

namespace kv::test {

struct SheetWindow {
  SheetWindow() {
    window.resize(460, 300);
    window.show();
  }
  ApplicationModel& model() { return *harness.model; }
  // Opens the sheet and waits until it shows.
  template <class S>
  S* opened(S* sheet) {
    sheet->open();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
    return sheet;
  }

  InterfaceHarness harness;
  QWidget window;
};

inline LocalPrinter office() {
  LocalPrinter printer;
  printer.id = "Office";
  printer.name = "HP OfficeJet";
  return printer;
}

}  // namespace kv::test
