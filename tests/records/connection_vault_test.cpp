/*
 * Checks how the vault turns typed values into JSON items of a secret store and how it reports
 * what goes wrong. An in-memory store is handed to the static vault functions for the length of
 * one test, so a test can look at the raw items, count the calls and bring about a failure by
 * setting a status. Values go in through write or provision and come back through read or
 * relayEnrollments, which joins the stored tokens to the configured endpoints. Those endpoints are
 * fixed for the whole process and therefore come from the environment before a test runs.
 */
#include "records/ConnectionVault.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "VaultTestSupport.h"
#include "base/Json.h"
#include "records/TransferError.h"

namespace kv {
namespace {

using test::MemorySecretStore;

constexpr const char* relayOne = "https://relay-one.example";
constexpr const char* relayTwo = "http://127.0.0.1:18771";

// The endpoint list is built once per process: configure it before any test,
// with a private settings folder so the real one is never opened.
const bool endpointsConfigured = [] {
  // Static, so the folder outlives this lambda: the environment keeps its path for the rest of the
  // process.
  static test::TempFolder config("kv-vault-config");
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  ::setenv("KESTROVANE_RELAY_URL_PRINT1", relayOne, 1);
  ::setenv("KESTROVANE_RELAY_URL_PRINT2", relayTwo, 1);
  return true;
}();

class ConnectionVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(endpointsConfigured);
    // The store is set through a static function and so holds beyond this object until TearDown
    // withdraws it. The fixture keeps its own shared pointer, through which the tests inspect and
    // steer the same store.
    ConnectionVault::useStore(store);
  }
  void TearDown() override { ConnectionVault::useStore(nullptr); }

  std::string stored(std::string_view account) {
    auto found = store->items.find({std::string(ConnectionVault::service), std::string(account)});
    return found == store->items.end() ? std::string("<none>") : toString(found->second);
  }
  // Turns the outcome into one comparable string: the message of a TransferError, or "<stored>"
  // once provision has returned. Other exceptions are not caught here and fail the test.
  std::string provisionError(const std::string& input) {
    try {
      ConnectionVault::provision(input);
    } catch (const TransferError& error) {
      return error.message();
    }
    return "<stored>";
  }

  std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
};

std::string token(std::size_t length, char fill = 't') {
  return std::string(length, fill);
}

// Builds the compact form, print1 first, that the vault itself writes, so the result can be
// compared with a stored item as text. The tokens are pasted in unescaped and must not hold a
// quote or a backslash.
std::string tokensJson(const std::string& one, const std::string& two) {
  return R"({"print1":")" + one + R"(","print2":")" + two + R"("})";
}

PrinterConnection sampleConnection() {
  PrinterConnection c;
  c.id = "6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F";
  c.relay = relayOne;
  c.role = StationRole::peer;
  c.token = "room-token";
  c.key = Bytes(32, 7);
  // A letter outside ASCII, so the round trip through JSON also covers UTF-8 text.
  c.name = "Büro";
  c.localPort = 8631;
  return c;
}

TEST_F(ConnectionVaultTest, NeverWrittenReadsAsNothingThenWritesAddOnceAndUpdateAfter) {
  EXPECT_FALSE(ConnectionVault::read<Bytes>(ConnectionVault::deviceKeyAccount));
  ConnectionVault::write(Bytes{1, 2, 3}, ConnectionVault::deviceKeyAccount);
  ConnectionVault::write(Bytes{4, 5, 6}, ConnectionVault::deviceKeyAccount);
  EXPECT_EQ(store->added.size(), 1u);
  // write tries an update first and adds when the item is missing. The first call makes one update
  // and one add, the second one update: 2 updates, 1 add.
  EXPECT_EQ(store->updates, 2);
  EXPECT_EQ(ConnectionVault::read<Bytes>(ConnectionVault::deviceKeyAccount), (Bytes{4, 5, 6}));
  // Bytes are kept as a top-level JSON string of standard Base64.
  EXPECT_EQ(stored(ConnectionVault::deviceKeyAccount), "\"BAUG\"");
}

