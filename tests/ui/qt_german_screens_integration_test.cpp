// Qt's own texts as a German user meets them, drawn by a real X server after
// the program's start (prepareApplication) and photographed into
// build/test-artifacts/ui: the context menus of the share sheet's name, the
// join sheet's code and the rename sheet's field, and the tray menu with its
// "Strg" shortcuts.
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <memory>

#include "ConfigurationHarness.h"
#include "XWidgetsApp.h"
#include "ui/InterfaceEntry.h"
#include "ui/JoinPrinterView.h"
#include "ui/MenuContent.h"
#include "ui/PrinterRenameView.h"
#include "ui/PrinterRow.h"
#include "ui/SharePrinterView.h"

namespace kv::test {
namespace {

// Opens the field's context menu where a right click at point would, and
// photographs it over the sheet and the window.
template <class Field>
void photographContextMenu(const std::string& name, QWidget& window, QWidget* sheet, Field* field,
                           QPoint point) {
  std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
  ASSERT_TRUE(menu);
  menu->popup(field->mapToGlobal(point));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
  QRect area = drawnArea(window, sheet).united(menu->frameGeometry().adjusted(-8, -8, 8, 8));
  photograph(name, area.intersected(QGuiApplication::primaryScreen()->geometry()));
  menu->close();
}

TEST(QtGermanScreens, TextFieldContextMenus) {
  ui::prepareApplication();
  ConfigurationHarness harness({.fileQueues = {"Buero"}, .tab = "server"});
  harness.listAll();
  auto& window = harness.open();
  window.move(40, 40);
  ui::PrinterRow* row = harness.list().rows().at(0);

  harness.view().presentShare(row->target().printer()[0]);
  ui::SharePrinterView* share = harness.view().shareSheet();
  ASSERT_TRUE(share);
  QLineEdit* name = share->nameField();
  name->setFocus();
  name->selectAll();
  photographContextMenu("context-menu-share-name.png", window, share, name,
                        QPoint(24, name->height() / 2));
  share->dismiss();
  harness.settle();

  harness.view().presentJoin();
  ui::JoinPrinterView* join = harness.view().joinSheet();
  ASSERT_TRUE(join);
  QPlainTextEdit* code = join->codeEditor();
  code->setFocus();
  code->setPlainText(QStringLiteral("KV1.eyJ2ZXJzaW9uIjox"));
  code->selectAll();
  photographContextMenu("context-menu-join-code.png", window, join, code, QPoint(40, 12));
  join->dismiss();
  harness.settle();

  harness.view().presentRename(row->target());
  ui::PrinterRenameView* rename = harness.view().renameSheet();
  ASSERT_TRUE(rename);
  photographContextMenu("context-menu-rename.png", window, rename, rename->field(),
                        QPoint(24, rename->field()->height() / 2));
  rename->dismiss();
  harness.settle();
}

TEST(QtGermanScreens, TrayMenu) {
  ui::prepareApplication();
  InterfaceHarness harness;
  ui::MenuContent content(*harness.model, {[] {}, [] {}, [] {}, [] {}});
  QMenu* menu = content.menu();
  menu->popup(QPoint(60, 60));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  QTest::qWait(300);
  photograph("tray-menu-german.png", menu->frameGeometry().adjusted(-8, -8, 8, 8));
  menu->close();
}

}  // namespace
}  // namespace kv::test
