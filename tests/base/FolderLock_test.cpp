// A run's hold on its folder against a later run's clean-up: what a clean-up
// may claim (ended, old enough, this user's, no link) and that a hold and a
// claim keep each other out.
#include "base/FolderLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include "base/FileDescriptor.h"
#include "fixtures/TempFolder.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FolderLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_.reset(::open(temp_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(parent_);
  }
  // A folder whose last change lies long back.
  fs::path oldFolder(const std::string& name) {
    fs::create_directory(temp_ / name);
    test::setAge(temp_ / name, 600);
    return temp_ / name;
  }
  bool claimable(const std::string& name) {
    return FolderLock::claimAbandoned(parent_.get(), name, 60s).has_value();
  }

  test::TempFolder temp_{"kv-folder-lock"};
  FileDescriptor parent_;
};

TEST_F(FolderLockTest, AHeldFolderIsNeverClaimedAndAnEndedRunsIsOnceOldEnough) {
  auto run = oldFolder("run");
  std::optional<FolderLock> held = FolderLock::hold(run);
  EXPECT_FALSE(claimable("run"));
  held.reset();  // the run has ended
  EXPECT_TRUE(claimable("run"));

  fs::create_directory(temp_ / "young");  // made just now: its run may lock it any moment
  EXPECT_FALSE(claimable("young"));
  EXPECT_FALSE(claimable("missing"));

  // A link in place of a folder is never followed.
  auto elsewhere = oldFolder("elsewhere");
  fs::create_directory_symlink(elsewhere, temp_ / "link");
  test::setAge(temp_ / "link", 600);
  EXPECT_FALSE(claimable("link"));

  // Another user's folder (only root can make one here).
  if (::geteuid() == 0) {
    auto foreign = oldFolder("foreign");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    test::setAge(foreign, 600);
    EXPECT_FALSE(claimable("foreign"));
  }
}

TEST_F(FolderLockTest, AClaimAndAHoldKeepEachOtherOut) {
  auto run = oldFolder("run");
  auto claim = FolderLock::claimAbandoned(parent_.get(), "run", 60s);
  ASSERT_TRUE(claim);
  EXPECT_FALSE(claimable("run")) << "one clean-up at a time";

  // A run that takes the folder up again waits until the clean-up is done.
  auto holding = std::async(std::launch::async, [run] { return FolderLock::hold(run); });
  EXPECT_EQ(holding.wait_for(300ms), std::future_status::timeout);
  claim.reset();
  ASSERT_EQ(holding.wait_for(10s), std::future_status::ready);
  auto held = holding.get();
  EXPECT_GE(held.descriptor(), 0);
  EXPECT_FALSE(claimable("run"));

  EXPECT_THROW(FolderLock::hold(temp_ / "missing"), std::system_error);
}

}  // namespace
}  // namespace kv