TEST_F(ConnectionVaultTest, ConnectionsAndTokensKeepTheirJsonForms) {
  ConnectionVault::Connections connections = {sampleConnection()};
  ConnectionVault::write(connections, ConnectionVault::stationsAccount);
  EXPECT_EQ(ConnectionVault::read<ConnectionVault::Connections>(ConnectionVault::stationsAccount),
            connections);
  EXPECT_EQ(parseJson(stored(ConnectionVault::stationsAccount)),
            Json::array({sampleConnection().toJson()}));

  ConnectionVault::EnrollmentTokens tokens = {{"print1", "a"}, {"print2", "b"}};
  ConnectionVault::write(tokens, ConnectionVault::relayEnrollmentAccount);
  EXPECT_EQ(stored(ConnectionVault::relayEnrollmentAccount), R"({"print1":"a","print2":"b"})");
  EXPECT_EQ(ConnectionVault::read<ConnectionVault::EnrollmentTokens>(
                ConnectionVault::relayEnrollmentAccount),
            tokens);
}

TEST_F(ConnectionVaultTest, StoreFailuresCarryTheirStatus) {
  auto readError = [&] {
    try {
      ConnectionVault::read<Bytes>(ConnectionVault::deviceKeyAccount);
    } catch (const TransferError& error) {
      return error.message();
    }
    // The explicit std::string is needed: both return statements of the lambda must deduce the
    // same type.
    return std::string("<no error>");
  };
  auto writeError = [&] {
    try {
      ConnectionVault::write(Bytes{1}, ConnectionVault::deviceKeyAccount);
    } catch (const TransferError& error) {
      return error.message();
    }
    return std::string("<no error>");
  };

  store->copyStatus = -25308;
  EXPECT_EQ(readError(), "Schlüsselbund konnte nicht gelesen werden (-25308).");
  store->copyStatus.reset();
  // The store now reports success but delivers no data. The vault treats this as a failed read
  // with status 0, not as an item that was never written.
  store->dataMissing = true;
  EXPECT_EQ(readError(), "Schlüsselbund konnte nicht gelesen werden (0).");

  store->updateStatus = -25291;
  EXPECT_EQ(writeError(), "Schlüsselbund konnte nicht aktualisiert werden (-25291).");
  EXPECT_TRUE(store->added.empty()) << "only a missing item is added";

  // With the update no longer failing and the item still absent, the write gets as far as the add,
  // whose failure has its own message.
  store->updateStatus.reset();
  store->addStatus = -61;
  EXPECT_EQ(writeError(), "Geräteschlüssel konnten nicht gespeichert werden (-61).");
}

TEST_F(ConnectionVaultTest, DataOfAnotherFormFailsWithTheJsonErrorWithoutQuotingIt) {
  std::string secret = "c2ChpeU8WWOgf1LrUNTugHYx";
  // The account names are spelled out, so a changed constant shows up too: the read would find no
  // item and reach ADD_FAILURE. This item is valid JSON of the wrong type.
  store->items[{std::string(ConnectionVault::service), "device-signing-v2"}] =
      toBytes(R"({"key":")" + secret + R"("})");
  // Left open and without quotes around the value, so this one fails in the parser and not on its
  // type.
  store->items[{std::string(ConnectionVault::service), "stations"}] = toBytes("[{\"id\":" + secret);
  // The unary plus turns both lambdas into plain function pointers. Without it they have different
  // types and the braced list cannot be deduced.
  for (auto read :
       {+[] { ConnectionVault::read<Bytes>(ConnectionVault::deviceKeyAccount); },
        +[] {
          ConnectionVault::read<ConnectionVault::Connections>(ConnectionVault::stationsAccount);
        }}) {
    try {
      read();
      ADD_FAILURE() << "read accepted it";
    } catch (const JsonError& error) {
      EXPECT_EQ(std::string(error.what()).find(secret), std::string::npos);
    }
  }
}

