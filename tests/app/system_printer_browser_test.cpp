// Opening the system's printer tool: the tool's order, its arguments, the
// error text with the start's status, and a reaped child.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/ModelTestSupport.h"

namespace kv::test {
namespace {

// A stand-in tool that writes its arguments into marker and ends. The marker
// comes into being whole (renamed into place): a test that sees it may read it.
void writeTool(const std::filesystem::path& path, const std::filesystem::path& marker) {
  std::ofstream(path) << "#!/bin/sh\necho \"$0 $*\" > '" << marker.string() << ".tmp' && mv '"
                      << marker.string() << ".tmp' '" << marker.string() << "'\n";
  ::chmod(path.c_str(), 0755);
}

bool waitFor(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Children of this process that have ended but were not reaped.
int zombies() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    auto stat = readFile(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && state == 'Z' &&
        parent == ::getpid())
      ++count;
  }
  return count;
}

TEST(SystemPrinterBrowser, NoToolGivesTheTextWithTheStatus) {
  TempFolder empty("kv-browser");
  ModelHarness harness(MainKind::ioContext);
  harness.options.printerBrowser.searchPath = empty.path().string() + ":relative:";
  auto& model = harness.make();
  int activations = 0;
  model.setActivationHook([&] { ++activations; });
  model.openSystemPrinterBrowser();
  EXPECT_EQ(model.error(), "Druckerbrowser des Systems konnte nicht geöffnet werden (2).");
  EXPECT_EQ(activations, 1);
}

TEST(SystemPrinterBrowser, TheConfigurationToolComesFirst) {
  TempFolder bin("kv-browser");
  writeTool(bin / "system-config-printer", bin / "config-ran");
  writeTool(bin / "xdg-open", bin / "open-ran");
  ModelHarness harness(MainKind::pumped);
  harness.options.printerBrowser.searchPath = "/nonexistent:" + bin.path().string();
  auto& model = harness.make();
  model.setError("earlier");
  model.openSystemPrinterBrowser();
  EXPECT_EQ(model.error(), "earlier");
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(bin / "config-ran"); }));
  EXPECT_EQ(readFile(bin / "config-ran"), (bin / "system-config-printer").string() + " \n");
  EXPECT_FALSE(std::filesystem::exists(bin / "open-ran"));
  EXPECT_TRUE(waitFor([] { return zombies() == 0; }));
}

TEST(SystemPrinterBrowser, ElseTheCupsPageInTheBrowser) {
  TempFolder bin("kv-browser");
  writeTool(bin / "xdg-open", bin / "open-ran");
  // Not executable: not a tool.
  std::ofstream(bin / "system-config-printer") << "#!/bin/sh\n";
  SystemPrinterBrowser browser({.searchPath = bin.path().string()});
  EXPECT_EQ(browser.open(), 0);
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(bin / "open-ran"); }));
  EXPECT_EQ(readFile(bin / "open-ran"),
            (bin / "xdg-open").string() + " http://localhost:631/admin\n");
  EXPECT_TRUE(waitFor([] { return zombies() == 0; }));
}

TEST(SystemPrinterBrowser, AToolThatCannotStartGivesItsErrorNumber) {
  TempFolder bin("kv-browser");
  // Executable but no program: the start fails with ENOEXEC.
  std::ofstream(bin / "xdg-open") << "\x7f"
                                     "ELF garbage";
  ::chmod((bin / "xdg-open").c_str(), 0755);
  SystemPrinterBrowser browser({.searchPath = bin.path().string()});
  EXPECT_EQ(browser.open(), ENOEXEC);
}

}  // namespace
}  // namespace kv::test
