// The program's "--configure-relays" mode and the device key, run as separate
// processes over the file back-end of the secret store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/Base64.h"
#include "base/Crypto.h"
#include "base/Json.h"
#include "fixtures/ProgramRun.h"
#include "fixtures/TempFolder.h"
#include "records/ConnectionVault.h"
#include "records/DeviceCredentials.h"
#include "records/FileSecretStore.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::ProgramRun;

// KV_BINARY_DIR is a string literal joined at compile time, so the tests run the program from the
// build tree, which must have been built first.
const std::string program = KV_BINARY_DIR "/src/program/kestrovane";
// Compared byte for byte with the program's error output, so a changed wording there has to be
// changed here as well.
const std::string failedPrefix = "Interne Einrichtung fehlgeschlagen: ";

// A private home for the started processes. The folder belongs to this object, so it has to
// outlive the runs and the reading of the vault.
class ProcessHome {
 public:
  // folder_ is already set up here, although it is declared last, because members are initialised
  // before the constructor body runs.
  ProcessHome() {
    for (const char* name : {"data", "config", "runtime"}) fs::create_directories(folder_ / name);
  }
  // Points the home and XDG folders into the temporary folder, so a run does not touch the user's
  // own vault. The bus and display entries are names without a value. Entries in extra are added
  // last.
  std::vector<std::string> environment(std::vector<std::string> extra = {}) const {
    std::vector<std::string> overrides = {"HOME=" + folder_.path().string(),
                                          "XDG_DATA_HOME=" + (folder_ / "data").string(),
                                          "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
                                          "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
                                          "DBUS_SESSION_BUS_ADDRESS",
                                          "DISPLAY"};
    overrides.insert(overrides.end(), extra.begin(), extra.end());
    return test::currentEnvironment(overrides);
  }
  // Spells out the place that the program derives from XDG_DATA_HOME; if that layout changes, the
  // checks that nothing was stored would look in the wrong place.
  fs::path vaultFile() const { return folder_ / "data/Kestrovane/vault/secrets.json"; }
  // Opens a new store for each call, so it sees what another process has written since. The result
  // is empty if there is no data for the account.
  std::optional<Bytes> item(std::string_view account) const {
    return FileSecretStore(vaultFile()).copy(ConnectionVault::service, account).data;
  }
  const fs::path& path() const { return folder_.path(); }

 private:
  test::TempFolder folder_{"kv-configure"};
};

// The tokens go to the file vault here (no session bus): the line names it.
std::string storedLine(const ProcessHome& home) {
  return "Kestrovane: interne Einrichtung in der Datei „" + home.vaultFile().string() +
         "“ gespeichert.\n";
}

// Joins the text without escaping, so tokens must not contain quotes or backslashes.
std::string tokens(const std::string& one, const std::string& two) {
  return R"({"print1":")" + one + R"(","print2":")" + two + R"("})";
}

// Searches both output streams. A failure prints the position and the label, not the output
// itself. The secret must not be empty, since empty text is found at position 0 and would fail.
void expectNoSecret(const ProgramRun& run, const std::string& secret, const std::string& what) {
  EXPECT_EQ(run.output.find(secret), std::string::npos) << what;
  EXPECT_EQ(run.errors.find(secret), std::string::npos) << what;
}

TEST(ConfigureRelays, StoresTheTokensAndSaysSo) {
  ProcessHome home;
  // The lengths are 40 and 200 characters, both inside the accepted range of 32 to 256 that the
  // refused cases mark out.
  std::string one = "token-one-" + std::string(30, 'x'), two(200, 'b');
  ProgramRun run =
      test::runProgram({program, "--configure-relays"}, home.environment(), tokens(one, two));
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.output, storedLine(home));
  EXPECT_EQ(run.errors, "");
  expectNoSecret(run, one, "success");
  auto stored = home.item("relay-enrollment");
  ASSERT_TRUE(stored);
  // Compares parsed JSON, so spacing and member order of the stored text do not matter.
  EXPECT_EQ(parseJson(toString(*stored)), parseJson(tokens(one, two)));

  // The switch counts at any position, and nothing else of the program runs.
  std::string three(64, 'c');
  // Runs in the same home with other tokens, so the later comparison also shows that a second run
  // replaces the stored map.
  run = test::runProgram({program, "--help", "--configure-relays"}, home.environment(),
                         tokens(three, three));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, storedLine(home)) << "no usage text";
  EXPECT_EQ(parseJson(toString(*home.item("relay-enrollment"))), parseJson(tokens(three, three)));
}

