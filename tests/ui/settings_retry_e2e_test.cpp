// The installation retry of the settings window (see SettingsTwoComputers.h
// for the two computers; the peer is here): the installation of its queue
// fails while its cupsd is stopped, the failure shows in orange with
// "Druckereinrichtung wiederholen"; with cupsd back, a double click on it
// installs the queue once.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "QtTestApp.h"
#include "SettingsTwoComputers.h"
#include "ui/Appearance.h"
#include "ui/ConnectionSettingsRow.h"
#include "ui/SettingsWindow.h"

namespace kv::test {
namespace {

class InstallationRetry : public TwoComputers {};

bool queueExists(const CupsFixture& cups, const std::string& queue) {
  return cups.runTool({"/usr/bin/lpstat", "-p", queue}).exitCode == 0;
}

TEST_F(InstallationRetry, FailedInstallationRetriedOnceByADoubleClick) {
  auto host = otherComputer();
  auto codeFile = host->path() / "code.txt";
  auto shared = host->run({stationToolPath(), "share", "--queue", "Office", "--name", "Büro",
                           "--code-file", codeFile.string()});
  ASSERT_EQ(shared.exitStatus, 0) << shared.output << shared.errors;
  FixtureProcess station = host->startStation("host");

  auto harness = startedModel();
  ApplicationModel& model = *harness->model;
  ui::SettingsWindow window(model, {});
  window.show();

  // This computer's scheduler is down while the queue is installed.
  here->stopScheduler();
  bool joined = false;
  model.launch(model.join(readFile(codeFile)),
               std::function<void(bool)>([&](bool ok) { joined = ok; }));
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return joined; }, 60s))
      << model.error().value_or("");
  const std::string id = model.connections().at(0).id;
  ASSERT_TRUE(
      InterfaceHarness::runUntil([&] { return model.installationErrors().count(id); }, 60s));
  ui::ConnectionSettingsRow* row = window.view()->row(id);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->installationError()->isVisible());
  EXPECT_EQ(row->installationError()->text().toStdString(), model.installationErrors().at(id));
  EXPECT_EQ(row->installationError()->palette().color(QPalette::WindowText), ui::warningColor());
  ASSERT_TRUE(row->retryButton()->isVisible());
  // Not tried again by itself.
  InterfaceHarness::runUntil([] { return false; }, 1s);
  EXPECT_TRUE(model.installedQueues().empty());

  here->restartScheduler();
  std::size_t before = count(here->accessLog(), "CUPS-Add-Modify-Printer");
  int clicks = 0;
  QObject::connect(row->retryButton(), &QPushButton::clicked, [&] { ++clicks; });
  // A double click: two clicks at once, before either task has run.
  QTest::mouseClick(row->retryButton(), Qt::LeftButton);
  QTest::mouseClick(row->retryButton(), Qt::LeftButton);
  EXPECT_EQ(clicks, 2);
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return model.installedQueues().count(id); }, 60s))
      << here->accessLog();
  EXPECT_FALSE(row->installationError()->isVisible());
  EXPECT_FALSE(row->retryButton()->isVisible());
  std::string queue = model.installedQueues().at(id);
  EXPECT_TRUE(queueExists(*here, queue));
  // One installation: its requests once, none from the second click or later passes.
  std::size_t installed = count(here->accessLog(), "CUPS-Add-Modify-Printer") - before;
  EXPECT_GT(installed, 0u);
  InterfaceHarness::runUntil([] { return false; }, 2s);
  EXPECT_EQ(count(here->accessLog(), "CUPS-Add-Modify-Printer") - before, installed);
}

TEST(InstallationRetryOutside, RunInsideANetworkNamespace) {
  KV_RUN_TWO_COMPUTERS("InstallationRetry.*");
}

}  // namespace
}  // namespace kv::test
