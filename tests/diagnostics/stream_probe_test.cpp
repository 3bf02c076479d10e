// The transport probe's pieces that need no relay: the settings read from the
// command line (payload sizes, switches, the session), the host's relay list
// and token input, the waits the environment may shorten, the dummy document
// and the result object.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Uuid.h"
#include "diagnostics/DiagnosticMode.h"
#include "diagnostics/ProbeDocument.h"
#include "diagnostics/StreamProbe.h"
#include "fixtures/TempFolder.h"
#include "records/TransferError.h"

namespace kv {
namespace {

using Arguments = StreamProbe::Arguments;
// Signed 64-bit, the type the cases below store their sizes in, so 512 * MiB is computed in that
// width and not in int.
constexpr std::int64_t MiB = 1048576;

// Reads in binary so that the length is the file's byte count. A file that cannot be opened gives
// "", which shows up as a failed size or content check in the caller and not as an exception.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StreamProbe, PayloadSizeFromTheMegabytesText) {
  struct Case {
    std::string text;
    std::int64_t bytes;
  };
  // Three outcomes: a whole number that fits a signed 64-bit integer is clamped to 1..512, and
  // other text falls back to 5. So "-9223372036854775808" still parses and becomes 1 MiB, while
  // "-9223372036854775809" does not fit and becomes 5 MiB. "9223372036854775807" has to be clamped
  // before it is multiplied by 1048576, or the product would overflow.
  std::vector<Case> cases = {
      {"0", 1 * MiB},
      {"1", 1 * MiB},
      {"-3", 1 * MiB},
      {"-0", 1 * MiB},
      {"-9223372036854775808", 1 * MiB},
      {"2", 2 * MiB},
      {"+7", 7 * MiB},
      {"007", 7 * MiB},
      {"512", 512 * MiB},
      {"513", 512 * MiB},
      {"100000", 512 * MiB},
      {"9223372036854775807", 512 * MiB},
      {"", 5 * MiB},
      {"abc", 5 * MiB},
      {"5MB", 5 * MiB},
      {" 7", 5 * MiB},
      {"7 ", 5 * MiB},
      {"99999999999999999999", 5 * MiB},
      {"9223372036854775808", 5 * MiB},
      {"-9223372036854775809", 5 * MiB},
      {"+", 5 * MiB},
      {"-", 5 * MiB},
      {"+-5", 5 * MiB},
      {"1.5", 5 * MiB},
      {"0x10", 5 * MiB},
      {"--force-proxy", 5 * MiB},
  };
  for (const auto& c : cases) EXPECT_EQ(StreamProbe::payloadSize(c.text), c.bytes) << c.text;
}

TEST(StreamProbe, SettingsFromTheCommandLine) {
  EXPECT_FALSE(StreamProbe::settings({"kestrovane", "--queue", "q"}));
  // The switch has to match as a whole word; a longer one that merely begins with it selects no
  // side.
  EXPECT_FALSE(StreamProbe::settings({"kestrovane", "--stream-probe-hosts"}));
  EXPECT_FALSE(StreamProbe::settings({"--stream-probe-peer"}));  // the program path

  // The size text is "--force-proxy", and the relay is still forced.
  auto peer = StreamProbe::settings(
      {"kestrovane", "--stream-probe-peer", "--probe-megabytes", "--force-proxy"});
  // ASSERT and not EXPECT, because the lines after it dereference the optional.
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->side, StreamProbe::Side::peer);
  EXPECT_EQ(peer->payloadSize, 5 * MiB);
  EXPECT_TRUE(peer->forceProxy);
  EXPECT_EQ(peer->output, "");
  EXPECT_EQ(peer->invitationFile, "");

