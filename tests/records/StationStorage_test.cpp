#include "records/StationStorage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>

#include "base/FolderLock.h"
#include "base/Uuid.h"
#include "fixtures/TempFolder.h"

namespace fs = std::filesystem;

TEST(StationStorage, RootIsInTheXdgDataFolderAndNotCreated) {
  kv::test::TempFolder temp;
  kv::test::ScopedEnvironment env;
  env.set("XDG_DATA_HOME", (temp / "data").string());
  auto root = kv::StationStorage::root();
  EXPECT_EQ(root, temp / "data" / "Kestrovane");
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(kv::test::fileMode(temp / "data"), 0700u);  // the data folder is made when missing

  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("HOME", (temp / "home").string());
  root = kv::StationStorage::root();
  EXPECT_EQ(root, temp / "home" / ".local" / "share" / "Kestrovane");
  EXPECT_FALSE(fs::exists(root));

  // The first durable write below the root makes it, private.
  kv::durableWrite(kv::asBytes("{}"), root / kv::StationStorage::jobsFolder / "job.json");
  EXPECT_EQ(kv::test::fileMode(root), 0700u);
  EXPECT_EQ(kv::test::fileMode(root / "jobs"), 0700u);
  EXPECT_EQ(kv::test::fileMode(root / "jobs" / "job.json"), 0600u);
}

TEST(StationStorage, IsolatedPairingRootsAreNewPrivateFolders) {
  kv::test::TempFolder temp;
  kv::test::ScopedEnvironment env;
  env.set("TMPDIR", temp.path().string());
  auto first = kv::StationStorage::isolatedPairingRoot();
  auto second = kv::StationStorage::isolatedPairingRoot();
  EXPECT_NE(first, second);
  for (const auto& folder : {first, second}) {
    EXPECT_EQ(folder.parent_path(), temp.path());
    EXPECT_TRUE(std::regex_match(
        folder.filename().string(),
        std::regex("Kestrovane-Pairing-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                   "[0-9A-F]{12}")))
        << folder;
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(kv::test::fileMode(folder), 0700u);
  }
  env.set("TMPDIR", (temp / "missing").string());
  EXPECT_THROW(kv::StationStorage::isolatedPairingRoot(), std::system_error);
}

TEST(StationStorage, DiscardAbandonedPairingRootsTakesOnlyWhatEndedRunsLeft) {
  kv::test::TempFolder temp;
  kv::test::ScopedEnvironment env;
  env.set("TMPDIR", temp.path().string());
  auto ended = kv::StationStorage::isolatedPairingRoot();
  fs::create_directories(ended / "jobs");
  std::ofstream(ended / "jobs" / "job.json") << "{}";
  auto running = kv::StationStorage::isolatedPairingRoot();
  auto held = kv::FolderLock::hold(running);
  auto young = kv::StationStorage::isolatedPairingRoot();
  auto otherName = temp / "Kestrovane-Pairing-not-a-uuid";
  auto otherProgram = temp / "Other";
  fs::create_directories(otherName);
  fs::create_directories(otherProgram);
  // A link with the name of a root: removed neither it nor what it points at.
  auto outside = temp / "outside";
  fs::create_directories(outside / "inner");
  auto link = temp / ("Kestrovane-Pairing-" + kv::Uuid::random().upper());
  fs::create_directory_symlink(outside, link);
  for (const auto& folder : {ended, running, otherName, otherProgram, outside, link})
    kv::test::setAge(folder, 600);

  kv::StationStorage::discardAbandonedPairingRoots();
  EXPECT_FALSE(fs::exists(ended));
  for (const auto& kept : {running, young, otherName, otherProgram, outside / "inner"})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(link));

  env.set("TMPDIR", (temp / "missing").string());
  EXPECT_NO_THROW(kv::StationStorage::discardAbandonedPairingRoots());
}

TEST(StationStorage, DiscardInterruptedInputRemovesSpoolAndTmpOnly) {
  kv::test::TempFolder temp;
  auto root = temp / "root";
  EXPECT_NO_THROW(kv::StationStorage::discardInterruptedInput(root));  // no root at all
  fs::create_directories(root);
  EXPECT_NO_THROW(kv::StationStorage::discardInterruptedInput(root));  // no spool folder

  auto spool = root / "incoming";
  fs::create_directories(spool / "folder.spool" / "inner");
  for (auto name : {"a.spool", "b.tmp", ".hidden.tmp", "c.SPOOL", "d.spool.bak", "e", "f.Tmp",
                    "g.spools", "h.json"})
    std::ofstream(spool / name) << "x";
  kv::StationStorage::discardInterruptedInput(root);
  EXPECT_EQ(kv::test::namesIn(spool),
            (std::set<std::string>{"c.SPOOL", "d.spool.bak", "e", "f.Tmp", "g.spools", "h.json"}));
}

TEST(StationStorage, DiscardInterruptedInputNeverFollowsLinks) {
  kv::test::TempFolder temp;
  auto outside = temp / "outside";
  fs::create_directories(outside / "kept.spool");
  for (auto name : {"a.spool", "b.tmp", "kept.spool/c.tmp"}) std::ofstream(outside / name) << "x";
  const std::set<std::string> everything = {"a.spool", "b.tmp", "kept.spool"};

  // A link in place of the spool folder: nothing behind it is touched.
  auto root = temp / "root";
  fs::create_directories(root);
  fs::create_directory_symlink(outside, root / "incoming");
  kv::StationStorage::discardInterruptedInput(root);
  EXPECT_EQ(kv::test::namesIn(outside), everything);
  EXPECT_TRUE(fs::is_symlink(root / "incoming"));

  // Links inside it that match are removed themselves, their targets stay.
  auto other = temp / "other";
  fs::create_directories(other / "incoming" / "folder.spool");
  fs::create_directory_symlink(outside, other / "incoming" / "link.spool");
  fs::create_symlink(outside / "a.spool", other / "incoming" / "file.tmp");
  fs::create_directory_symlink(outside, other / "incoming" / "folder.spool" / "inner");
  kv::StationStorage::discardInterruptedInput(other);
  EXPECT_EQ(kv::test::namesIn(other / "incoming"), std::set<std::string>{});
  EXPECT_EQ(kv::test::namesIn(outside), everything);
  EXPECT_EQ(kv::test::namesIn(outside / "kept.spool"), std::set<std::string>{"c.tmp"});
}
