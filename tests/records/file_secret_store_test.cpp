/*
 * Runs the file-backed secret store on a real file in a temporary home and checks what callers are
 * told as well as what ends up on disk. Most tests change the file through one store instance,
 * then look at it from outside: through a second instance, file modes, inode numbers or raw
 * content. The file is the only state the instances share, so whatever a second instance sees must
 * have been written out. The last test goes through the factory instead and checks that its choice
 * falls on the same file.
 */
#include "records/FileSecretStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "VaultTestSupport.h"
#include "records/SecretServiceStore.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::fileMode;
using test::namesIn;
using test::readFile;

constexpr const char* service = "org.kestrovane.Kestrovane.connections.v1";

class FileSecretStoreTest : public ::testing::Test {
 protected:
  // Members are built in this order, and each needs the one before: the path comes from home, and
  // the store opens that path.
  test::VaultHome home;
  fs::path file = home.vaultFile();
  FileSecretStore store{file};
};

TEST_F(FileSecretStoreTest, AddCopyUpdateAndNotFound) {
  EXPECT_EQ(store.copy(service, "stations").status, SecretStatus::itemNotFound);
  EXPECT_EQ(store.update(service, "stations", toBytes("[]")), SecretStatus::itemNotFound);
  EXPECT_FALSE(fs::exists(file)) << "a lookup or failed update creates nothing";

  EXPECT_EQ(store.add(service, "stations", toBytes("[1]")), SecretStatus::success);
  // A refused add must leave the stored value alone; changing it is the job of update.
  EXPECT_EQ(store.add(service, "stations", toBytes("[2]")), SecretStatus::duplicateItem);
  EXPECT_EQ(store.add(service, "relay-enrollment", toBytes("{}")), SecretStatus::success);
  EXPECT_EQ(store.update(service, "stations", toBytes("[3]")), SecretStatus::success);

  // Another instance (another process) sees the same items; services are apart.
  FileSecretStore other(file);
  auto lookup = other.copy(service, "stations");
  EXPECT_EQ(lookup.status, SecretStatus::success);
  EXPECT_EQ(lookup.data, toBytes("[3]"));
  EXPECT_EQ(other.copy(service, "relay-enrollment").data, toBytes("{}"));
  // The same account name under another service is a different item.
  EXPECT_EQ(other.copy("another.service", "stations").status, SecretStatus::itemNotFound);
}

TEST_F(FileSecretStoreTest, PrivateModesOfFileAndFolder) {
  ASSERT_EQ(store.add(service, "device-signing-v2", toBytes("\"secret-json\"")),
            SecretStatus::success);
  EXPECT_EQ(fileMode(file), 0600u);
  EXPECT_EQ(fileMode(file.parent_path()), 0700u);

  // A folder someone widened is made private again with the next write.
  ::chmod(file.parent_path().c_str(), 0755);
  ASSERT_EQ(store.update(service, "device-signing-v2", toBytes("\"x\"")), SecretStatus::success);
  EXPECT_EQ(fileMode(file.parent_path()), 0700u);
}

TEST_F(FileSecretStoreTest, ChangesReplaceTheFileAtomically) {
  ASSERT_EQ(store.add(service, "stations", toBytes("old")), SecretStatus::success);
  // A second name of the old file: an in-place write would change it too.
  fs::path before = home.path() / "before.json";
  // The hard link also keeps the old inode in use, so the system can't give its number to the new
  // file and the inode comparison below stays meaningful.
  fs::create_hard_link(file, before);
  std::string oldContent = readFile(before);
  struct stat oldInfo {};
  ASSERT_EQ(::stat(file.c_str(), &oldInfo), 0);

  ASSERT_EQ(store.update(service, "stations", toBytes("new")), SecretStatus::success);
  struct stat newInfo {};
  ASSERT_EQ(::stat(file.c_str(), &newInfo), 0);
  EXPECT_NE(newInfo.st_ino, oldInfo.st_ino);
  EXPECT_EQ(readFile(before), oldContent);
  EXPECT_EQ(fileMode(file), 0600u);
  // The lock file stays next to the secrets after a write; any further name would be a leftover.
  EXPECT_EQ(namesIn(file.parent_path()),
            (std::set<std::string>{"secrets.json", "secrets.json.lock"}))
      << "no temporary file is left behind";
}

