/*
 * Checks that a device gets one signing key that stays the same, and what happens when the store
 * fails or holds something else. key() answers from memory if it can, otherwise reads the vault
 * and, if nothing is stored there, makes a key and writes it before handing it out. A new
 * DeviceCredentials object over the same store plays the part of a restarted process. Probe keys
 * and relay bindings stay in the object and do not reach the store.
 */
#include "records/DeviceCredentials.h"

#include <gtest/gtest.h>

#include <future>

#include "VaultTestSupport.h"
#include "base/Base64.h"
#include "base/Crypto.h"
#include "base/Json.h"
#include "records/ConnectionVault.h"
#include "records/TransferError.h"

namespace kv {
namespace {

using test::MemorySecretStore;

class DeviceCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override { ConnectionVault::useStore(store); }
  void TearDown() override { ConnectionVault::useStore(nullptr); }

  MemorySecretStore::Key item() const {
    return {std::string(ConnectionVault::service), std::string(ConnectionVault::deviceKeyAccount)};
  }
  // Puts raw text under the key's account without going through the vault, so a test can plant
  // items that write would not produce.
  void storeItem(const std::string& json) { store->items[item()] = toBytes(json); }
  // The stored key's bytes, read the way the vault keeps them.
  Bytes storedKey() {
    return base64Decode(parseJson(toString(store->items.at(item()))).get<std::string>()).value();
  }

  std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
  DeviceCredentials credentials;
};

TEST_F(DeviceCredentialsTest, FirstUseMakesAndStoresAKeyThatIsThenFixed) {
  Bytes key = runBlocking(credentials.key());
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(storedKey(), key);
  EXPECT_EQ(store->added.size(), 1u);
  EXPECT_NO_THROW(Ed25519PrivateKey::fromRaw(key));

  // A snapshot and not a fixed number: how many reads the first call needs does not matter here,
  // just that the second adds none.
  int copies = store->copies;
  EXPECT_EQ(runBlocking(credentials.key()), key);
  EXPECT_EQ(store->copies, copies) << "a cached key is not read again";

  // A new process (here: a new object) reads the same key back.
  DeviceCredentials restarted;
  EXPECT_EQ(runBlocking(restarted.key()), key);
  EXPECT_EQ(store->added.size(), 1u);
}

TEST_F(DeviceCredentialsTest, ConcurrentFirstCallsMakeOneKey) {
  std::vector<std::future<Bytes>> calls;
  // std::launch::async gives each call its own thread. The default policy may run the calls one
  // after another inside get(), which would hide a race.
  for (int i = 0; i < 16; ++i)
    calls.push_back(
        std::async(std::launch::async, [this] { return runBlocking(credentials.key()); }));
  Bytes first = calls.front().get();
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].get(), first);
  EXPECT_EQ(store->added.size(), 1u);
}

TEST_F(DeviceCredentialsTest, AStoredItemThatIsNoKeyFailsEveryTimeAndStays) {
  struct Case {
    const char* what;
    std::string json;
    // Tells which exception is due: JsonError if the text cannot be turned into bytes, CryptoError
    // if the bytes are there but are not 32.
    bool jsonError;
  };
  std::vector<Case> cases = {
      {"31 bytes", dumpJson(base64Encode(Bytes(31, 9))), false},
      {"33 bytes", dumpJson(base64Encode(Bytes(33, 9))), false},
      {"not Base64", "\"not*base64\"", true},
      {"not a string", "[1,2]", true},
  };
  for (const auto& c : cases) {
    storeItem(c.json);
    DeviceCredentials fresh;
    // The second attempt shows that the first failure neither stored a fresh key nor left one in
    // memory.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        runBlocking(fresh.key());
        ADD_FAILURE() << c.what << ": accepted";
      } catch (const CryptoError&) {
        EXPECT_FALSE(c.jsonError) << c.what;
      } catch (const JsonError&) {
        EXPECT_TRUE(c.jsonError) << c.what;
      }
    }
    EXPECT_EQ(toString(store->items.at(item())), c.json) << c.what << ": item left as it is";
    EXPECT_TRUE(store->added.empty()) << c.what;
    EXPECT_EQ(store->updates, 0) << c.what;
  }
}

