// The queue installer against a private cupsd: the connection's loopback
// listener stands in for the remote printer by passing every IPP request on to
// a virtual printer (ippeveprinter), so the real generator builds the PPD from
// real attributes and a job sent with lp really reaches the listener.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <random>

#include "base/Crypto.h"
#include "base/Runtime.h"
#include "base/SettingsStore.h"
#include "base/Uuid.h"
#include "fixtures/CupsFixture.h"
#include "fixtures/ErrorText.h"
#include "fixtures/TempFolder.h"
#include "printing/LoopbackPrintListener.h"
#include "printing/PrinterBridge.h"
#include "printing/PrintingText.h"
#include "printing/SystemPrinterInstaller.h"
#include "records/IPPMessage.h"
#include "records/TransferError.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the listener saw.
struct Seen {
  // Guards both lists: passOn fills them while the listener serves requests, and the tests read
  // and clear them.
  std::mutex mutex;
  std::vector<std::uint16_t> operations;
  std::vector<std::string> documents;  // SHA-256 of each document
};

// Lives as long as the suite, because the listeners' handlers keep a plain pointer to it across
// tests.
struct Shared {
  test::CupsFixture* cups = nullptr;
  std::string printer;  // the virtual printer's queue
  Seen seen;
};

// Answers one request of the listener with the virtual printer's reply. The request is a parameter
// by value, so it is kept in the coroutine's frame and survives the suspension at the end.
asio::awaitable<Bytes> passOn(Shared* shared, IncomingPrintRequest request) {
  Bytes body = request.attributes;
  // Bytes 2 and 3 of an IPP message hold the operation, high byte first: 00 02 gives 0x0002,
  // Print-Job.
  std::uint16_t operation = std::uint16_t(body[2] << 8 | body[3]);
  if (request.document) {
    std::ifstream in(*request.document, std::ios::binary);
    std::string document((std::istreambuf_iterator<char>(in)), {});
    // IPP carries document data directly behind the attributes, so appending the file restores the
    // single body that the printer expects. The digest below covers the document alone.
    body.insert(body.end(), document.begin(), document.end());
    std::lock_guard lock(shared->seen.mutex);
    shared->seen.documents.push_back(hexDigest(asBytes(document)));
  }
  {
    std::lock_guard lock(shared->seen.mutex);
    shared->seen.operations.push_back(operation);
  }
  // The body moves into the callable, so everything needed from it, such as the operation, has to
  // be read before this point.
  auto post = [shared, body = std::move(body)] {
    try {
      return shared->cups->postToPrinter(shared->printer, body);
    } catch (...) {
      // A failed post becomes an IPP answer with status 0x0500, internal error, so the client gets
      // a reply instead of the exception leaving the handler.
      return IPPMessage::rejection(body, 0x0500);
    }
  };
  // postToPrinter returns only once it has the reply, so it goes through offload instead of being
  // called in the coroutine itself.
  co_return co_await offload(std::move(post));
}

// Notes the arguments of every run of a tool, one line each, then runs the
// real one.
std::string countingWrapper(const fs::path& folder, const std::string& name,
                            const std::string& tool) {
  auto path = folder / name;
  // "$*" joins the arguments into one log line, while "$@" hands them on one by one with their
  // spaces intact. With exec the tool takes the script's place, so the installer sees the tool's
  // own exit status. The temporary stream closes at the end of the statement, before the script
  // can be run.
  std::ofstream(path) << "#!/bin/sh\necho \"$*\" >> '" << (folder / (name + ".log")).string()
                      << "'\nexec " << tool << " \"$@\"\n";
  // A newly written file isn't executable, so the script needs the execute bit.
  fs::permissions(path, fs::perms::owner_all);
  return path.string();
}

