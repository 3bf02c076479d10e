/*
 * Writes real files into a temporary folder and checks what is left on disk: content, permission
 * bits and the set of names. Two hooks in the options reach into the middle of a write:
 * beforeRename gets the path of the temporary file while the target still has its old state, and
 * syncFolder takes the place of the folder flush, which comes once the new content is in place. A
 * failure in the first must therefore leave the old target, a failure in the second leaves the new
 * one.
 */
#include "base/DurableWrite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "fixtures/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// The umask belongs to the whole process, so the destructor must put the old one back or later
// tests would create files under the wrong mask. umask() returns the previous mask, which is where
// old gets its value.
struct Umask {
  explicit Umask(mode_t mask) : old(::umask(mask)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

}  // namespace

TEST(DurableWrite, CreatesPrivateFoldersAndFile) {
  kv::test::TempFolder temp;
  for (mode_t mask : {mode_t(022), mode_t(0), mode_t(077)}) {
    Umask umask(mask);
    auto base = temp / ("mask" + std::to_string(mask));
    auto target = base / "a" / "b" / "job.json";
    kv::durableWrite(kv::asBytes("first"), target);
    EXPECT_EQ(kv::test::readFile(target), "first");
    // Mask 0 is the telling round: it removes nothing, so a mode of 0600 or 0700 must have been
    // asked for outright. Under 077 a plain 0666 would come out as 0600 by itself.
    EXPECT_EQ(kv::test::fileMode(target), 0600u);
    EXPECT_EQ(kv::test::fileMode(base), 0700u);
    EXPECT_EQ(kv::test::fileMode(base / "a"), 0700u);
    EXPECT_EQ(kv::test::fileMode(base / "a" / "b"), 0700u);
  }
}

TEST(DurableWrite, ReplacesContentAndKeepsExistingFolderModes) {
  kv::test::TempFolder temp;
  auto folder = temp / "shared";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  auto target = folder / "capability.json";
  { std::ofstream(target) << "old content that is longer"; }
  ::chmod(target.c_str(), 0644);

  // The new text is shorter than the old, so writing over the file in place without cutting it
  // would leave a tail. The 0644 of the old file is not carried over either.
  kv::durableWrite(kv::asBytes("new"), target);
  EXPECT_EQ(kv::test::readFile(target), "new");
  EXPECT_EQ(kv::test::fileMode(target), 0600u);
  EXPECT_EQ(kv::test::fileMode(folder), 0755u);
  kv::durableWrite(kv::asBytes(""), target);
  EXPECT_EQ(kv::test::readFile(target), "");
  EXPECT_EQ(kv::test::namesIn(folder), std::set<std::string>{"capability.json"});

  // 3 MiB and 17 bytes is 3145745, an odd size that no power-of-two buffer divides evenly, so a
  // lost partial chunk at the end would show.
  std::string large(3 * 1024 * 1024 + 17, 'x');
  kv::durableWrite(kv::asBytes(large), target);
  EXPECT_EQ(kv::test::readFile(target), large);
}

TEST(DurableWrite, TemporaryFileIsNeverReadableByOthers) {
  kv::test::TempFolder temp;
  Umask umask(0);  // the widest umask a caller could have
  auto folder = temp / "payloads";
  fs::create_directory(folder);

  // Watch every file that appears in the folder and look at its mode at once.
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  std::mutex mutex;
  std::vector<std::pair<std::string, unsigned>> seen;
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    alignas(inotify_event) char buffer[4096];
    while (!stop) {
      ssize_t n = ::read(watch, buffer, sizeof buffer);
      // The descriptor does not block: an empty queue gives -1 and the loop looks at stop again. A
      // blocking read could keep the join below waiting for good.
      if (n <= 0) {
        std::this_thread::yield();
        continue;
      }
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        struct stat info {};
        // The name may already be gone through the rename; fstatat then fails and the event is
        // skipped. The sleep in beforeRename makes this unlikely for the temporary file.
        if (event->len && ::fstatat(folderFd, event->name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
          std::lock_guard lock(mutex);
          seen.emplace_back(event->name, info.st_mode & 07777);
        }
        // Events vary in length: a 16-byte header and a padded name of len bytes. With len 16 the
        // next event starts 32 bytes on.
        p += sizeof(inotify_event) + event->len;
      }
    }
  });

  auto target = folder / "block-0";
  unsigned modeBeforeRename = 0;
  fs::path temporary;
  kv::DurableWriteOptions options;
  options.beforeRename = [&](const fs::path& path) {
    temporary = path;
    modeBeforeRename = kv::test::fileMode(path);
    // Give the watcher time to see the temporary file under its own name.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  kv::durableWrite(kv::asBytes("sealed block"), target, options);
  stop = true;
  watcher.join();
  ::close(folderFd);
  ::close(watch);

  EXPECT_EQ(modeBeforeRename, 0600u);
  EXPECT_EQ(temporary.parent_path(), folder);
  EXPECT_NE(temporary.filename(), target.filename());
  // Without any event the loop below would pass having checked nothing.
  ASSERT_FALSE(seen.empty());
  bool sawTemporary = false;
  for (const auto& [name, mode] : seen) {
    // 077 keeps the bits of group and others: 0600 leaves 0, while 0644 would leave 044.
    EXPECT_EQ(mode & 077, 0u) << name << " was created with mode " << std::oct << mode;
    sawTemporary |= name == temporary.filename();
  }
  EXPECT_TRUE(sawTemporary);
}

