// The Secret Service back-end against a real gnome-keyring on a private
// session bus. The parent test starts this program again inside
// dbus-run-session with the keyring running; the child tests do the work.
#include "records/SecretServiceStore.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>

#include "base/Json.h"
#include "base/Runtime.h"
#include "fixtures/ErrorText.h"
#include "fixtures/ProgramRun.h"
#include "fixtures/TempFolder.h"
#include "records/ConnectionVault.h"
#include "records/DeviceCredentials.h"
#include "records/FileSecretStore.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr const char* service = "org.kestrovane.Kestrovane.connections.v1";
const std::string program = KV_BINARY_DIR "/src/program/kestrovane";

// The parent test sets this variable for the inner run; its presence counts, not its value.
bool inChild() {
  return std::getenv("KV_SECRET_SERVICE_CHILD") != nullptr;
}

// This has to be a macro used directly in the test body: GTEST_SKIP returns from the function it
// stands in, so inside a helper it would leave only the helper.
#define CHILD_ONLY() \
  if (!inChild()) GTEST_SKIP() << "runs inside the private session only"

// Call this only in the child run, where the parent has set XDG_DATA_HOME; a null result from
// getenv must not reach the path constructor.
fs::path fileVault() {
  return fs::path(std::getenv("XDG_DATA_HOME")) / "Kestrovane/vault/secrets.json";
}

TEST(SecretServiceChild, WriteReadUpdateAndNotFound) {
  CHILD_ONLY();
  ASSERT_TRUE(SecretServiceStore::available());
  SecretServiceStore store;
  EXPECT_EQ(store.copy(service, "stations").status, SecretStatus::itemNotFound);
  // Updating before anything is stored shows that update never creates an item. The refused add of
  // [9] further down likewise must leave [1] in place.
  EXPECT_EQ(store.update(service, "stations", toBytes("[1]")), SecretStatus::itemNotFound);
  EXPECT_EQ(store.add(service, "stations", toBytes("[1]")), SecretStatus::success);
  EXPECT_EQ(store.add(service, "stations", toBytes("[9]")), SecretStatus::duplicateItem);
  EXPECT_EQ(store.copy(service, "stations").data, toBytes("[1]"));
  EXPECT_EQ(store.update(service, "stations", toBytes("[2]")), SecretStatus::success);
  // A second store object reads the new value, so it came from the keyring and not from memory
  // held by the first.
  EXPECT_EQ(SecretServiceStore().copy(service, "stations").data, toBytes("[2]"));
  // Items are told apart by service and account.
  EXPECT_EQ(store.copy(service, "relay-enrollment").status, SecretStatus::itemNotFound);
  EXPECT_EQ(store.copy("org.example.other", "stations").status, SecretStatus::itemNotFound);
  // Zero bytes at both ends and values above 127 would be lost or changed if the secret were
  // handled as C text.
  Bytes binary = {0, 1, 2, 255, 254, 0};
  EXPECT_EQ(store.add("org.example.other", "stations", binary), SecretStatus::success);
  EXPECT_EQ(store.copy("org.example.other", "stations").data, binary);
  EXPECT_EQ(store.copy(service, "stations").data, toBytes("[2]"));
}

TEST(SecretServiceChild, TheProgramUsesTheKeyringWhenOneAnswers) {
  CHILD_ONLY();

  std::string one(48, 'p'), two(48, 'q');
  // The pieces join to {"print1":"ppp…","print2":"qqq…"}, which the program reads from standard
  // input.
  std::string input = R"({"print1":")" + one + R"(","print2":")" + two + R"("})";
  auto run = test::runProgram({program, "--configure-relays"}, test::currentEnvironment(), input);
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.output, "Kestrovane: interne Einrichtung im Schlüsselbund gespeichert.\n");
  // The tokens were written by another process and are read back through this process's vault, so
  // both must have settled on the same back-end.
  auto tokens = ConnectionVault::read<ConnectionVault::EnrollmentTokens>(
      ConnectionVault::relayEnrollmentAccount);
  ASSERT_TRUE(tokens);
  EXPECT_EQ(*tokens, (ConnectionVault::EnrollmentTokens{{"print1", one}, {"print2", two}}));

  DeviceCredentials credentials;
  Bytes key = runBlocking(credentials.key());
  DeviceCredentials again;
  // A second object returning the same key shows that the first one stored it; a key made afresh
  // would differ.
  EXPECT_EQ(runBlocking(again.key()), key);
  EXPECT_EQ(ConnectionVault::read<Bytes>(ConnectionVault::deviceKeyAccount), key);
  EXPECT_FALSE(fs::exists(fileVault())) << "the file back-end stays unused";
  // Two parent steps from vault/secrets.json lead to the Kestrovane folder, where the marker
  // naming the chosen back-end lies beside the vault folder.
  EXPECT_EQ(test::readFile(fileVault().parent_path().parent_path() / "vault-backend"),
            "secret-service\n");
}

