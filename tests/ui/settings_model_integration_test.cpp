// The settings window over a started model: "Verbindung prüfen" against a real
// relay (disabled while the check runs; the connected line with the relay up
// and after it stopped), and the hidden printers section that a removal of a
// local printer of a private cupsd brings and its button takes away.
#include <QLabel>
#include <QPushButton>

#include "InterfaceHarness.h"
#include "QtTestApp.h"
#include "fixtures/CupsFixture.h"
#include "fixtures/RelayProcess.h"
#include "records/ConnectionVault.h"
#include "records/VaultTestSupport.h"
#include "ui/FormSection.h"
#include "ui/SettingsWindow.h"

namespace kv::ui {
namespace {

using namespace std::chrono_literals;
using test::InterfaceHarness;

const QString connected = QStringLiteral("Kestrovane ist verbunden.");
const QString waiting = QStringLiteral("Kestrovane wartet auf eine Verbindung.");

TEST(SettingsWithModel, CheckRelaysAgainstARealRelay) {
  test::RelayProcess relay;
  InterfaceHarness harness({{"print1", relay.baseUrl()}});
  SettingsWindow window(*harness.model, {});
  window.show();
  AppSettingsView& view = *window.view();
  QPushButton* check = view.checkRelaysButton();
  EXPECT_EQ(view.statusLine()->text(), waiting) << "before any check";

  // The button's state whenever the model says a check runs.
  std::vector<bool> enabledWhileChecking;
  // (After the window's own slot: it refreshes on the same notice.)
  auto watch = harness.model->changed.connect([&](ApplicationModel::Field field) {
    if (field == ApplicationModel::Field::relays && harness.model->relays()[0].checking)
      enabledWhileChecking.push_back(check->isEnabled());
  });
  auto checkOnce = [&] {
    enabledWhileChecking.clear();
    ASSERT_TRUE(check->isEnabled());
    QTest::mouseClick(check, Qt::LeftButton);
    ASSERT_TRUE(InterfaceHarness::runUntil(
        [&] { return !enabledWhileChecking.empty() && !harness.model->relays()[0].checking; }));
    EXPECT_EQ(enabledWhileChecking, std::vector<bool>{false});
    EXPECT_TRUE(check->isEnabled());
  };
  checkOnce();
  EXPECT_EQ(harness.model->relays()[0].reachable, true);
  EXPECT_EQ(view.statusLine()->text(), connected);

  relay.stop();
  checkOnce();
  EXPECT_EQ(harness.model->relays()[0].reachable, false);
  EXPECT_EQ(view.statusLine()->text(), waiting);
}

TEST(SettingsWithModel, RemovingALocalPrinterBringsTheHiddenPrintersSection) {
  test::CupsFixture cups;
  cups.start();
  cups.exportToProcess();
  cups.addFileQueue("Office");
  auto store = std::make_shared<test::MemorySecretStore>();
  ConnectionVault::useStore(store);
  {
    InterfaceHarness harness;
    harness.await(harness.model->start());
    ASSERT_TRUE(harness.model->hasEngine()) << harness.model->error().value_or("");
    SettingsWindow window(*harness.model, {});
    window.show();
    AppSettingsView& view = *window.view();
    EXPECT_FALSE(view.hiddenSection()->isVisible());

    auto listed = harness.model->listedLocalPrinters();
    ASSERT_EQ(listed.size(), 1u);
    harness.await(harness.model->removePrinter(PrinterListTarget::local(listed[0])));
    EXPECT_EQ(harness.model->hiddenPrinterIDs(), std::set<std::string>{"Office"});
    EXPECT_TRUE(view.hiddenSection()->isVisible());

    QTest::mouseClick(view.showHiddenButton(), Qt::LeftButton);
    EXPECT_FALSE(view.hiddenSection()->isVisible());
    EXPECT_TRUE(harness.model->hiddenPrinterIDs().empty());
    EXPECT_EQ(harness.settings->stringArray("hiddenPrinterIDs"), std::vector<std::string>{});
  }
  ConnectionVault::useStore(nullptr);
}

}  // namespace
}  // namespace kv::ui
