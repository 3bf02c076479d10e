// The Secret Service back-end against a real gnome-keyring on a private
// session bus. The parent test starts this program again inside
// dbus-run-session with the keyring running; the child tests do the work.
#include "records/SecretServiceStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/Json.h"
#include "fixtures/ProgramRun.h"
#include "fixtures/TempFolder.h"
#include "records/ConnectionVault.h"
#include "records/DeviceCredentials.h"
#include "records/FileSecretStore.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr const char* service = "org.kestrovane.Kestrovane.connections.v1";
const std::string program = KV_BINARY_DIR "/src/app/kestrovane";

bool inChild() {
  return std::getenv("KV_SECRET_SERVICE_CHILD") != nullptr;
}

#define CHILD_ONLY() \
  if (!inChild()) GTEST_SKIP() << "runs inside the private session only"

fs::path fileVault() {
  return fs::path(std::getenv("XDG_DATA_HOME")) / "Kestrovane/vault/secrets.json";
}

TEST(SecretServiceChild, WriteReadUpdateAndNotFound) {
  CHILD_ONLY();
  ASSERT_TRUE(SecretServiceStore::available());
  SecretServiceStore store;
  EXPECT_EQ(store.copy(service, "stations").status, SecretStatus::itemNotFound);
  EXPECT_EQ(store.update(service, "stations", toBytes("[1]")), SecretStatus::itemNotFound);
  EXPECT_EQ(store.add(service, "stations", toBytes("[1]")), SecretStatus::success);
  EXPECT_EQ(store.add(service, "stations", toBytes("[9]")), SecretStatus::duplicateItem);
  EXPECT_EQ(store.copy(service, "stations").data, toBytes("[1]"));
  EXPECT_EQ(store.update(service, "stations", toBytes("[2]")), SecretStatus::success);
  EXPECT_EQ(SecretServiceStore().copy(service, "stations").data, toBytes("[2]"));
  // Items are told apart by service and account.
  EXPECT_EQ(store.copy(service, "relay-enrollment").status, SecretStatus::itemNotFound);
  EXPECT_EQ(store.copy("org.example.other", "stations").status, SecretStatus::itemNotFound);
  Bytes binary = {0, 1, 2, 255, 254, 0};
  EXPECT_EQ(store.add("org.example.other", "stations", binary), SecretStatus::success);
  EXPECT_EQ(store.copy("org.example.other", "stations").data, binary);
  EXPECT_EQ(store.copy(service, "stations").data, toBytes("[2]"));
}

TEST(SecretServiceChild, TheProgramUsesTheKeyringWhenOneAnswers) {
  CHILD_ONLY();
  auto standard = SecretStore::standard();
  ASSERT_NE(dynamic_cast<SecretServiceStore*>(standard.get()), nullptr);

  std::string one(48, 'p'), two(48, 'q');
  std::string input = R"({"print1":")" + one + R"(","print2":")" + two + R"("})";
  auto run = test::runProgram({program, "--configure-relays"}, test::currentEnvironment(), input);
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.output, "Kestrovane: interne Einrichtung im Schlüsselbund gespeichert.\n");
  auto tokens = ConnectionVault::read<ConnectionVault::EnrollmentTokens>(
      ConnectionVault::relayEnrollmentAccount);
  ASSERT_TRUE(tokens);
  EXPECT_EQ(*tokens, (ConnectionVault::EnrollmentTokens{{"print1", one}, {"print2", two}}));

  DeviceCredentials credentials;
  Bytes key = runBlocking(credentials.key());
  DeviceCredentials again;
  EXPECT_EQ(runBlocking(again.key()), key);
  EXPECT_EQ(ConnectionVault::read<Bytes>(ConnectionVault::deviceKeyAccount), key);
  EXPECT_FALSE(fs::exists(fileVault())) << "the file back-end stays unused";
}

TEST(SecretService, BackEndAgainstGnomeKeyring) {
  if (inChild()) GTEST_SKIP() << "the parent half";
  test::TempFolder home("kv-secret-service");
  for (const char* name : {"data", "config", "runtime"}) fs::create_directories(home / name);
  auto environment = test::currentEnvironment({
      "HOME=" + home.path().string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
      "KV_SECRET_SERVICE_CHILD=1",
      "DBUS_SESSION_BUS_ADDRESS",
      "DISPLAY",
  });
  auto run = test::runProgram(
      {"/usr/bin/dbus-run-session", "--", "/bin/sh", KV_FIXTURES_DIR "/secret-service-session.sh",
       fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=SecretServiceChild.*"},
      environment, "", std::chrono::seconds(90));
  EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
  EXPECT_NE(run.output.find("[  PASSED  ] 2 tests"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::exists(home / "data/keyrings")) << "items went to the keyring";
}

}  // namespace
}  // namespace kv
