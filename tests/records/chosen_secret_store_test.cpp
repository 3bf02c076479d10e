// The standard secret store keeps to the back-end that took the first
// successful write, across processes (here: across store objects sharing one
// marker file), with in-memory back-ends whose availability the test sets.
#include "records/ChosenSecretStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "VaultTestSupport.h"
#include "fixtures/TempFolder.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::MemorySecretStore;

constexpr std::string_view service = "org.kestrovane.Kestrovane.connections.v1";

class ChosenSecretStoreTest : public ::testing::Test {
 protected:
  // A new "process": a store object of its own over the same back-ends and marker.
  std::unique_ptr<ChosenSecretStore> process() {
    return std::make_unique<ChosenSecretStore>(
        marker, ChosenSecretStore::BackEnds{[this] { return keyringUp.load(); }, keyring, file});
  }
  std::string markerText() const { return test::readFile(marker); }

  test::TempFolder temp{"kv-chosen-store"};
  fs::path marker = temp / "root" / "vault-backend";
  std::atomic<bool> keyringUp = true;
  std::shared_ptr<MemorySecretStore> keyring = std::make_shared<MemorySecretStore>();
  std::shared_ptr<MemorySecretStore> file = std::make_shared<MemorySecretStore>();
};

TEST_F(ChosenSecretStoreTest, AKeyringOnceWrittenIsKeptWhenItIsAbsent) {
  auto first = process();
  EXPECT_EQ(first->copy(service, "stations").status, SecretStatus::itemNotFound);
  EXPECT_FALSE(fs::exists(marker)) << "reading records nothing";
  EXPECT_EQ(first->add(service, "stations", toBytes("[1]")), SecretStatus::success);
  EXPECT_EQ(markerText(), "secret-service\n");
  EXPECT_EQ(test::fileMode(marker), 0600u);
  EXPECT_EQ(first->recorded(), ChosenSecretStore::BackEnd::secretService);

  // A later run without the keyring: nothing answers, and nothing goes to the file.
  keyringUp = false;
  auto later = process();
  EXPECT_EQ(later->copy(service, "stations").status, SecretStatus::notAvailable);
  EXPECT_EQ(later->copy(service, "device-signing-v2").status, SecretStatus::notAvailable);
  EXPECT_EQ(later->add(service, "device-signing-v2", Bytes(32, 1)), SecretStatus::notAvailable);
  EXPECT_EQ(later->update(service, "stations", toBytes("[2]")), SecretStatus::notAvailable);
  EXPECT_EQ(file->copies + file->updates + int(file->added.size()), 0);
  EXPECT_TRUE(file->items.empty());

  keyringUp = true;  // back again: the same items
  EXPECT_EQ(later->copy(service, "stations").data, toBytes("[1]"));
}

TEST_F(ChosenSecretStoreTest, AFileOnceWrittenIsKeptWhenAKeyringAppears) {
  keyringUp = false;
  EXPECT_EQ(process()->add(service, "stations", toBytes("[1]")), SecretStatus::success);
  EXPECT_EQ(markerText(), "file\n");
  keyringUp = true;
  auto later = process();
  EXPECT_EQ(later->copy(service, "stations").data, toBytes("[1]"));
  EXPECT_EQ(later->update(service, "stations", toBytes("[2]")), SecretStatus::success);
  EXPECT_EQ(later->add(service, "relay-enrollment", toBytes("{}")), SecretStatus::success);
  EXPECT_EQ(file->items.size(), 2u);
  EXPECT_EQ(keyring->copies + keyring->updates + int(keyring->added.size()), 0);
  EXPECT_EQ(markerText(), "file\n");
}

TEST_F(ChosenSecretStoreTest, WithoutAMarkerTheProcessKeepsItsFirstChoice) {
  // The keyring appears after this process chose the file: it writes to the
  // file, and that choice is recorded.
  keyringUp = false;
  auto store = process();
  EXPECT_EQ(store->copy(service, "stations").status, SecretStatus::itemNotFound);
  keyringUp = true;
  EXPECT_EQ(store->add(service, "stations", toBytes("[1]")), SecretStatus::success);
  EXPECT_EQ(file->items.size(), 1u);
  EXPECT_EQ(markerText(), "file\n");

  // A failed write records nothing.
  fs::remove(marker);
  keyring->addStatus = -36;
  EXPECT_EQ(process()->add(service, "other", toBytes("[1]")), -36);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ChosenSecretStoreTest, AChoiceRecordedByAnotherProcessWins) {
  keyringUp = false;
  auto store = process();
  EXPECT_EQ(store->copy(service, "stations").status, SecretStatus::itemNotFound);  // file chosen
  keyringUp = true;
  EXPECT_EQ(process()->add(service, "stations", toBytes("[k]")), SecretStatus::success);
  ASSERT_EQ(markerText(), "secret-service\n");
  EXPECT_EQ(store->copy(service, "stations").data, toBytes("[k]"));
  EXPECT_EQ(store->add(service, "more", toBytes("[m]")), SecretStatus::success);
  EXPECT_TRUE(file->items.empty());
  EXPECT_EQ(keyring->items.size(), 2u);
}

TEST_F(ChosenSecretStoreTest, AnUnreadableMarkerUsesNeitherStore) {
  fs::create_directories(marker.parent_path());
  for (auto content : {"", "keyring\n", "file", "file\nfile\n"}) {
    SCOPED_TRACE(content);
    std::ofstream(marker, std::ios::trunc) << content;
    auto store = process();
    EXPECT_EQ(store->copy(service, "stations").status, SecretStatus::decodeError);
    EXPECT_EQ(store->add(service, "stations", toBytes("[1]")), SecretStatus::decodeError);
  }
  fs::remove(marker);
  fs::create_symlink(temp / "elsewhere", marker);
  EXPECT_EQ(process()->add(service, "stations", toBytes("[1]")), SecretStatus::decodeError);
  EXPECT_TRUE(fs::is_symlink(marker));
  EXPECT_TRUE(keyring->added.empty());
  EXPECT_TRUE(file->added.empty());
}

}  // namespace
}  // namespace kv
