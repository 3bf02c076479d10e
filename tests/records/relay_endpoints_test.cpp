/*
 * Checks how the two relay endpoints get their addresses and what happens when one has none. load
 * reads each address from the settings, lets an environment variable replace it, and turns an
 * unusable value into an empty url instead of failing. The error is put off until requireUrl is
 * called on such an endpoint.
 */
#include "records/RelayEndpoints.h"

#include <gtest/gtest.h>

#include "base/SettingsStore.h"
#include "fixtures/TempFolder.h"
#include "records/TransferError.h"

namespace kv {
namespace {

class RelayEndpointsTest : public ::testing::Test {
 protected:
  // Both overrides are cleared before each test, since a value inherited from the caller's shell
  // would win over the settings written here.
  RelayEndpointsTest() {
    environment.set("KESTROVANE_RELAY_URL_PRINT1", std::nullopt);
    environment.set("KESTROVANE_RELAY_URL_PRINT2", std::nullopt);
  }
  // The folder is declared before settings because members are built in this order and settings
  // takes its path from it.
  test::TempFolder folder;
  test::ScopedEnvironment environment;
  SettingsStore settings{folder / "settings.json"};
};

TEST_F(RelayEndpointsTest, NamesOfTheSettingAndTheOverride) {
  EXPECT_EQ(RelayEndpoints::settingsKey("print1"), "relay-url-print1");
  EXPECT_EQ(RelayEndpoints::environmentVariable("print2"), "KESTROVANE_RELAY_URL_PRINT2");
}

TEST_F(RelayEndpointsTest, TwoEndpointsInOrderFromSettingsWithTheEnvironmentWinning) {
  EXPECT_EQ(RelayEndpoints::load(settings),
            (std::vector<RelayEndpoint>{{"print1", ""}, {"print2", ""}}));

  settings.setString("relay-url-print1", "https://one.example");
  settings.setString("relay-url-print2", "https://two.example:8443/");
  EXPECT_EQ(RelayEndpoints::load(settings),
            (std::vector<RelayEndpoint>{{"print1", "https://one.example"},
                                        {"print2", "https://two.example:8443/"}}));

  // Only print2 is overridden, so print1 must keep its address from the settings. Plain http is
  // accepted here for a loopback address, while the next test sees it refused for a host name.
  environment.set("KESTROVANE_RELAY_URL_PRINT2", "http://127.0.0.1:40123");
  EXPECT_EQ(RelayEndpoints::load(settings),
            (std::vector<RelayEndpoint>{{"print1", "https://one.example"},
                                        {"print2", "http://127.0.0.1:40123"}}));
}

TEST_F(RelayEndpointsTest, UnusableAddressesLeaveTheEndpointWithoutUrl) {
  for (const char* bad :
       {"one.example", "http://one.example", "https://one.example/path", "https://one.example?q=1",
        "ftp://one.example", "https://user@one.example", " https://one.example"}) {
    settings.setString("relay-url-print1", bad);
    EXPECT_EQ(RelayEndpoints::load(settings).at(0).url, "") << bad;
  }
  settings.setBool("relay-url-print1", true);  // another type reads as absent
  EXPECT_EQ(RelayEndpoints::load(settings).at(0).url, "");
}

TEST_F(RelayEndpointsTest, AnEndpointWithoutUrlIsReportedWhereItIsUsed) {
  RelayEndpoint configured{"print1", "https://one.example"};
  EXPECT_EQ(RelayEndpoints::requireUrl(configured), "https://one.example");
  try {
    // An enrollment is accepted as well as an endpoint. Its id, print2, supplies both names quoted
    // in the message.
    RelayEndpoints::requireUrl(RelayEnrollment{"print2", "", "token"});
    ADD_FAILURE() << "accepted";
  } catch (const TransferError& error) {
    EXPECT_EQ(
        error.message(),
        "Für den Vermittler „print2“ ist keine gültige HTTPS-Adresse eingerichtet. Die Adresse "
        "gehört in die Einstellung „relay-url-print2“ (oder die Umgebungsvariable "
        "KESTROVANE_RELAY_URL_PRINT2).");
  }
}

}  // namespace
}  // namespace kv