// A tool that never ran has no log; the stream then fails to open and the list stays empty, which
// lets runs() report 0.
std::vector<std::string> runLines(const fs::path& folder, const std::string& name) {
  std::ifstream in(folder / (name + ".log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t runs(const fs::path& folder, const std::string& name) {
  auto lines = runLines(folder, name).size();
  return lines;
}

// One cupsd and one virtual printer serve the whole suite, while each test gets its own settings
// file, tool logs, listener and connection. The queue name follows from the connection's random
// id, so queues of different tests don't collide in the shared cupsd.
class InstallerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cups_ = new test::CupsFixture();
    cups_->start();
    // Has to come before the first test, because bridge calls such as KVCopyQueueURI take only a
    // queue name and no server.
    cups_->exportToProcess();
    shared_ = new Shared;
    shared_->cups = cups_;
    shared_->printer = cups_->addEverywhereQueue();
  }
  static void TearDownTestSuite() {
    // Every test has stopped its listener in TearDown by now, so no handler still uses this
    // pointer.
    delete shared_;
    delete cups_;
  }

  // The order matters: the wrappers must be in the options before the installer gets them, and the
  // listener must have its port before the connection can name it.
  void SetUp() override {
    settings_ = std::make_unique<SettingsStore>(folder_ / "settings.json");
    options_.lpadmin = countingWrapper(folder_.path(), "lpadmin", "/usr/sbin/lpadmin");
    options_.generator =
        countingWrapper(folder_.path(), "generator", "/usr/lib/cups/driver/driverless");
    installer_ = std::make_unique<SystemPrinterInstaller>(*settings_, options_);
    startListener();
    connection_.id = Uuid::random().upper();
    connection_.role = StationRole::peer;
    connection_.name = "Büro Laser";
    connection_.localPort = listener_->port();
  }
  // Waits until the listener has stopped, before the members are destroyed.
  void TearDown() override { runBlocking(listener_->stop()); }

  // A free port of the range the installer accepts, tried in random order.
  void startListener() {
    std::vector<std::uint16_t> ports;
    // The counter is an int, so the loop would end even if the last port were 65535, where a
    // 16-bit counter would wrap to 0.
    for (int p = SystemPrinterInstaller::firstPort; p <= SystemPrinterInstaller::lastPort; ++p)
      ports.push_back(std::uint16_t(p));
    std::shuffle(ports.begin(), ports.end(), std::mt19937(std::random_device{}()));
    auto* shared = shared_;
    // A port that can't be opened makes start() throw; the next round replaces the listener and
    // tries another port.
    for (auto port : ports) {
      listener_ = std::make_unique<LoopbackPrintListener>(
          port,
          [shared](IncomingPrintRequest request) { return passOn(shared, std::move(request)); });
      try {
        runBlocking(listener_->start());
        return;
      } catch (const std::system_error&) {
      }
    }
    // Reached only when every port failed. FAIL returns without a value, which is why this
    // function is void.
    FAIL() << "no free port";
  }

  // Takes the virtual printer's real attributes and overwrites just the three defaults, so that a
  // test can tell which choice ends up in the PPD. A default that the printer doesn't report is
  // not added.
  static PrinterAttributes hostAttributes(std::string sides, std::string media, std::string color) {
    PrinterAttributes attributes{IPPMessage::parse(cups_->printerAttributes(shared_->printer))};
    for (auto& part : attributes.message.parts) {
      std::string name = toString(part.name);
      if (name == "sides-default") part.value = toBytes(sides);
      if (name == "media-default") part.value = toBytes(media);
      if (name == "print-color-mode-default") part.value = toBytes(color);
    }
    return attributes;
  }

  // Reads the copy that cupsd stored, so it shows what was really installed, not just what was
  // generated.
  std::string installedPPD(const std::string& queue) {
    return test::readFile(cups_->root() + "/etc/ppd/" + queue + ".ppd");
  }

  std::string lpstat(const std::string& queue) {
    return cups_->runTool({"/usr/bin/lpstat", "-l", "-p", queue}).output;
  }

  // Static because GoogleTest builds a new fixture object for each test.
  static test::CupsFixture* cups_;
  static Shared* shared_;
  test::TempFolder folder_{"kv-installer"};
  // Members are destroyed in reverse order, so the installer goes before the settings store it was
  // built on, and the temporary folder goes last.
  std::unique_ptr<SettingsStore> settings_;
  SystemPrinterInstaller::Options options_;
  std::unique_ptr<SystemPrinterInstaller> installer_;
  std::unique_ptr<LoopbackPrintListener> listener_;
  PrinterConnection connection_;
};

