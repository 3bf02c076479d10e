// The local printer list and the printer store against a private cupsd: an
// empty scheduler, natural order, snapshots, refreshes that overlap, and a
// scheduler that cannot be reached. The tests run in order on one scheduler;
// the last one stops it.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "fixtures/CupsFixture.h"
#include "printing/LocalPrinter.h"
#include "printing/PrinterBridge.h"
#include "printing/PrinterStore.h"
#include "records/IPPMessage.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Property = PrinterStore::Property;

const char* const unavailable = "Das lokale Drucksystem konnte nicht abgefragt werden.";

// The main thread of an application: an event loop the store belongs to.
class HomeLoop {
 public:
  HomeLoop() : guard_(context_.get_executor()), thread_([this] { context_.run(); }) {}
  ~HomeLoop() {
    guard_.reset();
    thread_.join();
  }
  asio::any_io_executor executor() { return context_.get_executor(); }
  // Runs fn on the loop and waits for it.
  template <class F>
  auto call(F fn) {
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(fn));
    auto result = task.get_future();
    asio::post(context_, [&task] { task(); });
    return result.get();
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

std::vector<std::string> names(const std::vector<LocalPrinter>& printers) {
  std::vector<std::string> out;
  for (const auto& printer : printers) out.push_back(printer.name);
  return out;
}

class PrinterStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cups = new test::CupsFixture();
    cups->start();
    cups->exportToProcess();
  }
  static void TearDownTestSuite() {
    delete cups;
    cups = nullptr;
  }

  static inline test::CupsFixture* cups = nullptr;
  static inline std::vector<std::string> queues;
};

