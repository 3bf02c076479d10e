/*
 * Checks how a print sender's name and computer are picked from several candidate sources, cleaned
 * and written as JSON. The fallback table replaces the sources with fixed values, so its results
 * don't depend on the machine. A second test runs the real sources with the settings folder
 * redirected to a temporary one. The rest covers the parser for the pretty host name and the JSON
 * reader.
 */
#include "records/PrintSender.h"

#include <gtest/gtest.h>

#include "base/SettingsStore.h"
#include "fixtures/TempFolder.h"
#include "records/PrinterDisplayName.h"

namespace {

using Text = std::optional<std::string>;

std::function<Text()> gives(Text value) {
  return [value] { return value; };
}

// Parameters stand in fallback order: the first three compete for the name, the last two for the
// computer.
kv::PrintSenderSources sources(Text setting, Text fullName, Text account, Text pretty, Text host) {
  kv::PrintSenderSources s;
  s.settingName = gives(setting);
  s.fullName = gives(fullName);
  s.accountName = gives(account);
  s.prettyHostName = gives(pretty);
  s.hostName = gives(host);
  return s;
}

}  // namespace

// A candidate is cleaned before it is judged empty, so one made only of blanks, control or
// invisible characters falls through to the next. The name ends in a fixed text when every source
// fails, while the computer stays absent.
TEST(PrintSender, NameAndComputerFallBackInOrder) {
  // One over the limit of 120. In the last row, 119 letters plus " z" make 121: the cut drops the
  // z, and the second trim removes the space left at the end, giving 119.
  std::string long121(121, 'x');
  struct Case {
    kv::PrintSenderSources sources;
    std::string name;
    Text computer;
  } cases[] = {
      {sources("Anna", "Anna Gerber", "anna", "Annas Laptop", "laptop"), "Anna", "Annas Laptop"},
      {sources(std::nullopt, "Anna Gerber", "anna", std::nullopt, "laptop"), "Anna Gerber",
       "laptop"},
      // blanks only count as empty
      {sources("   ", "Anna Gerber", "anna", " \t", "laptop"), "Anna Gerber", "laptop"},
      {sources("", "", "anna", "", ""), "anna", std::nullopt},
      {sources(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
       "Linux-Benutzer", std::nullopt},
      {sources("\u200B\n", "\u0007", " ", "\u200E", "\n"), "Linux-Benutzer", std::nullopt},
      // line breaks and tabs become a space, control characters are removed, not refused
      {sources("Anna\nGerber", "x", "x", "Annas\u200B Laptop", "x"), "Anna Gerber", "Annas Laptop"},
      {sources("Anna\r\n\tGerber\u202E", "x", "x", "Laptop\tK\u00FCche", "x"), "Anna Gerber",
       "Laptop K\u00FCche"},
      // the joiners are spelling: an emoji stays one picture, Persian keeps its form
      {sources("\U0001F469\u200D\U0001F4BB Anna", "x", "x", "\u0645\u06CC\u200C\u0632", "x"),
       "\U0001F469\u200D\U0001F4BB Anna", "\u0645\u06CC\u200C\u0632"},
      // joiners alone are nothing to see
      {sources("\u200D", "Anna Gerber", "x", " \u200C ", "laptop"), "Anna Gerber", "laptop"},
      {sources(" \tAnna ", "x", "x", "  Büro-PC\n", "x"), "Anna", "Büro-PC"},
      // cut to 120 characters, and trimmed again after the cut
      {sources(long121, "x", "x", std::string(119, 'y') + " z", "x"), std::string(120, 'x'),
       std::string(119, 'y')},
  };
  for (const auto& c : cases) {
    auto sender = kv::PrintSender::current(c.sources);
    EXPECT_EQ(sender.name, c.name);
    EXPECT_EQ(sender.computer, c.computer);
    // validate() throws on text it refuses, so this ties the two rules together: whatever
    // current() returns must already be an acceptable display name and come back unchanged.
    EXPECT_EQ(kv::PrinterDisplayName::validate(sender.name), sender.name);
    if (sender.computer) {
      EXPECT_EQ(kv::PrinterDisplayName::validate(*sender.computer), *sender.computer);
    }
  }
}

TEST(PrintSender, SystemSourcesReadTheSettingsStore) {
  kv::test::TempFolder temp;
  kv::test::ScopedEnvironment env;
  env.set("XDG_CONFIG_HOME", temp.path().string());
  auto& store = kv::SettingsStore::standard();
  // ASSERT ends the test before the first write if the store is not inside the temporary folder.
  ASSERT_EQ(store.file(), temp / "Kestrovane" / "settings.json");

  store.setString("senderDisplayName", "  Empfang\nVorne ");
  EXPECT_EQ(kv::PrintSender::current().name, "Empfang Vorne");
  // Without the setting the account's own names are used; they are never empty.
  store.remove("senderDisplayName");
  auto fromAccount = kv::PrintSender::current();
  EXPECT_FALSE(fromAccount.name.empty());
  store.setInteger("senderDisplayName", 5);  // not a string: counts as missing
  EXPECT_EQ(kv::PrintSender::current().name, fromAccount.name);
  // This computer has a host name.
  EXPECT_TRUE(fromAccount.computer);
}

// A missing key gives nullopt but an empty assignment gives an empty string. When the key is
// repeated the last one wins, and quotes and backslash escapes are resolved.
TEST(PrintSender, MachineInfoPrettyHostName) {
  struct Case {
    std::string text;
    Text expected;
  } cases[] = {
      {"PRETTY_HOSTNAME=Buero\n", "Buero"},
      {"PRETTY_HOSTNAME=\"Annas Büro-PC\"\nCHASSIS=laptop\n", "Annas Büro-PC"},
      {"CHASSIS=laptop\nPRETTY_HOSTNAME='Lab \"A\"'\n", "Lab \"A\""},
      {"PRETTY_HOSTNAME=\"Say \\\"hi\\\"\"", "Say \"hi\""},
      {"PRETTY_HOSTNAME=Two\\ Words", "Two Words"},
      {"# PRETTY_HOSTNAME=commented\nCHASSIS=desktop\n", std::nullopt},
      {"PRETTY_HOSTNAME=\n", ""},
      {"", std::nullopt},
      {"PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second\n", "second"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kv::prettyHostNameFromMachineInfo(c.text), c.expected) << c.text;
}

TEST(PrintSender, JsonForm) {
  kv::PrintSender full{"Anna", "Annas Computer"};
  // Compared as exact text, so key order matters: computer comes before name. An absent computer
  // is left out, not written as null.
  EXPECT_EQ(kv::dumpJson(full.toJson()), R"({"computer":"Annas Computer","name":"Anna"})");
  kv::PrintSender bare{"Anna", std::nullopt};
  EXPECT_EQ(kv::dumpJson(bare.toJson()), R"({"name":"Anna"})");

  auto read = [](std::string_view text) {
    return kv::readJson(text, [](kv::JsonReader& r) { return kv::PrintSender::read(r); });
  };
  EXPECT_EQ(read(R"({"name":"Anna","computer":"Annas Computer"})"), full);
  EXPECT_EQ(read(R"({"name":"Anna","computer":null})"), bare);
  EXPECT_EQ(read(R"({"name":"Anna","extra":1})"), bare);
  EXPECT_NE(full, bare);
  // The name is required and must be a string. A computer may be null or missing, but one of the
  // wrong type is refused rather than dropped.
  EXPECT_THROW(read(R"({"computer":"Annas Computer"})"), kv::JsonError);
  EXPECT_THROW(read(R"({"name":null})"), kv::JsonError);
  EXPECT_THROW(read(R"({"name":"Anna","computer":5})"), kv::JsonError);
}