TEST(ConfigureRelays, RefusesBadInputWithOneLineAndStoresNothing) {
  ProcessHome home;
  // Has 32 characters, the shortest accepted length; the run with valid further down confirms it.
  const std::string ok(32, 'k');
  // At 47 characters its length is acceptable, so a refusal comes from the rest of the input.
  const std::string secretLike = "s3cr3t-" + std::string(40, 'z');
  std::string valid = tokens(ok, ok);
  struct Case {
    const char* what;
    std::string input;
    const char* error;
  };
  // The first message covers input that is too long, no object, or of the wrong type; the second
  // covers an object with a missing token or one of the wrong length. The 8193-byte case is 89
  // bytes of valid JSON and 8104 spaces, so its size alone is at fault.
  std::vector<Case> cases = {
      {"8193 bytes", valid + std::string(8193 - valid.size(), ' '), "Ungültige Einrichtung."},
      {"1 MiB", std::string(1 << 20, '{'), "Ungültige Einrichtung."},
      {"empty", "", "Ungültige Einrichtung."},
      {"array", "[\"" + secretLike + "\"]", "Ungültige Einrichtung."},
      {"token as number", R"({"print1":1,"print2":")" + secretLike + "\"}",
       "Ungültige Einrichtung."},
      {"wrong key", R"({"print1":")" + secretLike + R"(","printX":")" + ok + "\"}",
       "Unvollständige Einrichtung."},
      {"missing key", R"({"print1":")" + secretLike + "\"}", "Unvollständige Einrichtung."},
      {"31 characters", tokens(secretLike, std::string(31, 'k')), "Unvollständige Einrichtung."},
      {"257 characters", tokens(std::string(257, 'k'), secretLike), "Unvollständige Einrichtung."},
  };
  // The cases share one home, so no successful run may come before the loop ends: the file check
  // needs a vault that has not been created yet.
  for (const auto& c : cases) {
    ProgramRun run = test::runProgram({program, "--configure-relays"}, home.environment(), c.input);
    EXPECT_EQ(run.exitStatus, 1) << c.what;
    EXPECT_EQ(run.output, "") << c.what;
    EXPECT_EQ(run.errors, failedPrefix + c.error + "\n") << c.what;
    expectNoSecret(run, secretLike, c.what);
    EXPECT_FALSE(fs::exists(home.vaultFile())) << c.what << ": nothing stored";
  }

  // A refused run leaves a stored map as it was.
  ASSERT_EQ(test::runProgram({program, "--configure-relays"}, home.environment(), valid).exitStatus,
            0);
  // Kept as raw text, so even a rewrite with the same meaning but other formatting would be
  // noticed.
  std::string before = toString(*home.item("relay-enrollment"));
  EXPECT_EQ(test::runProgram({program, "--configure-relays"}, home.environment(), "{}").exitStatus,
            1);
  EXPECT_EQ(toString(*home.item("relay-enrollment")), before);
}

// The child half of the device-key tests: runs only when the parent starts
// this program again with KV_DEVICE_KEY_CHILD naming a result file, and writes
// the public half of the key it gets there (never the key itself).
TEST(DeviceKeyChild, WritePublicKey) {
  const char* resultFile = std::getenv("KV_DEVICE_KEY_CHILD");
  // In a normal run of the test program the variable is not set, and this test has nothing to do.
  if (!resultFile) GTEST_SKIP() << "runs as a child process only";
  auto& credentials = DeviceCredentials::shared();
  // Must finish before key() is asked for. Plain children make this call too and still get the
  // stored key; the probe switch on the command line makes the difference.
  runBlocking(credentials.useEphemeralProbeKey());
  // The key is fetched before the result file is opened, so a failure here leaves no file, which
  // the test with the bad item checks.
  Bytes key = runBlocking(credentials.key());
  // The temporary stream is closed at the end of the statement, so the parent finds the complete
  // text once the child has ended.
  std::ofstream(resultFile) << hexEncode(Ed25519PrivateKey::fromRaw(key).publicKey());
}