TEST_F(PrinterStoreTest, AnEmptySchedulerListsNothing) {
  EXPECT_TRUE(LocalPrinter::read().empty());
  std::int32_t count = -1, failed = -1;
  EXPECT_EQ(KVCopyPrinters(&count, &failed), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(failed, 0);
}

TEST_F(PrinterStoreTest, QueuesComeInNaturalOrderOfTheirDescriptions) {
  for (const char* description : {"alpha", "Zeta", "Drucker 10", "Drucker 2"}) {
    auto queue = cups->addFileQueue();
    cups->lpadmin({"-p", queue, "-D", description});
    queues.push_back(queue);
  }
  // A queue described by nothing is listed under its name.
  auto plain = cups->addFileQueue("Plain");
  cups->lpadmin({"-p", plain, "-D", ""});
  cups->addFileQueue("Kestrovane_Peer");

  auto printers = LocalPrinter::read();
  EXPECT_EQ(names(printers), (std::vector<std::string>{"alpha", "Drucker 2", "Drucker 10",
                                                       "Kestrovane_Peer", "Plain", "Zeta"}));
  EXPECT_EQ(printers[0].id, queues[0]);
  for (const auto& printer : printers) {
    EXPECT_EQ(printer.state, 3) << printer.id;
    EXPECT_EQ(printer.accepting, 1) << printer.id;
  }
}

TEST_F(PrinterStoreTest, RefreshTakesTheListAndSnapshotsOfLocalQueues) {
  HomeLoop home;
  ManualClock clock(1000.0);
  PrinterStore store(home.executor(), clock.clock());
  std::vector<Property> heard;
  home.call([&] { return store.observe([&](Property p) { heard.push_back(p); }); });

  runBlocking(store.refresh());
  home.call([&] {
    EXPECT_EQ(store.printers(), LocalPrinter::read());
    EXPECT_EQ(store.printers().size(), 6u);
    // Every queue but the program's own has its attribute set.
    EXPECT_EQ(store.snapshots().size(), 5u);
    EXPECT_FALSE(store.snapshots().count("Kestrovane_Peer"));
    for (const auto& [queue, bytes] : store.snapshots()) {
      auto message = IPPMessage::parse(bytes);
      EXPECT_EQ(message.strings("printer-name"), std::vector<std::string>{queue});
    }
    EXPECT_EQ(store.refreshedAt(), 1000.0);
    EXPECT_EQ(store.statusRefreshedAt(), 1000.0);
    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_FALSE(store.isLoading());
  });
  EXPECT_EQ(heard, (std::vector<Property>{Property::isLoading, Property::printers,
                                          Property::snapshots, Property::refreshedAt,
                                          Property::statusRefreshedAt, Property::isLoading}));

  // A status refresh replaces the list only.
  heard.clear();
  clock.set(1002.0);
  ASSERT_EQ(cups->runTool({"/usr/sbin/cupsdisable", queues[1]}).exitCode, 0);
  auto snapshots = home.call([&] { return store.snapshots(); });
  runBlocking(store.refreshStatus());
  home.call([&] {
    auto zeta = store.printers().back();
    EXPECT_EQ(zeta.name, "Zeta");
    EXPECT_EQ(zeta.state, 5);
    EXPECT_EQ(store.snapshots(), snapshots);
    EXPECT_EQ(store.refreshedAt(), 1000.0);
    EXPECT_EQ(store.statusRefreshedAt(), 1002.0);
  });
  EXPECT_EQ(heard, (std::vector<Property>{Property::statusLoading, Property::printers,
                                          Property::statusRefreshedAt, Property::statusLoading}));
  ASSERT_EQ(cups->runTool({"/usr/sbin/cupsenable", queues[1]}).exitCode, 0);
}

TEST_F(PrinterStoreTest, ARefreshWhileOneRunsReturnsAtOnce) {
  HomeLoop home;
  PrinterStore store(home.executor());
  for (int kind = 0; kind < 2; ++kind) {
    auto start = [&] { return kind == 0 ? store.refresh() : store.refreshStatus(); };
    auto loading = [&] { return kind == 0 ? store.isLoading() : store.statusLoading(); };
    std::promise<void> first, second;
    bool loadingAtSecond = false;
    std::size_t printersAtSecond = 99;
    home.call([&] {
      asio::co_spawn(home.executor(), start(), [&](std::exception_ptr) { first.set_value(); });
      asio::co_spawn(home.executor(), start(), [&](std::exception_ptr) {
        loadingAtSecond = loading();
        printersAtSecond = store.printers().size();
        second.set_value();
      });
      return 0;
    });
    second.get_future().get();
    first.get_future().get();
    EXPECT_TRUE(loadingAtSecond) << kind;
    EXPECT_EQ(printersAtSecond, kind == 0 ? 0u : 6u) << kind;
    home.call([&] {
      EXPECT_FALSE(loading());
      EXPECT_EQ(store.printers().size(), 6u);
    });
  }
}

TEST_F(PrinterStoreTest, TheNextGoodRefreshClearsTheError) {
  HomeLoop home;
  // Workers of their own: libcups keeps one connection per thread, and a
  // worker that already talked to the scheduler would go on using it.
  Runtime workers;
  PrinterStore store(home.executor(), Clock(), workers);
  // The scheduler's socket out of reach for a while: no new connection gets through.
  std::string socket = cups->socketPath();
  std::filesystem::rename(socket, socket + ".away");
  runBlocking(store.refresh());
  std::filesystem::rename(socket + ".away", socket);
  EXPECT_EQ(home.call([&] { return store.error(); }), std::optional<std::string>(unavailable));
  runBlocking(store.refresh());
  home.call([&] {
    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_EQ(store.printers().size(), 6u);
  });
}

// Last: stops the scheduler.
TEST_F(PrinterStoreTest, AStoppedSchedulerCannotBeAsked) {
  HomeLoop home;
  ManualClock clock(2000.0);
  PrinterStore store(home.executor(), clock.clock());
  runBlocking(store.refresh());
  auto before = home.call([&] { return std::make_pair(store.printers(), store.snapshots()); });
  ASSERT_EQ(before.first.size(), 6u);

  cups->stop();
  try {
    LocalPrinter::read();
    ADD_FAILURE() << "read a list from a stopped scheduler";
  } catch (const PrinterError& error) {
    EXPECT_STREQ(error.what(), unavailable);
    EXPECT_EQ(error.kind(), PrinterError::Kind::unavailable);
  }
  std::int32_t count = -1, failed = -1;
  EXPECT_EQ(KVCopyPrinters(&count, &failed), nullptr);
  EXPECT_EQ(failed, 1);

  // A failed full refresh keeps what was shown and says why.
  clock.set(2010.0);
  runBlocking(store.refresh());
  home.call([&] {
    EXPECT_EQ(store.error(), std::optional<std::string>(unavailable));
    EXPECT_EQ(store.printers(), before.first);
    EXPECT_EQ(store.snapshots(), before.second);
    EXPECT_EQ(store.refreshedAt(), 2000.0);
    EXPECT_EQ(store.statusRefreshedAt(), 2000.0);
    EXPECT_FALSE(store.isLoading());
  });
  // A failed status refresh withdraws only the status time.
  runBlocking(store.refreshStatus());
  home.call([&] {
    EXPECT_EQ(store.statusRefreshedAt(), std::nullopt);
    EXPECT_EQ(store.printers(), before.first);
    EXPECT_EQ(store.refreshedAt(), 2000.0);
    EXPECT_FALSE(store.statusLoading());
  });

  // Without an answer the bridge reports the library's last error.
  char* status = KVCreateProbeQueue("Kestrovane_Probe", "ipp://127.0.0.1:1/ipp/print");
  ASSERT_NE(status, nullptr);
  EXPECT_STRNE(status, "successful-ok");
  KVFreeBytes(status);
  KVJobStatus job = KVCopyJobStatus("Plain", 1);
  EXPECT_EQ(job.jobState, 0);
  EXPECT_GE(job.ippStatus, 0x0400);
  EXPECT_STREQ(job.jobStateReasons, "");
  EXPECT_STREQ(job.printerStateReasons, "");
  KVFreeJobStatus(&job);
  EXPECT_EQ(KVCreatePrintJobWithSettings("Plain", "t", 1, "", "", "", nullptr, 0), -1);
  EXPECT_EQ(KVFindPrintJob("Plain", "t"), 0);
  EXPECT_EQ(KVCopyQueueURI("Plain"), nullptr);
  std::int32_t length = -1;
  EXPECT_EQ(KVCopyPrinterCapabilities("Plain", &length), nullptr);
  EXPECT_EQ(length, 0);
}

}  // namespace
}  // namespace kv
