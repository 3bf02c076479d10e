// The pairing self-test's pieces that need no second computer: the command
// line and the run time, the peer's input limit, its Create-Job request and
// the checks of what comes back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <thread>

#include "diagnostics/PairingDiagnostics.h"
#include "records/IPPMessage.h"
#include "records/TransferError.h"

namespace kv {
namespace {

using Arguments = PairingDiagnostics::Arguments;

// Returns the message of a TransferError, or "" when the call returns normally, so an expected ""
// in the tests below means the check passed. An exception of another type is not caught here and
// fails the test.
std::string thrown(const std::function<void()>& call) {
  try {
    call();
  } catch (const TransferError& error) {
    return error.message();
  }
  return "";
}

TEST(PairingDiagnostics, SidesAndOptions) {
  // Without one of the two switches the result is empty. A switch counts only as a whole argument,
  // so the form with "=1" is not recognised.
  EXPECT_FALSE(PairingDiagnostics::options({"kestrovane", "--queue", "Q"}));
  EXPECT_FALSE(PairingDiagnostics::options({"kestrovane", "--pairing-host-test=1"}));

  auto peer = PairingDiagnostics::options({"kestrovane", "--pairing-peer-test"});
  ASSERT_TRUE(peer);
  EXPECT_FALSE(peer->host);
  EXPECT_EQ(peer->queue, "");
  EXPECT_EQ(peer->name, "Canon Studio");
  EXPECT_EQ(peer->invitationFile, "");
  EXPECT_EQ(peer->runTime, 600);

  // Both switches: the host. Options anywhere, the first occurrence counts.
  auto host = PairingDiagnostics::options({"kestrovane", "--pairing-peer-test", "--name", "Büro",
                                           "--queue", "Office", "--pairing-host-test", "--queue",
                                           "Other", "--invitation-file", "/tmp/code"});
  ASSERT_TRUE(host);
  EXPECT_TRUE(host->host);
  EXPECT_EQ(host->queue, "Office");
  EXPECT_EQ(host->name, "Büro");
  EXPECT_EQ(host->invitationFile, "/tmp/code");
  // An option as the last argument keeps its default.
  auto last = PairingDiagnostics::options({"kestrovane", "--pairing-host-test", "--name"});
  EXPECT_EQ(last->name, "Canon Studio");
}

TEST(PairingDiagnostics, RunTimeFollowsTheSecondsRuleAndSetsTheDeadline) {
  struct Case {
    const char* text;
    double seconds;
  };
  // Numbers are clamped to 10 to 1800: "3" becomes 10, "7200" becomes 1800, and "inf" counts as a
  // number and ends at 1800. Text that is not wholly a number gives the default 600, as do "nan"
  // and a blank before or after the digits. "--name" is taken as the value of --seconds, not as an
  // option.
  std::vector<Case> cases = {{"x", 600},   {"3", 10},      {"10", 10},     {"10.5", 10.5},
                             {"1e2", 100}, {"1800", 1800}, {"7200", 1800}, {"-5", 10},
                             {" 60", 600}, {"60 ", 600},   {"inf", 1800},  {"nan", 600},
                             {"", 600},    {"0x20", 32},   {"--name", 600}};
  for (const auto& c : cases) {
    PairingOptions defaults;
    // A clock that stands still makes the deadline exactly 1000 plus the run time, so the doubles
    // can be compared for equality.
    defaults.clock = Clock([] { return 1000.0; });
    auto options = PairingDiagnostics::options(
        {"kestrovane", "--pairing-host-test", "--seconds", c.text}, defaults);
    ASSERT_TRUE(options);
    EXPECT_EQ(PairingDiagnostics::deadline(*options), 1000 + c.seconds) << c.text;
  }
  // The bounds come from the options (tests shorten runs).
  PairingOptions shortRuns;
  // The second value is the lower bound: 0.1 is raised to 0.5, and with the clock at 0 the
  // deadline equals the run time.
  shortRuns.seconds = {5, 0.5, 3};
  shortRuns.clock = Clock([] { return 0.0; });
  auto options = PairingDiagnostics::options(
      {"kestrovane", "--pairing-host-test", "--seconds", "0.1"}, shortRuns);
  EXPECT_EQ(PairingDiagnostics::deadline(*options), 0.5);
}

TEST(PairingDiagnostics, CreateJobRequestIsByteExact) {
  auto request = PairingDiagnostics::createJobRequest(18640);
  std::string uri = "ipp://127.0.0.1:18640/ipp/print";
  Bytes expected = {0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x07, 0x01};
  // Appends one attribute: the tag, then name and value, each after its length in two bytes, high
  // byte first. An 18-character name gives 00 12.
  auto add = [&expected](std::uint8_t tag, const std::string& name, const std::string& value) {
    expected.push_back(tag);
    expected.push_back(static_cast<std::uint8_t>(name.size() >> 8));
    expected.push_back(static_cast<std::uint8_t>(name.size()));
    expected.insert(expected.end(), name.begin(), name.end());
    expected.push_back(static_cast<std::uint8_t>(value.size() >> 8));
    expected.push_back(static_cast<std::uint8_t>(value.size()));
    expected.insert(expected.end(), value.begin(), value.end());
  };
  // The comparison is byte for byte, so the order counts too; IPP wants the charset first and the
  // natural language second.
  add(0x47, "attributes-charset", "utf-8");
  add(0x48, "attributes-natural-language", "en");
  add(0x45, "printer-uri", uri);
  expected.push_back(0x03);
  EXPECT_EQ(request, expected);
  // Nine bytes precede the attributes, so the first tag is at 9 and its name length at 10 and 11:
  // 0x12 is 18, the length of "attributes-charset".
  EXPECT_EQ(expected[11], 0x12);  // the lengths of the byte table
  // The sum is 39, the low length byte of the second name: 0x1B is 27, the length of
  // "attributes-natural-language".
  EXPECT_EQ(expected[9 + 3 + 18 + 2 + 5 + 2], 0x1B);
}

TEST(PairingDiagnostics, CreateJobReplyMustBeARefusal) {
  struct Case {
    std::uint16_t status;
    const char* failure;
  };
  // The boundary lies between 0x03FF and 0x0400: from 0x0400 up a status counts as a refusal,
  // while anything lower means the job was not blocked.
  std::vector<Case> cases = {{0x0401, ""},
                             {0x0500, ""},
                             {0x0400, ""},
                             {0x0501, ""},
                             {0x0000, "Drucksperre nicht bestätigt."},
                             {0x0001, "Drucksperre nicht bestätigt."},
                             {0x03FF, "Drucksperre nicht bestätigt."}};
  auto request = PairingDiagnostics::createJobRequest(18640);
  for (const auto& c : cases) {
    auto reply = IPPMessage::rejection(request, c.status);
    EXPECT_EQ(thrown([&] { PairingDiagnostics::requireRefusedCreateJob(reply); }), c.failure)
        << std::hex << c.status;
  }
  // A reply that is not IPP fails with the codec's text.
  Bytes html = toBytes("<html>503</html>");
  // The codec throws IPPError, which thrown() does not handle, so this case has its own try block;
  // a quiet return must fail explicitly.
  try {
    PairingDiagnostics::requireRefusedCreateJob(html);
    ADD_FAILURE() << "accepted";
  } catch (const IPPError& error) {
    EXPECT_EQ(error.description(), "Ungültige IPP- oder HTTP-Nachricht.");
  }
}

TEST(PairingDiagnostics, CapabilityMustBePaused) {
  const std::string notPaused = "Testfreigabe ist nicht sicher gesperrt.";
  PrinterCapability capability;
  EXPECT_EQ(thrown([] { PairingDiagnostics::requirePausedCapability(std::nullopt); }), notPaused);
  // An unset flag is treated like false: only an explicit true passes.
  for (std::optional<bool> readOnly : {std::optional<bool>(), std::optional<bool>(false)}) {
    capability.readOnly = readOnly;
    EXPECT_EQ(thrown([&] { PairingDiagnostics::requirePausedCapability(capability); }), notPaused);
  }
  capability.readOnly = true;
  EXPECT_EQ(thrown([&] { PairingDiagnostics::requirePausedCapability(capability); }), "");
}

TEST(PairingDiagnostics, InputIsBoundedAndRepaired) {
  ::signal(SIGPIPE, SIG_IGN);  // the reader stops early on long input
  auto through = [](const std::string& text) {
    int pipe[2];
    EXPECT_EQ(::pipe(pipe), 0);
    // Writing needs its own thread, because a pipe holds a limited amount and a long text would
    // block before readInput starts. Closing the write end gives the reader its end of input.
    std::thread writer([&text, fd = pipe[1]] {
      std::size_t at = 0;
      while (at < text.size()) {
        auto n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
    std::string result;
    try {
      result = PairingDiagnostics::readInput(pipe[0]);
    } catch (const TransferError& error) {
      // The prefix keeps a refusal apart from text that was read.
      result = "failed: " + error.message();
    }
    ::close(pipe[0]);
    // The read end must be closed before this join: a writer still blocked on a full pipe then
    // gets an error and leaves its loop, instead of waiting forever.
    writer.join();
    return result;
  };
  EXPECT_EQ(through("KV1.abc\n"), "KV1.abc\n");  // untrimmed: the parser trims
  EXPECT_EQ(through(""), "");
  // Exactly 65536 bytes are still accepted; one more is refused.
  EXPECT_EQ(through(std::string(65536, 'A')), std::string(65536, 'A'));
  EXPECT_EQ(through(std::string(65537, 'A')), "failed: Ungültiger Verbindungscode.");
  EXPECT_EQ(through(std::string(1 << 20, 'A')), "failed: Ungültiger Verbindungscode.");
  // A byte that is not valid UTF-8 becomes U+FFFD (EF BF BD) and does not make the read fail.
  EXPECT_EQ(through("KV1.\xff"), "KV1.\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kv