// The test framework builds a new fixture for each test, so every test starts with an empty vault
// and an empty list of runs.
class DeviceKeyProcesses : public ::testing::Test {
 protected:
  std::string publicKeyOfChild(std::vector<std::string> extraArguments = {}) {
    fs::path result = home.path() / "public-key.txt";
    // Removes the previous child's result; otherwise a child that wrote nothing would seem to have
    // returned the old key.
    fs::remove(result);
    // The link is resolved in the parent, so the child is this same test program, and the filter
    // limits it to the one child test.
    std::vector<std::string> argv = {fs::read_symlink("/proc/self/exe").string(),
                                     "--gtest_filter=DeviceKeyChild.WritePublicKey"};
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    ProgramRun run =
        test::runProgram(argv, home.environment({"KV_DEVICE_KEY_CHILD=" + result.string()}));
    // EXPECT is needed because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
    // Kept so that expectNoKeyInOutputs can search the outputs once the stored key is known.
    runs.push_back(run);
    return test::readFile(result);
  }
  // The item is a JSON string with the key in Base64. A missing item or bad Base64 gives empty
  // bytes, so callers that need a key check the size.
  Bytes storedKey() {
    auto item = home.item("device-signing-v2");
    if (!item) return {};
    return base64Decode(parseJson(toString(*item)).get<std::string>()).value_or(Bytes{});
  }
  void expectNoKeyInOutputs(const Bytes& key) {
    for (const auto& run : runs) {
      expectNoSecret(run, base64Encode(key), "Base64 of the key");
      expectNoSecret(run, hexEncode(key), "hex of the key");
    }
  }

  ProcessHome home;
  std::vector<ProgramRun> runs;
};

TEST_F(DeviceKeyProcesses, TheSameKeyInEveryProcess) {
  std::string first = publicKeyOfChild();
  // 32 bytes in hex make 64 characters. Stopping here avoids comparing against an empty or partial
  // result.
  ASSERT_EQ(first.size(), 64u);
  Bytes stored = storedKey();
  ASSERT_EQ(stored.size(), 32u);
  // Derives the public half from the stored key in this process, which ties the child's answer to
  // the vault and not just to the next child.
  EXPECT_EQ(first, hexEncode(Ed25519PrivateKey::fromRaw(stored).publicKey()));
  EXPECT_EQ(publicKeyOfChild(), first);
  EXPECT_EQ(storedKey(), stored);
  expectNoKeyInOutputs(stored);
}

TEST_F(DeviceKeyProcesses, ProbeModesUseAThrowAwayKeyAndLeaveTheStoredOne) {
  std::string device = publicKeyOfChild();
  // The whole item is kept, so the later comparison would notice a changed encoding as well as a
  // changed key.
  auto item = home.item("device-signing-v2");
  std::string host = publicKeyOfChild({"--stream-probe-host"});
  std::string peer = publicKeyOfChild({"--stream-probe-peer"});
  EXPECT_EQ(host.size(), 64u);
  EXPECT_NE(host, device);
  EXPECT_NE(peer, device);
  EXPECT_NE(peer, host);
  EXPECT_EQ(home.item("device-signing-v2"), item) << "the stored item is unchanged";
  EXPECT_EQ(publicKeyOfChild(), device);
  expectNoKeyInOutputs(storedKey());
}

TEST_F(DeviceKeyProcesses, AStoredItemThatIsNoKeyFailsAndStays) {
  // The JSON and the Base64 are valid and only the length is wrong: 31 bytes where 32 are needed.
  std::string bad = "\"" + base64Encode(Bytes(31, 5)) + "\"";
  ASSERT_EQ(FileSecretStore(home.vaultFile())
                .add(ConnectionVault::service, "device-signing-v2", toBytes(bad)),
            SecretStatus::success);
  fs::path result = home.path() / "public-key.txt";
  // Starts the child directly because publicKeyOfChild expects exit status 0.
  ProgramRun run = test::runProgram(
      {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=DeviceKeyChild.WritePublicKey"},
      home.environment({"KV_DEVICE_KEY_CHILD=" + result.string()}));
  EXPECT_NE(run.exitStatus, 0);
  EXPECT_NE(run.output.find("Ed25519 private key must be 32 bytes"), std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(result));
  // The bad item must not be replaced by a new key, which would silently change the identity of
  // the device.
  EXPECT_EQ(toString(*home.item("device-signing-v2")), bad);
}

}  // namespace
}  // namespace kv