test::CupsFixture* InstallerTest::cups_ = nullptr;
Shared* InstallerTest::shared_ = nullptr;

// The bridge's string is copied and then released with KVFreeString; a null answer becomes an
// empty optional.
std::optional<std::string> queueURI(const std::string& queue) {
  char* uri = KVCopyQueueURI(queue.c_str());
  if (!uri) return std::nullopt;
  std::string value(uri);
  KVFreeString(uri);
  return value;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(InstallerTest, InstallsRelabelsRebuildsRenamesAndRemoves) {
  auto queue = runBlocking(installer_->install(
      connection_, "config-1",
      hostAttributes("two-sided-long-edge", "na_letter_8.5x11in", "monochrome")));
  // The name uses the id in lower case with underscores for dashes, so a part such as "-4C1D-"
  // becomes "_4c1d_".
  std::string expected = "Kestrovane_" + Uuid::parse(connection_.id)->lower();
  std::replace(expected.begin(), expected.end(), '-', '_');
  EXPECT_EQ(queue, expected);
  EXPECT_EQ(queueURI(queue), SystemPrinterInstaller::deviceURI(connection_));
  auto ppd = installedPPD(queue);
  // The line breaks on both sides make this match a whole PPD line. The IPP defaults map to PPD
  // choices here: two-sided-long-edge to DuplexNoTumble, na_letter_8.5x11in to Letter and
  // monochrome to Gray.
  EXPECT_TRUE(contains(ppd, "\n*DefaultDuplex: DuplexNoTumble\n")) << ppd;
  EXPECT_TRUE(contains(ppd, "\n*DefaultPageSize: Letter\n"));
  EXPECT_TRUE(contains(ppd, "\n*DefaultPageRegion: Letter\n"));
  EXPECT_TRUE(contains(ppd, "\n*DefaultColorModel: Gray\n"));
  auto status = lpstat(queue);
  EXPECT_TRUE(contains(status, "Description: Büro Laser · Kestrovane\n")) << status;
  EXPECT_TRUE(contains(status, "Location: Kestrovane\n")) << status;
  EXPECT_EQ(settings_->string(SystemPrinterInstaller::configurationKey(connection_.id)),
            "driverless-v1:config-1");
  EXPECT_EQ(settings_->string(SystemPrinterInstaller::brandKey(connection_.id)), "Kestrovane");
  EXPECT_EQ(runs(folder_.path(), "generator"), 1u);
  EXPECT_EQ(runs(folder_.path(), "lpadmin"), 1u);

  // The same configuration again: nothing runs.
  EXPECT_EQ(runBlocking(installer_->install(connection_, "config-1", std::nullopt)), queue);
  EXPECT_EQ(runs(folder_.path(), "generator"), 1u);
  EXPECT_EQ(runs(folder_.path(), "lpadmin"), 1u);

  // Without the brand setting only the label is written again.
  settings_->remove(SystemPrinterInstaller::brandKey(connection_.id));
  // The name changes too, so the new description proves that the label really was written again.
  connection_.name = "Empfang";
  EXPECT_EQ(runBlocking(installer_->install(connection_, "config-1", std::nullopt)), queue);
  EXPECT_EQ(runs(folder_.path(), "generator"), 1u);
  EXPECT_EQ(runs(folder_.path(), "lpadmin"), 2u);
  EXPECT_TRUE(contains(lpstat(queue), "Description: Empfang · Kestrovane\n"));
  EXPECT_EQ(settings_->string(SystemPrinterInstaller::brandKey(connection_.id)), "Kestrovane");

  // Another configuration rebuilds the queue with new defaults.
  runBlocking(installer_->install(connection_, "config-2",
                                  hostAttributes("one-sided", "iso_a4_210x297mm", "color")));
  EXPECT_EQ(runs(folder_.path(), "generator"), 2u);
  auto lpadmin = runLines(folder_.path(), "lpadmin");
  // An assertion that ends the test, because the lines below index into the list.
  ASSERT_EQ(lpadmin.size(), 3u);
  // Created enabled; rebuilt without touching its state.
  EXPECT_TRUE(contains(lpadmin[0], " -p " + queue + " -E -v " +
                                       SystemPrinterInstaller::deviceURI(connection_) + " -P "));
  EXPECT_TRUE(contains(lpadmin[0],
                       " -L Kestrovane -o printer-is-shared=false -o "
                       "cupsIPPSupplies=true -o cupsSNMPSupplies=false"));
  EXPECT_TRUE(contains(lpadmin[2], " -p " + queue + " -v "));
  // This was the relabelling run. It has neither -v nor -P, so device and PPD stay as they were,
  // and the whole line can be compared.
  EXPECT_EQ(lpadmin[1], "-h " + cups_->socketPath() + " -p " + queue +
                            " -D Empfang · Kestrovane -L Kestrovane");
  EXPECT_EQ(runLines(folder_.path(), "generator")[1],
            "cat driverless:" + SystemPrinterInstaller::deviceURI(connection_));
  ppd = installedPPD(queue);
  EXPECT_TRUE(contains(ppd, "\n*DefaultDuplex: None\n"));
  EXPECT_TRUE(contains(ppd, "\n*DefaultPageSize: A4\n"));
  EXPECT_TRUE(contains(ppd, "\n*DefaultColorModel: RGB\n"));
  EXPECT_EQ(settings_->string(SystemPrinterInstaller::configurationKey(connection_.id)),
            "driverless-v1:config-2");
  EXPECT_EQ(queueURI(queue), SystemPrinterInstaller::deviceURI(connection_));

  // Rename relabels and leaves the settings alone.
  connection_.name = "Drucker im Flur";
  runBlocking(installer_->rename(connection_));
  EXPECT_TRUE(contains(lpstat(queue), "Description: Drucker im Flur · Kestrovane\n"));
  EXPECT_EQ(settings_->string(SystemPrinterInstaller::configurationKey(connection_.id)),
            "driverless-v1:config-2");

  // Remove deletes queue and settings; a second remove finds nothing to do.
  runBlocking(installer_->remove(connection_));
  EXPECT_EQ(queueURI(queue), std::nullopt);
  EXPECT_FALSE(settings_->contains(SystemPrinterInstaller::configurationKey(connection_.id)));
  EXPECT_FALSE(settings_->contains(SystemPrinterInstaller::brandKey(connection_.id)));
  // Counted after the first remove, so the check covers just the two calls below: on a missing
  // queue, both remove and rename return without an error and without running lpadmin.
  auto lpadminRuns = runs(folder_.path(), "lpadmin");
  runBlocking(installer_->remove(connection_));
  runBlocking(installer_->rename(connection_));
  EXPECT_EQ(runs(folder_.path(), "lpadmin"), lpadminRuns);
}

TEST_F(InstallerTest, LpPrintsThroughTheListener) {
  auto queue = runBlocking(installer_->install(
      connection_, "config-1", hostAttributes("one-sided", "na_letter_8.5x11in", "color")));
  // The virtual printer is shared by the suite, so the test waits for one file more than it
  // already has.
  auto before = cups_->printedFiles(shared_->printer).size();
  {
    // The record is shared as well; clearing it leaves only this job's document to be counted.
    std::lock_guard lock(shared_->seen.mutex);
    shared_->seen.documents.clear();
  }
  auto pdf = folder_ / "page.pdf";
  // A single empty page of 612 by 792 points, which is Letter at 72 points to the inch.
  std::ofstream(pdf) << "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                        "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                        "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj\n"
                        "trailer << /Root 1 0 R >>\n%%EOF\n";
  auto printed = cups_->runTool({"/usr/bin/lp", "-d", queue, pdf.string()});
  ASSERT_EQ(printed.exitCode, 0) << printed.output;
  // lp returns once the job is queued. The job then still has to pass through cupsd, the listener
  // and passOn to the virtual printer, hence the wait.
  ASSERT_TRUE(cups_->waitForPrintedFiles(shared_->printer, before + 1, 60s))
      << cups_->logTail(cups_->errorLogPath());
  std::lock_guard lock(shared_->seen.mutex);
  // passOn notes the document before it posts it, so the entry is there by the time the printer
  // has its file. Exactly one entry means the document was sent once.
  EXPECT_EQ(shared_->seen.documents.size(), 1u);
  runBlocking(installer_->remove(connection_));
}

TEST_F(InstallerTest, QueueOfAnotherPrinterIsLeftAsItIs) {
  // Occupies the very name the installer would pick, with a device that isn't the connection's.
  auto queue = SystemPrinterInstaller::queueName(connection_);
  cups_->lpadmin({"-p", queue, "-v", "ipp://127.0.0.1:9/ipp/print"});
  // The attributes are absent here too, yet the error is about the queue: its owner is checked
  // before anything is built.
  EXPECT_EQ(
      test::errorText([&] { runBlocking(installer_->install(connection_, "c", std::nullopt)); }),
      PrintingText::portTakenByOtherPrinter);
  EXPECT_EQ(test::errorText([&] { runBlocking(installer_->rename(connection_)); }),
            PrintingText::foreignQueue);
  EXPECT_EQ(test::errorText([&] { runBlocking(installer_->remove(connection_)); }),
            PrintingText::foreignQueue);
  EXPECT_EQ(queueURI(queue), "ipp://127.0.0.1:9/ipp/print");
  // The queue was created through the fixture's own lpadmin call, not through the counting
  // wrapper, so any run counted here would be the installer's.
  EXPECT_EQ(runs(folder_.path(), "generator") + runs(folder_.path(), "lpadmin"), 0u);
  EXPECT_FALSE(settings_->contains(SystemPrinterInstaller::configurationKey(connection_.id)));
  // The installer refuses to delete this queue, so the test does it through the fixture.
  cups_->lpadmin({"-x", queue});
}

// Install cuts a long name to 120 characters; the description reaches CUPS
// only through the display-name rule, so rename refuses a name that is longer.
TEST_F(InstallerTest, LongNamesAreCutOrRefused) {
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "Äpfelbäume";  // ten characters each
  // 130 characters in all. Each Ä and ä takes two bytes in UTF-8, so the 120 characters kept are
  // 144 bytes, and the test would notice a limit that counts bytes.
  connection_.name = twelve + "Äpfelbäume";
  auto queue = runBlocking(installer_->install(
      connection_, "c", hostAttributes("one-sided", "na_letter_8.5x11in", "color")));
  auto status = lpstat(queue);
  EXPECT_TRUE(contains(status, "Description: " + twelve + " · Kestrovane\n")) << status;
  EXPECT_EQ(test::errorText([&] { runBlocking(installer_->rename(connection_)); }),
            TransferText::invalidDisplayName);
  // Only 13 characters long, so it is the line break that gets this name refused.
  connection_.name = "Zeile\nUmbruch";
  EXPECT_EQ(test::errorText([&] { runBlocking(installer_->rename(connection_)); }),
            TransferText::invalidDisplayName);
  // Still the label from install, so neither refused rename changed the queue.
  EXPECT_TRUE(contains(lpstat(queue), "Description: " + twelve + " · Kestrovane\n"));
  runBlocking(installer_->remove(connection_));
}

// Generators that fail in different ways; nothing reaches lpadmin, no driver
// folder is left behind, no setting is written.
TEST_F(InstallerTest, GeneratorFailuresStopBeforeLpadmin) {
  // A folder of its own for temporary files, so that a driver folder left behind would be the only
  // thing in it.
  test::TempFolder tmp("kv-installer-tmp");
  test::ScopedEnvironment environment;
  environment.set("TMPDIR", tmp.path().string());
  auto script = [&](const std::string& name, const std::string& body) {
    auto path = folder_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  };
  auto attributes = hostAttributes("one-sided", "na_letter_8.5x11in", "color");
  // One way to fail, with the error text that install must report for it.
  struct Case {
    std::string generator;
    std::optional<PrinterAttributes> attributes;
    std::string failure;
  };
  // The last three scripts run the real generator, then add a line or drop one, and still end with
  // status 0. Only a check of the PPD's content can stop them: a command line for foomatic-rip, a
  // filter that doesn't belong there, or the missing PCFileName line.
  std::vector<Case> cases = {
      {script("fails", "exit 3"), attributes, PrintingText::toolFailed},
      {options_.generator, std::nullopt, PrintingText::attributesMissing},
      {script("injects",
              "/usr/lib/cups/driver/driverless \"$@\"\n"
              "echo '*FoomaticRIPCommandLine: \"touch /tmp/kv-owned\"'"),
       attributes, PrintingText::descriptionRefused},
      {script("filter",
              "/usr/lib/cups/driver/driverless \"$@\"\n"
              "echo '*cupsFilter2: \"application/pdf application/vnd.cups-raster 0 evil\"'"),
       attributes, PrintingText::descriptionRefused},
      {script("unmarked", "/usr/lib/cups/driver/driverless \"$@\" | grep -v PCFileName"),
       attributes, PrintingText::descriptionRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.generator);
    // Only the generator is replaced. lpadmin stays the counting wrapper, and its log runs on
    // through all cases, so the count must still be 0 after each one.
    auto options = options_;
    options.generator = c.generator;
    SystemPrinterInstaller installer(*settings_, options);
    EXPECT_EQ(
        test::errorText([&] { runBlocking(installer.install(connection_, "c", c.attributes)); }),
        c.failure);
    EXPECT_EQ(runs(folder_.path(), "lpadmin"), 0u);
    EXPECT_TRUE(test::namesIn(tmp.path()).empty());
    EXPECT_FALSE(settings_->contains(SystemPrinterInstaller::configurationKey(connection_.id)));
    EXPECT_EQ(queueURI(SystemPrinterInstaller::queueName(connection_)), std::nullopt);
  }
}

// lpadmin reported success but CUPS shows no such queue.
TEST_F(InstallerTest, QueueMissingAfterLpadminIsAFailure) {
  auto options = options_;
  // Exits with 0 whatever its arguments are, and creates no queue.
  options.lpadmin = "/bin/true";
  SystemPrinterInstaller installer(*settings_, options);
  EXPECT_EQ(test::errorText([&] {
              runBlocking(installer.install(
                  connection_, "c", hostAttributes("one-sided", "na_letter_8.5x11in", "color")));
            }),
            PrintingText::setupNotConfirmed);
  // The settings are written only once CUPS confirms the queue, so neither key may exist here.
  EXPECT_FALSE(settings_->contains(SystemPrinterInstaller::configurationKey(connection_.id)));
  EXPECT_FALSE(settings_->contains(SystemPrinterInstaller::brandKey(connection_.id)));
}

// A tool that ignores SIGTERM is killed after the grace period.
TEST_F(InstallerTest, WatchdogEndsAHangingTool) {
  auto path = folder_ / "hangs";
  // An ignored signal stays ignored in child processes, so the sleep doesn't react to SIGTERM
  // either.
  std::ofstream(path) << "#!/bin/sh\ntrap '' TERM\nsleep 60\n";
  fs::permissions(path, fs::perms::owner_all);
  auto options = options_;
  options.generator = path.string();
  // Both waits together come to 600 ms, far below the 10 seconds allowed at the end.
  options.watchdog = 300ms;
  options.killGrace = 300ms;
  SystemPrinterInstaller installer(*settings_, options);
  auto start = std::chrono::steady_clock::now();
  // The message is spelled out here, so a change to the wording shown to the user makes the test
  // fail.
  EXPECT_EQ(
      test::errorText([&] { runBlocking(installer.install(connection_, "c", std::nullopt)); }),
      "Linux konnte den Drucker nicht einrichten. Bitte prüfe, ob dieser Benutzer Drucker "
      "hinzufügen darf, und versuche es erneut.");
  // The script would sleep for 60 seconds, so returning within 10 means install didn't wait for it
  // to finish by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(runs(folder_.path(), "lpadmin"), 0u);
}

}  // namespace
}  // namespace kv