TEST_F(FileSecretStoreTest, AnUnreadableFileIsReportedAndNeverOverwritten) {
  fs::create_directories(file.parent_path());
  // One input per level of the expected shape: no JSON at all, JSON that isn't an object, an item
  // that isn't a string, a service that isn't an object. The last two sit under service "s", yet a
  // lookup in another service must fail too, so the whole file is checked.
  for (std::string content : {"not json", "[]", R"({"s":{"a":1}})", R"({"s":"a"})"}) {
    { std::ofstream(file, std::ios::trunc) << content; }
    EXPECT_EQ(store.copy(service, "stations").status, SecretStatus::decodeError) << content;
    EXPECT_EQ(store.update(service, "stations", toBytes("x")), SecretStatus::decodeError);
    EXPECT_EQ(store.add(service, "stations", toBytes("x")), SecretStatus::decodeError);
    EXPECT_EQ(readFile(file), content);
  }
  {
    // The two literals join into one well-formed object under the tested service, so the lookup
    // reaches the item and fails only at the '*' in its base64.
    std::ofstream(file, std::ios::trunc) << R"({"org.kestrovane.Kestrovane.connections.v1":)"
                                         << R"({"stations":"not*base64"}})";
  }
  EXPECT_EQ(store.copy(service, "stations").status, SecretStatus::decodeError);

  // A link in place of the file is not followed.
  fs::remove(file);
  fs::path elsewhere = home.path() / "elsewhere.json";
  std::ofstream(elsewhere) << "{}";
  fs::create_symlink(elsewhere, file);
  EXPECT_EQ(store.copy(service, "stations").status, SecretStatus::ioError);
  // Only a refusal is required here, not a particular status; the target's unchanged content is
  // the real check.
  EXPECT_NE(store.add(service, "stations", toBytes("x")), SecretStatus::success);
  EXPECT_EQ(readFile(elsewhere), "{}");
}

TEST_F(FileSecretStoreTest, WritersOfSeveralStoresLoseNoItem) {
  // Separate instances share only the file and its lock, as processes do.
  constexpr int writers = 8, itemsEach = 10;
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w)
    threads.emplace_back([this, w] {
      FileSecretStore own(file);
      // Keys run from "0-0" to "7-9", 80 in all. If two writers read the same old content and each
      // replaced the file, the later one would drop the other's item, so reading and replacing
      // must happen under one lock.
      for (int i = 0; i < itemsEach; ++i)
        EXPECT_EQ(own.add(service, std::to_string(w) + "-" + std::to_string(i), Bytes{1}),
                  SecretStatus::success);
    });
  // Join first: the threads use the fixture's path, and the count below is only valid once each
  // add has finished.
  for (auto& thread : threads) thread.join();
  for (int w = 0; w < writers; ++w)
    for (int i = 0; i < itemsEach; ++i)
      EXPECT_EQ(store.copy(service, std::to_string(w) + "-" + std::to_string(i)).status,
                SecretStatus::success);
}

TEST(SecretStoreChoice, WithoutASessionBusTheFileIsUsed) {
  test::VaultHome home;  // no bus address, an empty runtime folder
  // Checked first because the rest only means something when no secret service can be reached.
  EXPECT_FALSE(SecretServiceStore::available());
  auto store = SecretStore::standard();
  EXPECT_EQ(store->add(service, "stations", toBytes("[]")), SecretStatus::success);
  EXPECT_EQ(FileSecretStore(home.vaultFile()).copy(service, "stations").data, toBytes("[]"));
  // The choice of backend is itself written to disk, as one line of text.
  EXPECT_EQ(test::readFile(home.path() / "data/Kestrovane/vault-backend"), "file\n");
}

}  // namespace
}  // namespace kv