TEST_F(DeviceCredentialsTest, VaultFailuresPassThroughAndNothingIsCached) {
  store->copyStatus = -25308;
  try {
    runBlocking(credentials.key());
    ADD_FAILURE() << "no failure";
  } catch (const TransferError& error) {
    EXPECT_EQ(error.message(), "Schlüsselbund konnte nicht gelesen werden (-25308).");
  }
  store->copyStatus.reset();

  store->addStatus = -61;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      runBlocking(credentials.key());
      ADD_FAILURE() << "no failure";
    } catch (const TransferError& error) {
      EXPECT_EQ(error.message(), "Geräteschlüssel konnten nicht gespeichert werden (-61).");
    }
  }
  // Two adds for two attempts: the failed read before them did not lead to a new key. As an ASSERT
  // this also guards the two index accesses below.
  ASSERT_EQ(store->added.size(), 2u);
  EXPECT_NE(store->added[0], store->added[1]) << "each attempt makes a new key";

  store->addStatus.reset();
  Bytes key = runBlocking(credentials.key());
  EXPECT_EQ(storedKey(), key);
}

TEST_F(DeviceCredentialsTest, ProbeKeyReplacesTheKeyOnlyInProbeModes) {
  Bytes stored = runBlocking(credentials.key());
  // The local variable hides the member function item(), hence this->item(). It is a copy, so a
  // later change in the store would show.
  auto item = store->items.at(this->item());

  // Neither call may change the key. This argument is one letter longer than the mode, and
  // arguments are compared whole.
  runBlocking(credentials.useEphemeralProbeKey({"kestrovane", "--queue", "--stream-probe-hosts"}));
  runBlocking(credentials.useEphemeralProbeKey({"--stream-probe-host"}));  // the program name
  EXPECT_EQ(runBlocking(credentials.key()), stored);

  for (const char* mode : {"--stream-probe-host", "--stream-probe-peer"}) {
    // The store already holds a key at this point, so an object that ignored its mode would return
    // that one.
    DeviceCredentials probe;
    runBlocking(probe.useEphemeralProbeKey({"kestrovane", "--queue", "q", mode}));
    Bytes key = runBlocking(probe.key());
    EXPECT_EQ(key.size(), 32u);
    EXPECT_NE(key, stored) << mode;
    EXPECT_EQ(runBlocking(probe.key()), key) << "fixed for the rest of the process";
  }
  EXPECT_EQ(store->items.at(this->item()), item) << "the stored key is untouched";
  EXPECT_EQ(store->added.size(), 1u);
}

TEST_F(DeviceCredentialsTest, BindingsAreExactEntriesThatStay) {
  std::string entry = DeviceCredentials::bindingEntry("https://relay.example", "ROOM", "token");
  EXPECT_EQ(entry, "https://relay.example/ROOM/token");
  EXPECT_TRUE(runBlocking(credentials.needsBinding(entry)));
  runBlocking(credentials.bound(entry));
  // Reporting the same binding a second time changes nothing.
  runBlocking(credentials.bound(entry));
  EXPECT_FALSE(runBlocking(credentials.needsBinding(entry)));
  // Each of these differs from the bound entry in one part: the token, the relay's port or the
  // room. A new token for the same room therefore needs a new binding.
  for (const auto& other :
       {DeviceCredentials::bindingEntry("https://relay.example", "ROOM", "other"),
        DeviceCredentials::bindingEntry("https://relay.example:8443", "ROOM", "token"),
        DeviceCredentials::bindingEntry("https://relay.example", "ROOM2", "token")})
    EXPECT_TRUE(runBlocking(credentials.needsBinding(other))) << other;
  DeviceCredentials nextProcess;
  EXPECT_TRUE(runBlocking(nextProcess.needsBinding(entry))) << "bindings live in memory only";
}

}  // namespace
}  // namespace kv
