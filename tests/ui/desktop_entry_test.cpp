// The desktop entry passes desktop-file-validate, also as the autostart copy
// the README describes, and names the icon the program installs.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/FixtureProcess.h"
#include "fixtures/TempFolder.h"

namespace kv::test {
namespace {

// Checks the desktop entry with the external validator and by searching its text. KV_SOURCE_DIR is
// set when the tests are built, so they read the file in the source tree and not an installed one.
const std::filesystem::path entry =
    std::filesystem::path(KV_SOURCE_DIR) / "resources/org.kestrovane.Kestrovane.desktop";

TEST(DesktopEntry, ValidatesInPlaceAndAsAutostartCopy) {
  ToolResult result =
      runTool({"/usr/bin/desktop-file-validate", entry.string()}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // Empty output is required as well, so a remark that the tool prints without failing still
  // breaks the test.
  EXPECT_EQ(result.output, "");

  TempFolder home("kv-autostart");
  std::filesystem::path autostart = home.path() / ".config/autostart";
  std::filesystem::create_directories(autostart);
  std::filesystem::copy_file(entry, autostart / entry.filename());
  result = runTool({"/usr/bin/desktop-file-validate", (autostart / entry.filename()).string()},
                   {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(DesktopEntry, NamesTheProgramAndItsIcon) {
  std::string text = readFile(entry);
  // The line breaks on both sides make this match a whole line; an Exec line with arguments would
  // not pass.
  EXPECT_NE(text.find("\nExec=kestrovane\n"), std::string::npos);
  EXPECT_NE(text.find("\nIcon=org.kestrovane.Kestrovane\n"), std::string::npos);
  EXPECT_NE(text.find("\nCategories=Settings;HardwareSettings;Printing;\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(KV_SOURCE_DIR) /
                                      "resources/icons/MenuBarIcon.svg"));
}

}  // namespace
}  // namespace kv::test