TEST(DurableWrite, FailureBeforeTheRenameKeepsTheOldTarget) {
  kv::test::TempFolder temp;
  auto target = temp / "jobs" / "job.json";
  kv::durableWrite(kv::asBytes("old"), target);

  kv::DurableWriteOptions options;
  options.beforeRename = [](const fs::path&) { throw std::runtime_error("power gone"); };
  EXPECT_THROW(kv::durableWrite(kv::asBytes("new"), target, options), std::runtime_error);
  EXPECT_EQ(kv::test::readFile(target), "old");
  EXPECT_EQ(kv::test::namesIn(temp / "jobs"), std::set<std::string>{"job.json"});

  // Also when there was no target yet: nothing is left at all.
  auto fresh = temp / "jobs" / "other.json";
  EXPECT_THROW(kv::durableWrite(kv::asBytes("new"), fresh, options), std::runtime_error);
  EXPECT_EQ(kv::test::namesIn(temp / "jobs"), std::set<std::string>{"job.json"});
}

TEST(DurableWrite, FolderFlushErrors) {
  kv::test::TempFolder temp;
  auto target = temp / "probe.json";
  kv::DurableWriteOptions options;

  // File systems that cannot flush a folder answer EINVAL: the write counts.
  options.syncFolder = [](int) {
    errno = EINVAL;
    return -1;
  };
  EXPECT_NO_THROW(kv::durableWrite(kv::asBytes("one"), target, options));
  EXPECT_EQ(kv::test::readFile(target), "one");

  // Any other flush failure is EIO; the content is already in place.
  options.syncFolder = [](int) {
    errno = ENOSPC;
    return -1;
  };
  try {
    kv::durableWrite(kv::asBytes("two"), target, options);
    ADD_FAILURE() << "the flush failure was not reported";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EIO);
  }
  // Unlike a failure in beforeRename, this error does not mean that the old content still stands.
  EXPECT_EQ(kv::test::readFile(target), "two");
}

TEST(DurableWrite, FileSystemErrorsPassThrough) {
  kv::test::TempFolder temp;
  { std::ofstream(temp / "plain") << "x"; }
  try {
    kv::durableWrite(kv::asBytes("data"), temp / "plain" / "inside" / "file");
    ADD_FAILURE() << "wrote below a regular file";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOTDIR);
  }
  // A target that is a folder cannot be replaced by a file.
  fs::create_directory(temp / "folder");
  try {
    kv::durableWrite(kv::asBytes("data"), temp / "folder");
    ADD_FAILURE() << "replaced a folder";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EISDIR);
  }
  // The second target lies directly in this folder, so a temporary file left by its failed write
  // would show up here.
  EXPECT_EQ(kv::test::namesIn(temp.path()), (std::set<std::string>{"folder", "plain"}));
}

TEST(DurableWrite, ConcurrentWritersLeaveOneCompleteVersion) {
  kv::test::TempFolder temp;
  auto target = temp / "state.json";
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      std::string text(100000, static_cast<char>('a' + w));
      for (int i = 0; i < 10; ++i) kv::durableWrite(kv::asBytes(text), target);
    });
  }
  for (auto& t : writers) t.join();
  auto content = kv::test::readFile(target);
  ASSERT_EQ(content.size(), 100000u);
  // Each writer uses one letter throughout, so a byte that differs from the first means that two
  // versions were mixed: "aab" would give index 2 instead of npos.
  EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos);
  EXPECT_EQ(kv::test::namesIn(temp.path()), std::set<std::string>{"state.json"});
}

TEST(DurableWrite, NewFileNeverReplacesAndExactlyOneWriterWins) {
  kv::test::TempFolder temp;
  auto target = temp / "sub" / "marker";
  EXPECT_TRUE(kv::durableWriteNew(kv::asBytes("first"), target));
  EXPECT_EQ(kv::test::readFile(target), "first");
  EXPECT_EQ(kv::test::fileMode(target), 0600u);
  EXPECT_EQ(kv::test::fileMode(temp / "sub"), 0700u);
  EXPECT_FALSE(kv::durableWriteNew(kv::asBytes("second"), target));
  EXPECT_EQ(kv::test::readFile(target), "first");
  EXPECT_EQ(kv::test::namesIn(temp / "sub"), std::set<std::string>{"marker"});

  auto contested = temp / "contested";
  // Eight threads race for one missing name: one call returns true, the other seven must return
  // false and leave the winner's bytes alone.
  std::atomic<int> wins = 0;
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      if (kv::durableWriteNew(kv::asBytes(std::string(1000, char('a' + w))), contested)) ++wins;
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(wins, 1);
  auto content = kv::test::readFile(contested);
  ASSERT_EQ(content.size(), 1000u);
  EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos);
}
