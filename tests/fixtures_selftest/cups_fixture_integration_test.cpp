// The shared CUPS fixture: a private cupsd, virtual printers behind everywhere
// queues and file queues, printing through them, several fixtures at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fixtures/CupsFixture.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string testPage = "/usr/share/cups/data/default-testpage.pdf";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CupsFixture, PrintsThroughAnEverywhereQueueAndAFileQueue) {
  CupsFixture cups;
  cups.start();
  std::string root = cups.root();
  auto virtualQueue = cups.addEverywhereQueue();
  auto fileQueue = cups.addFileQueue();

  // cupsd's spool belongs to lp's group and the file output folder to lp.
  struct stat st {};
  ASSERT_EQ(stat((root + "/output").c_str(), &st), 0);
  EXPECT_NE(st.st_uid, 0u);

  auto listed = cups.runTool({"/usr/bin/lpstat", "-v"});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_NE(listed.output.find(cups.printerURI(virtualQueue)), std::string::npos) << listed.output;

  auto printed = cups.runTool({"/usr/bin/lp", "-d", virtualQueue, testPage});
  ASSERT_EQ(printed.exitCode, 0) << printed.output;
  ASSERT_TRUE(cups.waitForPrintedFiles(virtualQueue, 1, 60s)) << cups.logTail(cups.errorLogPath());
  auto files = cups.printedFiles(virtualQueue);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(waitUntil(
      [&] {
        return readFile(files[0]).ends_with("%%EOF\n") ||
               readFile(files[0]).find("%%EOF") != std::string::npos;
      },
      10s));

  auto filed = cups.runTool({"/usr/bin/lp", "-d", fileQueue, testPage});
  ASSERT_EQ(filed.exitCode, 0) << filed.output;
  EXPECT_TRUE(
      waitUntil([&] { return readFile(cups.fileQueueOutput(fileQueue)).starts_with("%PDF"); }, 60s))
      << cups.logTail(cups.errorLogPath());

  cups.stop();
  EXPECT_FALSE(fs::exists(root));
}

TEST(CupsFixture, FixturesRunSideBySide) {
  CupsFixture first, second;
  std::thread other([&] { second.start(); });
  first.start();
  other.join();
  EXPECT_NE(first.socketPath(), second.socketPath());
  auto a = first.addEverywhereQueue("shared_name");
  auto b = second.addEverywhereQueue("shared_name");
  EXPECT_NE(first.printerPort(a), second.printerPort(b));
  // Each scheduler knows only its own queue.
  auto listed = first.runTool({"/usr/bin/lpstat", "-v"});
  EXPECT_NE(listed.output.find(first.printerURI(a)), std::string::npos);
  EXPECT_EQ(listed.output.find(second.printerURI(b)), std::string::npos);
  first.stop();
  // The second fixture's printer still answers after the first one stopped
  // (the shared D-Bus and avahi stay while it needs them).
  EXPECT_FALSE(second.printerAttributes(b).empty());
  second.addEverywhereQueue();
}

TEST(CupsFixture, EnvironmentPointsIntoTheFixture) {
  CupsFixture cups;
  cups.start();
  auto vars = cups.environmentVariables();
  EXPECT_EQ(vars["CUPS_SERVER"], cups.socketPath());
  for (auto name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
    EXPECT_TRUE(vars[name].starts_with(cups.root())) << name;
    EXPECT_TRUE(fs::is_directory(vars[name])) << name;
  }
  // lpstat with only HOME (no CUPS_SERVER) finds the scheduler through client.conf.
  auto result = kv::test::runTool({"/usr/bin/lpstat", "-r"},
                                  {"HOME=" + cups.home(), "PATH=/usr/bin:/bin", "LANG=C"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("is running"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace kv::test
