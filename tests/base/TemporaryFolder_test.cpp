/*
 * Checks that temporary folders are made under TMPDIR with distinct names and mode 0700, that
 * leaving their scope deletes them with their content, and how an unusable TMPDIR is treated.
 */
#include "base/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fixtures/TempFolder.h"

namespace kv {
namespace {

TEST(TemporaryFolder, PrivateFreshAndRemovedWithItsContent) {
  test::TempFolder tmp("kv-tmpdir");
  test::ScopedEnvironment environment;
  environment.set("TMPDIR", tmp.path().string());
  std::filesystem::path kept;
  {
    TemporaryFolder first("Kestrovane-driver-");
    TemporaryFolder second("Kestrovane-driver-");
    // Copied out because first no longer exists when the path is checked after the block.
    kept = first.path();
    EXPECT_EQ(first.path().parent_path(), tmp.path());
    EXPECT_TRUE(first.path().filename().string().starts_with("Kestrovane-driver-"));
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(test::fileMode(first.path()), 0700u);
    std::filesystem::create_directory(first.path() / "inner");
    std::ofstream(first.path() / "inner" / "file") << "data";
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_TRUE(test::namesIn(tmp.path()).empty());

  // An absolute TMPDIR that does not exist makes the constructor throw, while a relative one is
  // passed over for /tmp.
  environment.set("TMPDIR", (tmp.path() / "missing").string());
  EXPECT_THROW(TemporaryFolder("x-"), std::system_error);
  environment.set("TMPDIR", "relative");
  EXPECT_EQ(TemporaryFolder::base(), "/tmp");
}

}  // namespace
}  // namespace kv
