// The configuration window drawn by a real X server, photographed into
// build/test-artifacts/ui: both tabs empty and filled, the rename sheet with
// its error, the add sheet, the remove alert and the error alert.
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include "ConfigurationHarness.h"
#include "XWidgetsApp.h"
#include "app/ModelTestAccess.h"
#include "ui/AddLocalPrinterView.h"
#include "ui/PrinterRenameView.h"
#include "ui/PrinterRow.h"
#include "ui/RemovePrinterAlert.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// The window and whatever it presents, once drawn.
QRect shown(QWidget& window, QWidget* presented = nullptr) {
  ConfigurationHarness::runUntil([] { return false; }, 300ms);
  QRect area = window.frameGeometry();
  if (presented) area = area.united(presented->frameGeometry());
  return area.adjusted(-8, -8, 8, 8);
}

PrinterConnection peer(const std::string& id, const std::string& name) {
  PrinterConnection connection;
  connection.id = id;
  connection.name = name;
  connection.role = StationRole::peer;
  connection.localPort = 18640;
  return connection;
}

TEST(ConfigurationScreens, TabsEmptyAndFilled) {
  ConfigurationHarness harness;
  auto& window = harness.open();
  window.move(40, 40);
  photograph("configuration-client-empty.png", shown(window));
  harness.view().selectTab(true);
  photograph("configuration-server-empty.png", shown(window));

  harness.startCups({"Buero", "Labor"});
  harness.listAll();
  harness.app().setLocalPrinterNames({{"Buero", "Büro links"}});
  photograph("configuration-server-filled.png", shown(window));

  ApplicationModelTestAccess access(harness.app());
  double now = harness.app().clock().now();
  access.connections({peer("11111111-1111-4111-8111-111111111111", "Drucker im Atelier"),
                      peer("22222222-2222-4222-8222-222222222222", "Kanzlei Meyer")});
  access.lastSeen({{"11111111-1111-4111-8111-111111111111", now - 3}});
  access.installedQueues({{"11111111-1111-4111-8111-111111111111", "Kestrovane_1111"}});
  harness.view().selectTab(false);
  harness.app().changed.emit(ApplicationModel::Field::connections);
  photograph("configuration-client-filled.png", shown(window));
}

TEST(ConfigurationScreens, SheetsAndAlerts) {
  ConfigurationHarness harness({.fileQueues = {"Buero", "Labor"}, .tab = "server"});
  harness.refreshPrinters();
  harness.app().setHiddenPrinterIDs({"Labor"});
  auto& window = harness.open();
  window.move(40, 40);
  ui::PrinterRow* row = harness.list().rows().at(0);

  harness.view().presentRename(row->target());
  ui::PrinterRenameView* rename = harness.view().renameSheet();
  ASSERT_TRUE(rename);
  rename->field()->setText(QString(121, QLatin1Char('x')));
  QTest::keyClick(rename->field(), Qt::Key_Return);
  ASSERT_TRUE(ConfigurationHarness::runUntil([&] { return harness.app().error().has_value(); }));
  photograph("rename-sheet-error.png", shown(window, rename));
  rename->dismiss();
  harness.settle();
  ASSERT_TRUE(harness.view().errorAlert());
  photograph("error-alert.png", shown(window, harness.view().errorAlert()));
  harness.view().errorAlert()->close();
  harness.settle();

  harness.view().presentAdd();
  ASSERT_TRUE(harness.view().addSheet());
  photograph("add-sheet.png", shown(window, harness.view().addSheet()));
  harness.view().addSheet()->dismiss();
  harness.settle();

  harness.view().presentRemove(row->target());
  ASSERT_TRUE(harness.view().removeAlert());
  photograph("remove-alert.png", shown(window, harness.view().removeAlert()));
  harness.view().removeAlert()->close();
  harness.settle();
}

}  // namespace
}  // namespace kv::test