// A home of its own for program runs, with or without the session bus.
struct ProgramHome {
  test::TempFolder folder{"kv-vault-home"};
  ProgramHome() {
    for (const char* name : {"data", "config", "runtime"}) fs::create_directories(folder / name);
  }
  fs::path vaultFile() const { return folder / "data/Kestrovane/vault/secrets.json"; }
  std::string marker() const { return test::readFile(folder / "data/Kestrovane/vault-backend"); }
  // Runs the program with its data and settings inside this home. An override without an equals
  // sign removes the variable.
  test::ProgramRun configureRelays(const std::string& token, bool withBus) const {
    std::vector<std::string> overrides = {"HOME=" + folder.path().string(),
                                          "XDG_DATA_HOME=" + (folder / "data").string(),
                                          "XDG_CONFIG_HOME=" + (folder / "config").string()};
    if (!withBus) {  // as over ssh: no bus address, no user bus socket
      overrides.push_back("DBUS_SESSION_BUS_ADDRESS");
      // Removing the address alone is not enough, because a D-Bus client may also look for a
      // socket named bus in the runtime folder; this one is empty.
      overrides.push_back("XDG_RUNTIME_DIR=" + (folder / "runtime").string());
    }
    // Both relays get the same token, so storedToken needs to look at print1 only.
    std::string input = R"({"print1":")" + token + R"(","print2":")" + token + R"("})";
    return test::runProgram({program, "--configure-relays"}, test::currentEnvironment(overrides),
                            input);
  }
};

// Takes the base class so that one helper reads either back-end. It gives nullopt when the item
// has no data; text that is not the expected JSON throws.
std::optional<std::string> storedToken(SecretStore& store) {
  auto found = store.copy(service, "relay-enrollment");
  if (!found.data) return std::nullopt;
  return parseJson(toString(*found.data)).at("print1").get<std::string>();
}

TEST(SecretServiceChild, AKeyringOnceUsedIsKeptWhenTheBusIsMissing) {
  CHILD_ONLY();
  ProgramHome home;
  // The home is new, but the keyring is shared by the tests of this session. Each run therefore
  // stores a different letter, which shows whose write arrived.
  auto run = home.configureRelays(std::string(40, 'a'), true);
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(home.marker(), "secret-service\n");
  // The store is made through a shared_ptr because a plain temporary cannot bind to the non-const
  // reference; it lives until the end of the statement.
  EXPECT_EQ(storedToken(*std::make_shared<SecretServiceStore>()), std::string(40, 'a'));

  // With the marker already naming the keyring, a missing bus must be an error. Falling back to
  // the file would split the secrets over two places, so the old token a has to remain and no file
  // may appear.
  run = home.configureRelays(std::string(40, 'b'), false);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE((run.output + run.errors).find("(-25291)"), std::string::npos)
      << run.output << run.errors;
  EXPECT_FALSE(fs::exists(home.vaultFile())) << "nothing went to the file";
  EXPECT_EQ(storedToken(*std::make_shared<SecretServiceStore>()), std::string(40, 'a'));
}

TEST(SecretServiceChild, AFileOnceUsedIsKeptWhenAKeyringAppears) {
  CHILD_ONLY();
  ProgramHome home;
  auto run = home.configureRelays(std::string(40, 'c'), false);
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(home.marker(), "file\n");
  // The bus is reachable this time, yet the marker written by the first run decides, so token d
  // replaces c in the file.
  run = home.configureRelays(std::string(40, 'd'), true);
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  FileSecretStore file(home.vaultFile());
  EXPECT_EQ(storedToken(file), std::string(40, 'd'));
  // Compared for inequality, not absence, since an earlier test may have left its own token in the
  // shared keyring.
  EXPECT_NE(storedToken(*std::make_shared<SecretServiceStore>()), std::string(40, 'd'));
  EXPECT_EQ(home.marker(), "file\n");
}

// The keyring's prompter in these sessions (GNOME_KEYRING_TEST_PROMPTER): a
// name on the bus that takes every call and never answers, as a desktop
// prompt that nobody answers. Whoever asks the keyring to unlock waits.
constexpr const char* silentPrompterName = "org.kestrovane.Test.SilentPrompter";

// A GDBus filter that returns null drops the message and must release it, as it owns the reference
// it was given. Replies and outgoing messages pass through, so the connection itself can still
// make calls.
GDBusMessage* swallowCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

