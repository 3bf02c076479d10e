// The local printer list over a private cupsd: the program's own queues left
// out, the one-time seeding after the first full refresh, later queues offered
// until added, hidden printers, names and the printing light.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/ModelTestSupport.h"
#include "fixtures/CupsFixture.h"

namespace kv::test {
namespace {

using Ids = std::set<std::string>;

std::vector<std::string> ids(const std::vector<LocalPrinter>& printers) {
  std::vector<std::string> result;
  for (const auto& printer : printers) result.push_back(printer.id);
  return result;
}

class PrinterList : public ::testing::TestWithParam<MainKind> {
 protected:
  static void SetUpTestSuite() {
    cups = new CupsFixture();
    cups->start();
    cups->exportToProcess();
    for (const char* queue : {"Alpha", "Beta", "Kestrovane_x", "kestrovane_y"})
      cups->addFileQueue(queue);
  }
  static void TearDownTestSuite() {
    delete cups;
    cups = nullptr;
  }
  static CupsFixture* cups;
};
CupsFixture* PrinterList::cups = nullptr;

TEST_P(PrinterList, SeedingAddingAndHiding) {
  ModelHarness harness(GetParam());
  harness.writeSettings(R"({"hiddenPrinterIDs":["Beta"]})");
  auto& model = harness.make();
  auto fileBefore = readFile(harness.settingsFile);

  // Never refreshed: nothing to seed, everything not hidden would be shown.
  model.seedPrinterList();
  EXPECT_EQ(model.listedPrinterIDs(), std::nullopt);
  EXPECT_EQ(readFile(harness.settingsFile), fileBefore);

  harness.driver->await(model.printers().refresh());
  ASSERT_TRUE(model.printers().refreshedAt());
  // Own queues are in the store but in none of the lists; the case counts.
  EXPECT_EQ(ids(model.localPrinters()),
            (std::vector<std::string>{"Alpha", "Beta", "kestrovane_y"}));
  EXPECT_EQ(ids(model.listedLocalPrinters()), (std::vector<std::string>{"Alpha", "kestrovane_y"}));
  EXPECT_EQ(ids(model.availableLocalPrinters()), (std::vector<std::string>{"Beta"}));

  // Seeding lists every local printer present now, the hidden one included.
  model.seedPrinterList();
  EXPECT_EQ(model.listedPrinterIDs(), (Ids{"Alpha", "Beta", "kestrovane_y"}));
  auto json = nlohmann::json::parse(readFile(harness.settingsFile));
  EXPECT_EQ(json["listedPrinterIDs"].size(), 3u);
  EXPECT_EQ(ids(model.listedLocalPrinters()), (std::vector<std::string>{"Alpha", "kestrovane_y"}));
  EXPECT_EQ(ids(model.availableLocalPrinters()), (std::vector<std::string>{"Beta"}));

  // A queue added later is offered, not listed, also after another seeding.
  cups->addFileQueue("Gamma");
  harness.driver->await(model.printers().refresh());
  model.seedPrinterList();
  EXPECT_EQ(ids(model.availableLocalPrinters()), (std::vector<std::string>{"Beta", "Gamma"}));
  LocalPrinter gamma = model.availableLocalPrinters()[1];
  model.addLocalPrinter(gamma);
  EXPECT_EQ(ids(model.listedLocalPrinters()),
            (std::vector<std::string>{"Alpha", "Gamma", "kestrovane_y"}));

  // Adding a hidden printer shows it and stores both sets.
  LocalPrinter beta = model.availableLocalPrinters()[0];
  model.addLocalPrinter(beta);
  EXPECT_TRUE(model.availableLocalPrinters().empty());
  EXPECT_EQ(model.hiddenPrinterIDs(), Ids{});
  json = nlohmann::json::parse(readFile(harness.settingsFile));
  EXPECT_EQ(json["hiddenPrinterIDs"], nlohmann::json::array());
  EXPECT_EQ(json["listedPrinterIDs"].size(), 4u);

  // The user's name for a printer, else its own.
  EXPECT_EQ(model.localName(beta), "Beta");
  model.setLocalPrinterNames({{"Beta", "Büro"}});
  EXPECT_EQ(model.localName(beta), "Büro");

  // Emptying the hidden set (the settings window) makes nothing listed by itself.
  model.setHiddenPrinterIDs({"Alpha"});
  EXPECT_EQ(ids(model.availableLocalPrinters()), (std::vector<std::string>{"Alpha"}));
  model.setHiddenPrinterIDs({});
  EXPECT_TRUE(model.availableLocalPrinters().empty());
  cups->lpadmin({"-x", "Gamma"});
}

TEST_P(PrinterList, AddingBeforeAnyFullRefreshListsAllPlusTheGivenOne) {
  ModelHarness harness(GetParam());
  auto& model = harness.make();
  // A status refresh fills the store's list but is no full refresh.
  harness.driver->await(model.printers().refreshStatus());
  ASSERT_FALSE(model.printers().refreshedAt());
  ASSERT_EQ(model.localPrinters().size(), 3u);
  LocalPrinter elsewhere;
  elsewhere.id = "Elsewhere";
  model.addLocalPrinter(elsewhere);
  EXPECT_EQ(model.listedPrinterIDs(), (Ids{"Alpha", "Beta", "Elsewhere", "kestrovane_y"}));
  // Seeding after that changes nothing.
  harness.driver->await(model.printers().refresh());
  model.seedPrinterList();
  EXPECT_EQ(model.listedPrinterIDs(), (Ids{"Alpha", "Beta", "Elsewhere", "kestrovane_y"}));
}

TEST_P(PrinterList, LocalPrintingNeedsAFreshStatus) {
  ManualClock clock(Clock::systemNow());
  ModelHarness harness(GetParam(), clock.clock());
  auto& model = harness.make();
  harness.driver->await(model.printers().refreshStatus());
  auto printers = model.localPrinters();
  ASSERT_FALSE(printers.empty());
  LocalPrinter printer = printers[0];
  printer.state = 4;
  EXPECT_TRUE(model.localPrinting(printer));
  clock.advance(15);
  EXPECT_TRUE(model.localPrinting(printer));
  clock.advance(0.5);
  EXPECT_FALSE(model.localPrinting(printer));
  printer.state = 3;
  clock.advance(-15.5);
  EXPECT_FALSE(model.localPrinting(printer));
}

INSTANTIATE_TEST_SUITE_P(Main, PrinterList,
                         ::testing::Values(MainKind::ioContext, MainKind::pumped),
                         [](const auto& info) { return mainKindName(info.param); });

}  // namespace
}  // namespace kv::test