TEST_F(ConnectionVaultTest, RelayEnrollmentsHaveOneEntryPerEndpointInOrder) {
  EXPECT_EQ(ConnectionVault::relayEnrollments(),
            (std::vector<RelayEnrollment>{{"print1", relayOne, ""}, {"print2", relayTwo, ""}}));

  // print9 is not configured and drops out. print1 has no stored token and gets an empty one,
  // keeping its place in the list.
  ConnectionVault::write(ConnectionVault::EnrollmentTokens{{"print2", "two"}, {"print9", "x"}},
                         ConnectionVault::relayEnrollmentAccount);
  EXPECT_EQ(ConnectionVault::relayEnrollments(),
            (std::vector<RelayEnrollment>{{"print1", relayOne, ""}, {"print2", relayTwo, "two"}}));

  // A failed read has to throw: empty tokens would look just like a vault that was never
  // provisioned.
  store->copyStatus = -25293;
  EXPECT_THROW(ConnectionVault::relayEnrollments(), TransferError);
}

TEST_F(ConnectionVaultTest, ProvisioningRefusesBadInputAndStoresNothing) {
  const std::string ok = token(32);
  struct Case {
    const char* what;
    std::string input;
    const char* error;
  };
  // The first message is for input that is too long or not an object of strings, the second for an
  // object with the wrong keys or a token of the wrong length.
  const char* invalid = "Ungültige Einrichtung.";
  const char* incomplete = "Unvollständige Einrichtung.";
  // Trailing spaces keep the JSON valid: 89 bytes of text and 8104 spaces make 8193, so the length
  // alone can be the reason for the refusal.
  std::string oversized = tokensJson(ok, ok) + std::string(8193 - tokensJson(ok, ok).size(), ' ');
  std::vector<Case> cases = {
      {"empty", "", invalid},
      {"not JSON", "print1=" + ok, invalid},
      {"array", "[\"" + ok + "\"]", invalid},
      {"string", "\"" + ok + "\"", invalid},
      {"token as number", R"({"print1":12345678901234567890123456789012,"print2":")" + ok + "\"}",
       invalid},
      {"8193 bytes", oversized, invalid},
      {"third key", R"({"print1":")" + ok + R"(","print2":")" + ok + R"(","print3":")" + ok + "\"}",
       incomplete},
      {"print2 missing", R"({"print1":")" + ok + "\"}", incomplete},
      {"no keys", "{}", incomplete},
      {"31 characters", tokensJson(token(31), ok), incomplete},
      {"257 characters", tokensJson(ok, token(257)), incomplete},
      // Keys are checked before tokens.
      {"wrong key and short token", R"({"print1":"x","print3":"y"})", incomplete},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(provisionError(c.input), c.error) << c.what;
    EXPECT_TRUE(store->added.empty() && store->items.empty()) << c.what;
  }
}

TEST_F(ConnectionVaultTest, ProvisioningAcceptsTheLimitsAndReplacesTheWholeMap) {
  // Characters, not bytes: 32 two-byte characters are 32 characters.
  std::string umlauts;
  for (int i = 0; i < 32; ++i) umlauts += "ä";
  std::string exact = tokensJson(token(256), umlauts);
  // 25 bytes of JSON around tokens of 256 and 64 bytes make 345. 7847 line breaks fill this up to
  // 8192, the largest size accepted.
  exact += std::string(8192 - exact.size(), '\n');
  ASSERT_EQ(exact.size(), 8192u);
  EXPECT_EQ(provisionError(exact), "<stored>");
  EXPECT_EQ(parseJson(stored(ConnectionVault::relayEnrollmentAccount)),
            parseJson(tokensJson(token(256), umlauts)));

  // print7 is a key that provisioning itself refuses. If provision merged into the stored map, it
  // would show up below.
  ConnectionVault::write(ConnectionVault::EnrollmentTokens{{"print1", "a"}, {"print7", "b"}},
                         ConnectionVault::relayEnrollmentAccount);
  EXPECT_EQ(provisionError(tokensJson(token(40, 'x'), token(40, 'y'))), "<stored>");
  EXPECT_EQ(stored(ConnectionVault::relayEnrollmentAccount),
            tokensJson(token(40, 'x'), token(40, 'y')))
      << "stored afresh, nothing of the former map kept";
}

TEST_F(ConnectionVaultTest, ProvisioningPassesAStoreFailureOn) {
  // The input is valid, so provision gets as far as the write, whose error comes out unchanged and
  // not as one of the two setup messages.
  store->updateStatus = -25308;
  EXPECT_EQ(provisionError(tokensJson(token(32), token(32))),
            "Schlüsselbund konnte nicht aktualisiert werden (-25308).");
}

}  // namespace
}  // namespace kv