// Opens a connection of its own instead of the process-wide shared one, so the filter cannot touch
// calls meant for other users of the bus. Returns null on failure; otherwise the caller owns the
// connection and must keep it for as long as the name is needed.
GDBusConnection* startSilentPrompter() {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      std::getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) return nullptr;
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", silentPrompterName, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) return nullptr;
  g_variant_unref(reply);
  g_dbus_connection_add_filter(bus, swallowCalls, nullptr, nullptr);
  return bus;
}

// Last of the child tests: it locks the keyring, and nothing here can unlock
// it again without a prompt.
TEST(SecretServiceChild, ZLockedKeyringFailsAtOnceWithoutHoldingTheRuntime) {
  CHILD_ONLY();
  {
    DeviceCredentials credentials;
    // The key has to be stored before the keyring is locked, because new items are refused
    // afterwards.
    runBlocking(credentials.key());  // stored (or already there)
  }
  GDBusConnection* prompter = startSilentPrompter();
  ASSERT_NE(prompter, nullptr);
  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(secrets, nullptr);
  SecretCollection* collection = secret_collection_for_alias_sync(
      secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  // A one-element list on the stack, given as data, next and previous; it must not be passed to
  // g_list_free.
  GList objects{collection, nullptr, nullptr};
  // The call returns how many objects were locked, so at least 1 is needed for the rest of the
  // test to mean anything.
  ASSERT_GE(secret_service_lock_sync(secrets, &objects, nullptr, nullptr, &error), 1);
  ASSERT_TRUE(secret_collection_get_locked(collection));
  g_object_unref(collection);
  g_object_unref(secrets);

  // One loop thread only: a vault call made on it would stop everything else.
  Runtime runtime(Runtime::Options{.ioThreads = 1});
  DeviceCredentials credentials(runtime);
  auto begin = std::chrono::steady_clock::now();
  // runBlocking holds its calling thread until the key request ends, so the request gets a thread
  // of its own and this one stays free to probe the runtime.
  auto pending = std::async(std::launch::async, [&] {
    return test::errorText([&] { runBlocking(credentials.key(), runtime); });
  });
  int served = 0;
  // Polls without waiting and gives up after five seconds, so that a request stuck on the prompt
  // cannot keep the loop going.
  while (pending.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() - begin < std::chrono::seconds(5)) {
    auto tick = std::chrono::steady_clock::now();
    // A 5 ms sleep needs the single loop thread to fire its timer. If the vault call occupied that
    // thread, the sleep would return late and break the 500 ms limit.
    runBlocking(sleepFor(std::chrono::milliseconds(5)), runtime);
    EXPECT_LT(std::chrono::steady_clock::now() - tick, std::chrono::milliseconds(500));
    ++served;
  }
  EXPECT_EQ(pending.get(), "Schlüsselbund konnte nicht gelesen werden (-25308).");
  // The prompter never answers, so ending within two seconds shows that nothing waited for it.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
  // A new item is refused as well, without asking.
  EXPECT_EQ(SecretServiceStore().add(service, "added-while-locked", toBytes("x")),
            SecretStatus::interactionNotAllowed);
  // Reading reports the lock with a status of its own; itemNotFound would look as if no key had
  // ever been stored.
  EXPECT_EQ(SecretServiceStore().copy(service, "device-signing-v2").status,
            SecretStatus::interactionNotAllowed);
  g_object_unref(prompter);
}

// Builds a private home, starts this program again on a new bus and judges the children by exit
// status and output. The guard stops a child run from starting another session.
TEST(SecretService, BackEndAgainstGnomeKeyring) {
  if (inChild()) GTEST_SKIP() << "the parent half";
  test::TempFolder home("kv-secret-service");
  for (const char* name : {"data", "config", "runtime"}) fs::create_directories(home / name);
  // The inherited bus address and display are removed, which keeps the children away from the
  // keyring and prompts of the desktop running the tests.
  auto environment = test::currentEnvironment({
      "HOME=" + home.path().string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
      "KV_SECRET_SERVICE_CHILD=1",
      std::string("GNOME_KEYRING_TEST_PROMPTER=") + silentPrompterName,
      "DBUS_SESSION_BUS_ADDRESS",
      "DISPLAY",
  });
  auto run = test::runProgram(
      {"/usr/bin/dbus-run-session", "--", "/bin/sh", KV_FIXTURES_DIR "/secret-service-session.sh",
       fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=SecretServiceChild.*"},
      environment, "", std::chrono::seconds(90));
  EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
  // Skipped tests also exit with 0, so the count proves that the children really ran. It must be
  // changed whenever a SecretServiceChild test is added or removed.
  EXPECT_NE(run.output.find("[  PASSED  ] 5 tests"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::exists(home / "data/keyrings")) << "items went to the keyring";
}

}  // namespace
}  // namespace kv