  // Both switches: the host; options anywhere, the first occurrence counts.
  Arguments both = {"kestrovane",
                    "--probe-output",
                    "out.json",
                    "--stream-probe-peer",
                    "--queue",
                    "Buero",
                    "--stream-probe-host",
                    "--invitation-file",
                    "code.txt",
                    "--queue",
                    "Other",
                    "--probe-megabytes",
                    "12"};
  // "Buero" comes before "Other", so it is the queue; "12" gives 12 * 1048576 bytes. The host side
  // wins although the peer switch stands earlier in the list.
  auto host = StreamProbe::settings(both);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->side, StreamProbe::Side::host);
  EXPECT_EQ(host->queue, "Buero");
  EXPECT_EQ(host->output, "out.json");
  EXPECT_EQ(host->invitationFile, "code.txt");
  EXPECT_EQ(host->payloadSize, 12 * MiB);
  EXPECT_FALSE(host->forceProxy);
  // The list is kept whole, program path included, in the same form that relayList takes.
  EXPECT_EQ(host->arguments, both);

  // Without a session each run makes its own lower-case one; a given one is
  // kept as written.
  auto first = StreamProbe::settings({"kestrovane", "--stream-probe-peer"});
  auto second = StreamProbe::settings({"kestrovane", "--stream-probe-peer"});
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(Uuid::parse(first->session));
  // Parsing and printing in lower case gives the canonical form, so equality shows that the
  // generated text was already in it.
  EXPECT_EQ(first->session, Uuid::parse(first->session)->lower());
  EXPECT_NE(first->session, second->session);
  // Upper case on purpose: if the session were normalised on the way, the comparison and the
  // folder paths below would differ.
  std::string upper = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
  auto given =
      StreamProbe::settings({"kestrovane", "--stream-probe-host", "--probe-session", upper});
  EXPECT_EQ(given->session, upper);
  // The side is the last path component, so a host and a peer that run one session under the same
  // root keep separate folders.
  EXPECT_EQ(StreamProbe::probeFolder("/root", upper, StreamProbe::Side::host),
            "/root/transport-probes/" + upper + "/host");
  EXPECT_EQ(StreamProbe::probeFolder("/root", upper, StreamProbe::Side::peer),
            "/root/transport-probes/" + upper + "/peer");
}

