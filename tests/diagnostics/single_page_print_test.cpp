// The single test page: the page itself (read back with the poppler tools, as
// a person's PDF viewer would), the command line, the host's authorisation
// over a stored list, and the single-instance lock both commands hold.
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "base/Runtime.h"
#include "base/Uuid.h"
#include "diagnostics/SinglePagePrintTest.h"
#include "diagnostics/TestPage.h"
#include "fixtures/ProgramRun.h"
#include "fixtures/TempFolder.h"
#include "records/ConnectionVault.h"
#include "records/VaultTestSupport.h"

namespace kv {
namespace {

using test::MemorySecretStore;
using test::TempFolder;
using Connections = ConnectionVault::Connections;

// The hex letters matter: PausedShareAdmitsTheJobAndNothingElseChanges folds this id to lower case
// and expects a refusal, which an id made of digits alone could not show.
const std::string jobID = "0A1B2C3D-AAAA-4BBB-8CCC-0123456789AB";  // as typed: upper case

// A non-zero exit is recorded with EXPECT, not thrown, so the caller goes on with whatever output
// there was and its own checks may fail as well. argv must not be empty, because argv[0] names the
// program in the message.
std::string run(const std::vector<std::string>& argv) {
  auto result = test::runProgram(argv, test::currentEnvironment());
  EXPECT_EQ(result.exitStatus, 0) << argv[0] << ": " << result.errors;
  return result.output;
}

// Empty lines inside the text are kept, but a final newline adds none: "a\n\nb\n" gives "a", "",
// "b". The page test relies on this to address lines by position.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The stream is closed when the function returns, so the bytes are written out before a poppler
// tool opens the returned path. Binary mode keeps the PDF bytes unchanged.
std::filesystem::path writeFile(const TempFolder& folder, const std::string& name,
                                const Bytes& bytes) {
  auto path = folder / name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The page is judged twice, by the program's own pageCount and by separate poppler processes, so
// an error in the program's PDF reading cannot hide an error in its drawing.
TEST(TestPage, IsOneA4PageWithTheTwelveLinesInAnEmbeddedNimbusSans) {
  TempFolder folder("kv-test-page");
  auto pdf = SinglePagePrintTest::page(jobID);
  EXPECT_EQ(TestPage::pageCount(pdf), 1u);
  auto file = writeFile(folder, "page.pdf", pdf).string();

  auto info = run({"/usr/bin/pdfinfo", file});
  // The newline belongs to the search text: without it a count of 10 or 12 would match as well.
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  // A4 in points of 1/72 inch: 210 mm / 25.4 * 72 = 595.28 and 297 mm / 25.4 * 72 = 841.89.
  EXPECT_NE(info.find("Page size:       595.28 x 841.89 pts"), std::string::npos) << info;
  // Only cairo's own entries: no title, author, subject, keywords or creator.
  EXPECT_NE(info.find("Producer:        cairo"), std::string::npos) << info;
  // pdfinfo prints a line only for entries the document has, so a missing label means a missing
  // entry.
  for (const char* entry : {"Title:", "Author:", "Subject:", "Keywords:", "Creator:"})
    EXPECT_EQ(info.find(entry), std::string::npos) << entry << "\n" << info;

  // pdftotext keeps the gaps of the empty lines as empty lines.
  auto lines = splitLines(run({"/usr/bin/pdftotext", file, "-"}));
  // The check must stop the test here, because the loop below reads up to index 11. More than
  // twelve lines are accepted: pdftotext ends a page with a form feed, which splitLines returns as
  // one more line.
  ASSERT_GE(lines.size(), 12u);
  std::vector<std::string> expected = {
      "KESTROVANE",
      "Eine Testseite aus der Ferne",
      "",
      "Genau eine Seite · ein Exemplar · einseitig",
      "",
      "Über HTTPS verschlüsselt übertragen.",
      "Empfangen und über die Studio-App an den Canon übergeben.",
      "",
      "Auftrag: " + jobID,
      "",  // the time, checked below
      "",
      "Bitte später den tatsächlichen Ausdruck kontrollieren.",
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The creation time differs with each run, so index 9 is left out here and only its form is
    // checked by the pattern below.
    if (i == 9) continue;
    EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
  }
  EXPECT_TRUE(
      std::regex_match(lines[9], std::regex(R"(^Erstellt: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)")))
      << lines[9];

  auto fonts = run({"/usr/bin/pdffonts", file});
  // The plus sign follows the prefix of an embedded subset. The next columns are type (one or two
  // words), encoding and "emb", which must be yes: in "ABCDEF+NimbusSans-Regular  Type 1C  WinAnsi
  // yes" the optional group takes " 1C", so that yes is read from the right column.
  std::regex nimbus(R"(\+NimbusSans-Regular\s+\S+( \S+)?\s+\S+\s+yes\s)");
  EXPECT_TRUE(std::regex_search(fonts, nimbus)) << fonts;
}

TEST(TestPage, TimeIsUtcAndLinesFollowTheTable) {
  // 20513 days of 86400 seconds lead to 2026-03-01, and the remaining 33300 seconds are 09:15. A
  // conversion to local time would fail here on a machine whose zone is not at UTC.
  EXPECT_EQ(TestPage::timeText(1772356500), "2026-03-01T09:15:00Z");
  EXPECT_EQ(TestPage::timeText(0), "1970-01-01T00:00:00Z");
  // "abc" is no UUID: the lines take the job text as given, and the check of ids belongs to the
  // command. Indices 8 and 9 are the same positions that the page test reads back.
  auto lines = TestPage::lines("abc", 1772356500);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[8], "Auftrag: abc");
  EXPECT_EQ(lines[9], "Erstellt: 2026-03-01T09:15:00Z");
}

TEST(TestPage, PageCountReadsOnlyRealDocuments) {
  // Two pages drawn with cairo count as two.
  Bytes twoPages;
  // cairo hands over the document in pieces, so each call appends to the buffer passed as closure.
  // The lambda captures nothing, as it must to convert to cairo's plain function pointer.
  auto append = [](void* closure, const unsigned char* data, unsigned int length) {
    auto* bytes = static_cast<Bytes*>(closure);
    bytes->insert(bytes->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
  };
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append, &twoPages, 100, 100);
  cairo_t* cr = cairo_create(surface);
  // Each call closes a page even though nothing was drawn on it, which makes two blank pages.
  cairo_show_page(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  // Finishing writes the rest of the document through append, so twoPages is complete only after
  // this call and must live at least until then.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  EXPECT_EQ(TestPage::pageCount(twoPages), 2u);

  // The header alone is right. The result has to be no value, not a count of zero, and the same
  // holds for the empty view below.
  std::string notPdf = "%PDF-1.5\nthis is not a document";
  EXPECT_EQ(TestPage::pageCount(
                ByteView(reinterpret_cast<const std::uint8_t*>(notPdf.data()), notPdf.size())),
            std::nullopt);
  EXPECT_EQ(TestPage::pageCount(ByteView()), std::nullopt);
}

// request only picks values out of the arguments and judges none of them: a missing job or room
// comes back as an empty string with the request still present. Such ids are refused later, when
// the command runs.
TEST(SinglePagePrintTest, CommandLine) {
  using Arguments = SinglePagePrintTest::Arguments;
  struct Case {
    const char* what;
    Arguments arguments;
    bool requested;
    bool authorize;
    const char* job;
    const char* room;
  };
  // Each switch is searched for on its own. With "--queue-test-page --room R" the job becomes
  // "--room", the next argument, while the search for the room still finds that same "--room" and
  // takes "R".
  std::vector<Case> cases = {
      {"neither switch", {"kestrovane", "--room", "r"}, false, false, "", ""},
      {"authorise",
       {"kestrovane", "--authorize-test-job", "J", "--room", "R"},
       true,
       true,
       "J",
       "R"},
      {"queue", {"kestrovane", "--room", "R", "--queue-test-page", "J"}, true, false, "J", "R"},
      {"both: the authorisation and its job id",
       {"kestrovane", "--queue-test-page", "Q", "--authorize-test-job", "A", "--room", "R"},
       true,
       true,
       "A",
       "R"},
      {"room missing", {"kestrovane", "--queue-test-page", "J"}, true, false, "J", ""},
      {"room last", {"kestrovane", "--queue-test-page", "J", "--room"}, true, false, "J", ""},
      {"switch last", {"kestrovane", "--room", "R", "--queue-test-page"}, true, false, "", "R"},
      {"first occurrence counts",
       {"kestrovane", "--queue-test-page", "J", "--room", "R1", "--room", "R2"},
       true,
       false,
       "J",
       "R1"},
      {"value is the next argument whatever it is",
       {"kestrovane", "--queue-test-page", "--room", "R"},
       true,
       false,
       "--room",
       "R"},
      {"switch must match whole", {"kestrovane", "--queue-test-page=J"}, false, false, "", ""},
  };
  for (const auto& c : cases) {
    auto request = SinglePagePrintTest::request(c.arguments);
    // This stops the test on a mismatch, since the lines below dereference the request. Where none
    // is expected, the job and room of the case are not compared.
    ASSERT_EQ(request.has_value(), c.requested) << c.what;
    if (!request) continue;
    EXPECT_EQ(request->authorize, c.authorize) << c.what;
    EXPECT_EQ(request->jobID, c.job) << c.what;
    EXPECT_EQ(request->room, c.room) << c.what;
  }
}

// The authorisation over a list kept in an in-memory store.
class Authorisation : public ::testing::Test {
 protected:
  // The store must be in place before storeList or authorise runs, as both reach the list through
  // ConnectionVault. A new one for each test means that no list carries over.
  void SetUp() override {
    store = std::make_shared<MemorySecretStore>();
    ConnectionVault::useStore(store);
  }
  // The chosen store is not tied to the fixture object, so it has to be taken back here or it
  // would stay in use after the test.
  void TearDown() override { ConnectionVault::useStore(nullptr); }

  // readOnly is the pause flag of the share: true means paused, and an absent value counts as not
  // paused.
  static PrinterConnection connection(const std::string& room, StationRole role, bool revoked,
                                      std::optional<bool> readOnly,
                                      std::optional<std::string> allowed = std::nullopt) {
    PrinterConnection c;
    c.id = room;
    c.relay = "https://relay.example";
    c.role = role;
    // The running number makes entries for the same room differ, so comparing whole lists also
    // notices swapped entries.
    c.token = "token-" + std::to_string(counter++);
    c.key = Bytes(32, 7);
    c.name = "Büro";
    if (role == StationRole::host) c.localQueue = "Buero";
    if (role == StationRole::peer) c.localPort = 18640;
    c.revoked = revoked;
    c.readOnly = readOnly;
    c.allowedTestJobID = allowed;
    return c;
  }
  void storeList(const Connections& list) {
    ConnectionVault::write(list, ConnectionVault::stationsAccount);
  }
  // value() fails the test when no list is stored. The test of an absent list therefore reads the
  // vault directly.
  Connections storedList() {
    return ConnectionVault::read<Connections>(ConnectionVault::stationsAccount).value();
  }
  // The outcome as the process reports it.
  SinglePagePrintTest::Outcome authorise(const std::string& job, const std::string& room) {
    // The lock is taken in the fixture's own folder, so a Kestrovane running on the same machine
    // does not disturb the tests.
    SinglePagePrintTest::Options options;
    options.instanceFolder = instance.path();
    auto outcome = runBlocking(SinglePagePrintTest::run({true, job, room}, options));
    // The outcome carries the instance lock. Without this release, a second call while the first
    // outcome is still alive would be refused as already running.
    outcome.instance.reset();
    return outcome;
  }

  static inline int counter = 0;
  std::shared_ptr<MemorySecretStore> store;
  TempFolder instance{"kv-instance"};
  const std::string room = Uuid::random().lower();
  const std::string otherRoom = Uuid::random().lower();
};

TEST_F(Authorisation, PausedShareAdmitsTheJobAndNothingElseChanges) {
  // The usable share stands between a host share of another room and a peer entry of the same
  // room, so a match on role alone or on room alone would change the wrong entry or be noticed in
  // the comparison.
  Connections list = {connection(otherRoom, StationRole::host, false, true),
                      connection(room, StationRole::host, false, true),
                      connection(room, StationRole::peer, false, std::nullopt)};
  storeList(list);
  auto outcome = authorise(jobID, room);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.line,
            "TEST_JOB_AUTHORIZED " + jobID + " · Allgemeine Drucksperre bleibt aktiv");
  auto expected = list;
  expected[1].allowedTestJobID = jobID;
  EXPECT_EQ(storedList(), expected);

  // The same id again succeeds; another one fails while the first is allowed.
  EXPECT_EQ(authorise(jobID, room).status, 0);
  EXPECT_EQ(storedList(), expected);
  auto second = authorise(Uuid::random().upper(), room);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.line,
            "Einzeltest fehlgeschlagen: Diese Freigabe kann nicht für den Einzeltest freigegeben "
            "werden.");
  EXPECT_EQ(storedList(), expected);
  // The id is compared as text: the same UUID in other letters is another id.
  std::string lower = jobID;
  // The cast to unsigned char is required, because tolower is undefined for negative char values.
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(authorise(lower, room).status, 1);
}

TEST_F(Authorisation, OnlyAnActivePausedHostShareOfTheRoom) {
  const std::string refused =
      "Einzeltest fehlgeschlagen: Diese Freigabe kann nicht für den Einzeltest freigegeben werden.";
  struct Case {
    const char* what;
    Connections list;
    int usable;  // index of the entry that gets the id, -1: refused
  };
  // The rows fix the order of the choice: first the earliest host entry of the room that is not
  // revoked, then its pause flag and any job already allowed. In the last row entry 0 is chosen
  // and refused for not being paused, although entry 1 would have qualified.
  std::vector<Case> cases = {
      {"not paused", {connection(room, StationRole::host, false, false)}, -1},
      {"paused absent counts as not paused",
       {connection(room, StationRole::host, false, std::nullopt)},
       -1},
      {"only a peer", {connection(room, StationRole::peer, false, true)}, -1},
      {"only revoked host shares",
       {connection(room, StationRole::host, true, true),
        connection(room, StationRole::host, true, true)},
       -1},
      {"another room only", {connection(otherRoom, StationRole::host, false, true)}, -1},
      {"empty list", {}, -1},
      {"another test job allowed",
       {connection(room, StationRole::host, false, true, Uuid::random().lower())},
       -1},
      {"peer and revoked entries before the usable one are passed over",
       {connection(room, StationRole::peer, false, true),
        connection(room, StationRole::host, true, true),
        connection(room, StationRole::host, false, true)},
       2},
      {"the first usable one, even when it is not paused",
       {connection(room, StationRole::host, false, false),
        connection(room, StationRole::host, false, true)},
       -1},
  };
  for (const auto& c : cases) {
    // Each case overwrites the whole list, so an id admitted in one case cannot affect the next.
    storeList(c.list);
    auto outcome = authorise(jobID, room);
    // For a refused case this copy stays unchanged, so the comparison below also proves that a
    // refusal alters nothing in the store.
    auto expected = c.list;
    if (c.usable >= 0) {
      EXPECT_EQ(outcome.status, 0) << c.what << ": " << outcome.line;
      expected[static_cast<std::size_t>(c.usable)].allowedTestJobID = jobID;
    } else {
      EXPECT_EQ(outcome.status, 1) << c.what;
      EXPECT_EQ(outcome.line, refused) << c.what;
    }
    EXPECT_EQ(storedList(), expected) << c.what;
  }
}

TEST_F(Authorisation, IdsMustBeUuidsAndAnAbsentListAdmitsNothing) {
  Connections list = {connection(room, StationRole::host, false, true)};
  storeList(list);
  const std::string invalid = "Einzeltest fehlgeschlagen: Ungültige Testkennung.";
  // Both ids are checked, and strictly: braces or a leading space around a valid UUID are refused,
  // not trimmed.
  for (auto [job, target] :
       std::vector<std::pair<std::string, std::string>>{{"", room},
                                                        {jobID, ""},
                                                        {"not-a-uuid", room},
                                                        {jobID, room + "x"},
                                                        {"{" + jobID + "}", room},
                                                        {" " + jobID, room}}) {
    auto outcome = authorise(job, target);
    EXPECT_EQ(outcome.status, 1) << job << " " << target;
    EXPECT_EQ(outcome.line, invalid) << job << " " << target;
  }
  EXPECT_EQ(storedList(), list);

  // This removes the list itself, unlike the stored empty list tested above. The answer is the
  // same refusal, and the command must not create a list on the way.
  store->items.clear();
  EXPECT_EQ(authorise(jobID, room).line,
            "Einzeltest fehlgeschlagen: Diese Freigabe kann nicht für den Einzeltest freigegeben "
            "werden.");
  EXPECT_FALSE(ConnectionVault::read<Connections>(ConnectionVault::stationsAccount));
}

TEST_F(Authorisation, FailsWhileTheStationHoldsTheInstanceLockAndAStoreFailurePassesThrough) {
  Connections list = {connection(room, StationRole::host, false, true)};
  storeList(list);
  {
    // The lock lasts until the end of this block, which is what lets the later run succeed.
    SingleInstance station(instance.path());
    ASSERT_TRUE(station.holds());
    auto outcome = authorise(jobID, room);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.line, "Einzeltest fehlgeschlagen: Kestrovane läuft bereits.");
    EXPECT_EQ(storedList(), list);
  }
  // Once the station has gone the command runs, and holds the lock while it does.
  SinglePagePrintTest::Options options;
  options.instanceFolder = instance.path();
  // run is called directly because the authorise helper drops the lock before it returns, and here
  // the lock has to be observed while the outcome still holds it.
  auto outcome = runBlocking(SinglePagePrintTest::run({true, jobID, room}, options));
  EXPECT_EQ(outcome.status, 0) << outcome.line;
  EXPECT_TRUE(SingleInstance(instance.path()).otherRunning());
  outcome.instance.reset();
  EXPECT_FALSE(SingleInstance(instance.path()).otherRunning());

  // By now the share already admits jobID, so this repeats an earlier success with a store that
  // fails on update. The failure must still end the command with status 1.
  store->updateStatus = -25291;
  auto failed = authorise(jobID, room);
  EXPECT_EQ(failed.status, 1);
  // rfind with position 0 tests for a prefix: the rest of the store's message is left open.
  EXPECT_EQ(failed.line.rfind("Einzeltest fehlgeschlagen: Schlüsselbund", 0), 0u) << failed.line;
}

}  // namespace
}  // namespace kv