TEST(StreamProbe, RelayListOfTheHost) {
  // The second URL carries a port and a path, so the filter cases show that --probe-relay is
  // compared with the host name alone, not with the whole URL.
  std::vector<RelayEndpoint> endpoints = {
      {"print1", "https://relay-a.example.net"},
      {"print2", "https://relay-b.example.net:8443/base"},
  };
  // Tokens are looked up by endpoint name. "other" belongs to no endpoint and must not add a relay
  // to any expected list.
  StreamProbe::Tokens tokens = {{"print1", "token-1"}, {"print2", "token-2"}, {"other", "x"}};
  using List = std::vector<RelayEnrollment>;
  struct Case {
    const char* what;
    Arguments arguments;
    StreamProbe::Tokens tokens;
    List relays;
  };
  std::vector<Case> cases = {
      {"all built-in ones, in order",
       {"k"},
       tokens,
       {{"print1", "https://relay-a.example.net", "token-1"},
        {"print2", "https://relay-b.example.net:8443/base", "token-2"}}},
      {"a token missing stays empty",
       {"k"},
       {{"print2", "token-2"}},
       {{"print1", "https://relay-a.example.net", ""},
        {"print2", "https://relay-b.example.net:8443/base", "token-2"}}},
      {"kept by host name",
       {"k", "--probe-relay", "relay-b.example.net"},
       tokens,
       {{"print2", "https://relay-b.example.net:8443/base", "token-2"}}},
      {"no relay has that host", {"k", "--probe-relay", "unknown.example"}, tokens, {}},
      {"an empty value filters nothing",
       {"k", "--probe-relay", ""},
       tokens,
       {{"print1", "https://relay-a.example.net", "token-1"},
        {"print2", "https://relay-b.example.net:8443/base", "token-2"}}},
      {"loopback: one relay with print2's token, --probe-relay ignored",
       {"k", "--probe-relay", "relay-a.example.net", "--probe-loopback"},
       tokens,
       {{"print2", "http://127.0.0.1:18770", "token-2"}}},
      {"loopback without a print2 token",
       {"k", "--probe-loopback"},
       {},
       {{"print2", "http://127.0.0.1:18770", ""}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StreamProbe::relayList(c.arguments, c.tokens, endpoints), c.relays) << c.what;

  // An endpoint without a usable URL stays unless a host is asked for.
  std::vector<RelayEndpoint> unset = {{"print1", ""}, {"print2", "https://relay-b.example.net"}};
  EXPECT_EQ(StreamProbe::relayList({"k"}, {}, unset).size(), 2u);
  // An empty URL has no host that could equal the one asked for, so print1 drops out; print2
  // stays, with an empty token because none was given.
  EXPECT_EQ(StreamProbe::relayList({"k", "--probe-relay", "relay-b.example.net"}, {}, unset),
            (List{{"print2", "https://relay-b.example.net", ""}}));
}

TEST(StreamProbe, HostInputIsAnObjectOfStrings) {
  EXPECT_TRUE(StreamProbe::tokens("{}").empty());
  EXPECT_EQ(StreamProbe::tokens(R"({"print1":"a","print2":"b","more":"c"})"),
            (StreamProbe::Tokens{{"more", "c"}, {"print1", "a"}, {"print2", "b"}}));
  // One bad value spoils the whole object, even beside a good one as in the print2 null case. The
  // last text is well-formed JSON apart from the byte 0xff, which is not valid UTF-8.
  for (std::string bad :
       {"", " ", "[]", "\"print1\"", "null", R"({"print1":1})", R"({"print1":"a","print2":null})",
        R"({"print1":["a"]})", "{", "{\"print1\":\"\xff\"}"}) {
    try {
      StreamProbe::tokens(bad);
      // Reached when nothing was thrown. An exception of another type is not caught here and fails
      // the test by itself.
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const TransferError& error) {
      EXPECT_EQ(error.message(), "Ungültige Einrichtung.") << bad;
    }
  }
}

TEST(StreamProbe, InputIsReadToItsEndUpToTheLimit) {
  // Sends text through a pipe and returns what readInput made of it, or nullopt if it threw; an
  // empty input is therefore "" and stays distinct from a refusal.
  auto through = [](const std::string& text, std::size_t limit) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // A pipe holds a limited amount, so writing a long text on this thread before reading would
    // block for good.
    std::thread writer([&] {
      std::size_t done = 0;
      while (done < text.size()) {
        // write may take just part of the data, so the loop goes on from done; an error ends it,
        // which is how the writer stops once the reading end is closed.
        auto n = ::write(fds[1], text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fds[1]);
    });
    std::optional<std::string> read;
    try {
      read = DiagnosticMode::readInput(fds[0], limit);
    } catch (...) {
    }
    ::close(fds[0]);  // a writer still blocked on a full pipe gets EPIPE
    // Joined after the reading end is closed, or a blocked writer would never finish. The EPIPE
    // exit also needs SIGPIPE ignored, as done before the first call; otherwise the signal would
    // end the test program.
    writer.join();
    return read;
  };
  ::signal(SIGPIPE, SIG_IGN);
  // The limit is inclusive: 8192 bytes pass at a limit of 8192, and 8193 are refused rather than
  // cut short.
  EXPECT_EQ(through("", 8192), "");
  EXPECT_EQ(through(std::string(8192, 'a'), 8192), std::string(8192, 'a'));
  EXPECT_FALSE(through(std::string(8193, 'a'), 8192));
  EXPECT_EQ(through(std::string(65536, 'b'), 65536)->size(), 65536u);
  // Well beyond the limit plus the 64 KiB a Linux pipe holds by default, so the writer is still
  // busy when the reader gives up.
  EXPECT_FALSE(through(std::string(200000, 'b'), 65536));
}

TEST(StreamProbe, EnvironmentOnlyShortensTheWaits) {
  test::ScopedEnvironment environment;
  // Cleared first, so that values inherited from the calling shell cannot change the defaults
  // checked here.
  environment.set(StreamProbe::deadlineVariable, std::nullopt);
  environment.set(StreamProbe::roomHoldVariable, std::nullopt);
  environment.set("KESTROVANE_STUN_SERVER", std::nullopt);
  auto standard = StreamProbe::configured();
  EXPECT_EQ(standard.deadline, 1200);
  EXPECT_EQ(standard.roomHold, std::chrono::milliseconds(20000));
  EXPECT_EQ(standard.pause, std::chrono::milliseconds(300));
  // Compared with a default-constructed options object, so a changed default server needs no edit
  // here.
  EXPECT_EQ(standard.engine.direct.stunServer, DirectTransportOptions().stunServer);

  // Both variables are in seconds and may be fractions: "0.25" becomes 250 ms.
  environment.set(StreamProbe::deadlineVariable, "2.5");
  environment.set(StreamProbe::roomHoldVariable, "0.25");
  // Set but empty differs from unset: it yields an empty server name, not the default one.
  environment.set("KESTROVANE_STUN_SERVER", "");
  auto shortened = StreamProbe::configured();
  EXPECT_EQ(shortened.deadline, 2.5);
  EXPECT_EQ(shortened.roomHold, std::chrono::milliseconds(250));
  EXPECT_EQ(shortened.engine.direct.stunServer, "");

  // 5000 exceeds the standard 1200 and "soon" is no number, so both waits keep their standard
  // values.
  environment.set(StreamProbe::deadlineVariable, "5000");
  environment.set(StreamProbe::roomHoldVariable, "soon");
  auto longer = StreamProbe::configured();
  EXPECT_EQ(longer.deadline, 1200);
  EXPECT_EQ(longer.roomHold, std::chrono::milliseconds(20000));
}

TEST(StreamProbe, DummyDocumentIsAHeaderAndZeros) {
  test::TempFolder folder("kv-probe-document");
  auto file = folder / "test.pdf";
  ProbeDocument::create(file, 3 * MiB);
  std::string text = fileText(file);
  // Checked first because the search for non-zero bytes from offset 44 would also find nothing in
  // a file that is too short.
  ASSERT_EQ(text.size(), 3u * MiB);
  // The two header lines take 9 + 35 = 44 bytes, line ends included; zeros follow from offset 44.
  EXPECT_EQ(text.substr(0, 44), "%PDF-1.7\nTRANSPORT DIAGNOSTIC - NEVER PRINT\n");
  EXPECT_EQ(text.find_first_not_of('\0', 44), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permission and special bits, so the mode must
  // be exactly read and write for the owner.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // An earlier, longer file with another mode is replaced whole.
  std::ofstream(file, std::ios::binary) << std::string(5 * MiB, 'x');
  ::chmod(file.c_str(), 0644);
  // Size and zero check together show that none of the 5 MiB of 'x' is left. The mode matters as
  // well: one passed to open applies just to a file being created, so 0644 would survive a plain
  // rewrite.
  ProbeDocument::create(file, MiB);
  text = fileText(file);
  EXPECT_EQ(text.size(), 1u * MiB);
  EXPECT_EQ(text.find_first_not_of('\0', 44), std::string::npos);
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // Never written through a link planted in its place.
  auto target = folder / "elsewhere";
  std::ofstream(target) << "keep";
  auto link = folder / "linked.pdf";
  std::filesystem::create_symlink(target, link);
  EXPECT_THROW(ProbeDocument::create(link, MiB), std::system_error);
  // The exception alone would not prove this, as a failure could also come after the target had
  // been emptied.
  EXPECT_EQ(fileText(target), "keep");
}

TEST(StreamProbe, ResultObjectIsCompactWithSortedKeys) {
  StoredPrintJob job;
  job.id = "7f0e3a52-9b1c-4d2e-8f3a-0b1c2d3e4f50";
  job.report.transport = "direct";
  // 5 * 1048576 = 5242880. The adjacent raw strings join into one line without spaces, and the
  // comparison is exact, so key order and spacing count.
  EXPECT_EQ(StreamProbe::resultText(job, 5 * MiB),
            R"({"bytes":5242880,"job":"7f0e3a52-9b1c-4d2e-8f3a-0b1c2d3e4f50","nativeJobs":0,)"
            R"("ok":true,"payloadDeleted":true,"transport":"direct"})");
  job.report.transport = "proxy";
  // Without a size the "bytes" key is left out altogether, not written as null.
  EXPECT_EQ(StreamProbe::resultText(job, std::nullopt),
            R"({"job":"7f0e3a52-9b1c-4d2e-8f3a-0b1c2d3e4f50","nativeJobs":0,"ok":true,)"
            R"("payloadDeleted":true,"transport":"proxy"})");
  job.report.transport.reset();
  // A job that recorded no transport still gets the key, with "unknown" as its value.
  EXPECT_NE(StreamProbe::resultText(job, std::nullopt).find(R"("transport":"unknown")"),
            std::string::npos);
}

}  // namespace
}  // namespace kv
