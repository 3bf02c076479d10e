/*
 * Drives one print job from end to end and times it against a direct print, starting every server
 * and station it needs as child processes or fixtures. Each step runs through `step`, leaves its
 * results in members that later steps read (relay URLs and tokens, queue names, processes), and
 * returns a line of text for the step's report. The order is therefore fixed: relays and
 * scheduler, then the stations' settings, then the desktop, the stations and the printing. Waiting
 * is done by polling a condition up to `options_.timeout`, and many of these polls also check that
 * both stations still live, so a crash shows up with its log line instead of as a timeout.
 */
#include "stage/Stage.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/Base64.h"
#include "base/Crypto.h"
#include "base/DurableWrite.h"
#include "base/SettingsStore.h"
#include "fixtures/ProgramRun.h"
#include "stage/TrayPanel.h"
#include "ui/UiText.h"

namespace kv::stage {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

const std::string toolPath = "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
// Name asked for when the queue is made, and part of the printer log's file name in `saveLogs`.
// Commands to CUPS use `queue_`, the name that came back.
const std::string printerQueue = "Buero";
// The share's display name holds a non-ASCII letter, so the road also carries UTF-8 text; the
// programs run with LANG=C.UTF-8.
const std::string printerName = "Büro";

// KV_BINARY_DIR is a macro set at compile time, so the programs are found whatever the working
// directory is.
std::string binary(const std::string& relative) {
  return std::string(KV_BINARY_DIR) + "/" + relative;
}

// The last line of a program's output or log that says something.
std::string lastLine(const std::string& text) {
  // Trailing newlines and spaces are skipped first. For "a\nb\n" `end` is 2, the newline before it
  // is at 1, `begin` is 2, and one character, "b", is returned. Text of nothing but newlines and
  // spaces gives "".
  auto end = text.find_last_not_of("\n ");
  if (end == std::string::npos) return "";
  auto newline = text.rfind('\n', end);
  auto begin = newline == std::string::npos ? 0 : newline + 1;
  return text.substr(begin, end + 1 - begin);
}

// A file that cannot be opened reads as "", the same as an empty one. `startRelay` relies on this
// while the port file does not exist yet.
std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Takes the raw status of wait(), not an exit code: on Linux a raw 256 means exit status 1. The
// exit and signal macros are valid only after their own test, hence the order.
std::string exitText(int waitStatus) {
  if (WIFEXITED(waitStatus)) return "status " + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus)) return "signal " + std::to_string(WTERMSIG(waitStatus));
  return "unknown status";
}

// The virtual printer writes a document as it receives it; it is whole once
// the PDF's end marker is there.
bool wholePdf(const fs::path& file) {
  // Opening at the end makes `tellg` the file's size. For a file that cannot be opened it is -1,
  // which the size test below turns into "not whole".
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  auto size = static_cast<std::streamoff>(in.tellg());
  if (size < 8) return false;
  // Reads at most the last 1024 bytes: in a file of 5000 bytes the search covers 3976 to 4999.
  // Some bytes may follow the marker, so it is looked for within the tail and not just at the very
  // end.
  std::streamoff tail = std::min<std::streamoff>(size, 1024);
  std::string end(static_cast<std::size_t>(tail), '\0');
  in.seekg(size - tail);
  in.read(end.data(), tail);
  return end.find("%%EOF") != std::string::npos;
}

// The documents a virtual printer holds (with a command it keeps the
// command's output beside each, as .prn).
std::vector<std::string> printedDocuments(const test::CupsFixture& cups, const std::string& queue) {
  // Keeps the order in which the fixture lists the files. `awaitPrinted` takes the last entry as
  // the newest document, so that order matters.
  std::vector<std::string> documents;
  for (auto& file : cups.printedFiles(queue))
    if (fs::path(file).extension() == ".pdf") documents.push_back(std::move(file));
  return documents;
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", value);
  return text;
}

}  // namespace

// Starts nothing; it only names the stations and places their homes inside the temporary folder
// `world_`. The stream `out` is written to but not closed here, so it must outlive the stage.
Stage::Stage(StageOptions options, std::FILE* out)
    : options_(std::move(options)), out_(out), steps_(out) {
  host_.name = "host";
  peer_.name = "peer";
  host_.home = world_ / "host";
  peer_.home = world_ / "peer";
}

Stage::~Stage() {
  // The stations first (they use everything else), then the desktop, the
  // scheduler and printer, the relays; the folders go last.
  phases_.reset();
  peer_.process.stop();
  host_.process.stop();
  // These four undo `startDesktop` in reverse: the panel needs the application, the application
  // its X connection, and the scope the session it entered. After a run that failed early some
  // pointers are still null, and resetting those does nothing.
  panel_.reset();
  app_.reset();
  sessionScope_.reset();
  session_.reset();
  cups_.reset();
  for (auto& relay : relays_) relay.process.stop();
}

void Stage::step(const std::string& name, const std::function<std::string()>& body) {
  steps_.run(name, [&] {
    // Thrown inside the callable, so an injected failure takes the same path as a real one, before
    // the body has done anything. The default, an empty `failAt`, matches no step name.
    if (options_.failAt == name) throw std::runtime_error("failure injected for a test");
    return body();
  });
}

void Stage::run() {
  // Checked before anything is started, so a missing document costs no setup. No step is running
  // yet, which is why the StepFailed is built here by hand.
  if (!fs::is_regular_file(options_.document))
    throw StepFailed("document", "no sample document at " + options_.document.string() +
                                     " (it is made by the build)");
  fs::create_directories(options_.out);
  std::fprintf(out_,
               "Kestrovane: the whole road on this machine, in a private world (relays on "
               "127.0.0.1, no STUN server: nothing leaves it)\n");
  std::fflush(out_);
  // Each step needs what earlier ones stored: the stations' settings need the relays' URLs and
  // tokens, their environment needs the scheduler's socket, the peer needs the host's invitation
  // code, the stations need the desktop's environment, and printing needs the peer's queue name.
  step("relays", [&] { return startRelays(); });
  step("cups", [&] { return startCups(); });
  step("host", [&] { return prepareHost(); });
  step("peer", [&] { return preparePeer(); });
  step("desktop", [&] { return startDesktop(); });
  step("stations", [&] { return startStations(); });
  step("peer queue", [&] { return awaitPeerQueue(); });
  step("print", [&] { return printThroughPeer(); });
  step("lp direct", [&] { return printStraight(); });
  step("screenshots", [&] { return takeScreenshots(); });
  summarise();
  if (options_.keep) keepRunning();
}

// ---- relays ---------------------------------------------------------------

Stage::Relay Stage::startRelay(const std::string& id, std::uint16_t port) {
  fs::path folder = world_ / ("relay-" + id);
  fs::create_directories(folder);
  Relay relay;
  relay.id = id;
  // 24 random bytes become 48 hex digits, which can stand in the JSON text of `prepareStation`
  // without escaping.
  relay.token = hexEncode(randomBytes(24));
  // The token goes into a 0600 file, not onto the command line where every
  // user could read it.
  durableWrite(Bytes(relay.token.begin(), relay.token.end()), folder / "enrollment-tokens");
  fs::path portFile = folder / "port";
  relay.process = FixtureProcess::start(
      {binary("relay/kestrovane-relay"), "--listen", "127.0.0.1:" + std::to_string(port), "--node",
       id, "--enrollment-token-file", (folder / "enrollment-tokens").string(), "--port-file",
       portFile.string(), "--log", (folder / "requests.log").string()},
      {toolPath, "LANG=C.UTF-8"}, (folder / "relay.log").string());
  waitFor(
      [&] {
        // Tested on each poll, so a relay that dies at startup is reported with its exit status
        // and last log line at once, not when the deadline has passed.
        if (!relay.process.running())
          throw std::runtime_error("kestrovane-relay " + id + " ended (" +
                                   exitText(relay.process.waitStatus()) +
                                   "): " + lastLine(fileText(folder / "relay.log")));
        return !lastLine(fileText(portFile)).empty();
      },
      options_.timeout, "kestrovane-relay " + id + " did not report its port");
  // The port comes from the relay's own report, because a requested port of 0 lets the system
  // choose one.
  relay.url = "http://127.0.0.1:" + lastLine(fileText(portFile));
  return relay;
}

std::string Stage::startRelays() {
  // The order counts: `prepareStation` writes index 0 as print1's token and index 1 as print2's,
  // and `printThroughPeer` names index 0 as print1.
  relays_.push_back(startRelay("print1", options_.relayPort));
  relays_.push_back(startRelay("print2", 0));
  return "print1 " + relays_[0].url + ", print2 " + relays_[1].url +
         " (fresh enrolment tokens in 0600 files)";
}

// ---- the scheduler and the printer ------------------------------------------

std::string Stage::startCups() {
  cups_ = std::make_unique<CupsFixture>();
  cups_->start();
  checkStop();
  test::VirtualPrinterOptions printer;
  if (options_.quickPrinter) printer.command = "/bin/true";
  // The returned name is kept and used for every later print and status query, so those follow the
  // fixture if it names the queue differently.
  queue_ = cups_->addEverywhereQueue(printerQueue, printer);
  return "private cupsd (" + cups_->socketPath() + "), virtual IPP Everywhere printer, queue \"" +
         queue_ + "\"";
}

// ---- the two stations' folders, relays, share and join --------------------

std::vector<std::string> Stage::environment(const Station& station, bool desktop) const {
  // Two stations on one account stay apart through these folders: the host's data goes to its own
  // "data" folder, which is also where `Station::jobs` looks. `cups_` is dereferenced, so
  // `startCups` must have run.
  std::vector<std::string> env = {
      toolPath,
      "LANG=C.UTF-8",
      "HOME=" + station.home.string(),
      "XDG_DATA_HOME=" + (station.home / "data").string(),
      "XDG_CONFIG_HOME=" + (station.home / "config").string(),
      "XDG_CACHE_HOME=" + (station.home / "cache").string(),
      "XDG_RUNTIME_DIR=" + (station.home / "runtime").string(),
      "CUPS_SERVER=" + cups_->socketPath(),
      // No STUN server: the direct channel looks for no address beyond this machine.
      "KESTROVANE_STUN_SERVER=",
  };
  if (desktop && session_) {
    // The session's own XDG_RUNTIME_DIR is left out, since adding it would give a second value
    // beside the station's folder and could put both stations into one runtime directory.
    for (const std::string& entry : session_->environment())
      if (!entry.starts_with("XDG_RUNTIME_DIR=")) env.push_back(entry);
  }
  return env;
}

std::string Stage::runStationTool(const Station& station, const std::vector<std::string>& argv,
                                  const std::string& input) const {
  // `argv` must not be empty, since its first entry names the tool in messages. The tool gets no
  // desktop variables, and `input` carries secrets such as tokens and the invitation code, keeping
  // them off the command line.
  auto run =
      test::runProgram(argv, environment(station, false), input,
                       std::chrono::duration_cast<std::chrono::milliseconds>(options_.timeout));
  // Comes before the result is judged, so a requested stop is not reported as a failure of the
  // tool.
  checkStop();
  std::string tool = fs::path(argv.front()).filename().string();
  if (run.timedOut) throw std::runtime_error(tool + " did not finish in time");
  if (run.exitStatus != 0) {
    // Standard output is preferred for the reason, then standard error. The second fallback covers
    // output that is only blank: with output "\n" and errors "no relay\n", `why` is empty and the
    // message ends in "no relay".
    std::string why = lastLine(run.output.empty() ? run.errors : run.output);
    throw std::runtime_error(tool + " failed: " + (why.empty() ? lastLine(run.errors) : why));
  }
  return run.output;
}

void Stage::prepareStation(Station& station,
                           const std::vector<std::pair<std::string, std::string>>& settings) {
  for (const char* folder : {"data", "config", "cache", "runtime"}) {
    // Mode 0700 on all four; for the runtime folder the XDG specification demands that only its
    // owner has access.
    fs::create_directories(station.home / folder);
    fs::permissions(station.home / folder, fs::perms::owner_all);
  }
  // The relays' addresses are settings of the computer, as an operator would
  // write them; the tokens go into the station's vault through the program.
  SettingsStore store(station.home / "config/Kestrovane/settings.json");
  // The key is built from the relay's id, for example "relay-url-print1", so the ids here must
  // match the ones the program looks up.
  for (const auto& relay : relays_) store.setString("relay-url-" + relay.id, relay.url);
  for (const auto& [key, value] : settings) store.setString(key, value);
  store.setBool("hasOpenedConfiguration", true);
  if (auto error = store.lastWriteError())
    throw std::runtime_error("cannot write " + store.file().string() + ": " + error->message());
  // The JSON keys repeat the relay ids used in the settings above. The text goes to the program's
  // standard input, after the settings have been written.
  std::string tokens =
      "{\"print1\":\"" + relays_[0].token + "\",\"print2\":\"" + relays_[1].token + "\"}";
  runStationTool(station, {binary("src/program/kestrovane"), "--configure-relays"}, tokens);
}

std::string Stage::prepareHost() {
  prepareStation(host_, {{"selectedStationTab", "server"}});
  fs::path code = host_.home / "invitation.code";
  std::string shared =
      runStationTool(host_, {binary("tests/kv-station"), "share", "--queue", queue_, "--name",
                             printerName, "--code-file", code.string()});
  // A prefix test: `rfind` starting at 0 can match only at the beginning. Success is judged by
  // this marker as well as by the exit status, which `runStationTool` has already checked.
  if (shared.rfind("STATION_SHARED ", 0) != 0)
    throw std::runtime_error("kv-station share: " + lastLine(shared));
  return "relays stored; shares \"" + queue_ + "\" as \"" + printerName +
         "\" (invitation code in a 0600 file, never shown)";
}

std::string Stage::preparePeer() {
  prepareStation(peer_, {{"selectedStationTab", "client"}, {"senderDisplayName", "Peer"}});
  fs::path codeFile = host_.home / "invitation.code";
  // `prepareHost` left this file behind, so the host must be prepared first. If joining fails, the
  // exception skips the removal below and the file stays until the temporary world goes.
  std::string code = fileText(codeFile);
  std::string joined = runStationTool(peer_, {binary("tests/kv-station"), "join"}, code);
  std::fill(code.begin(), code.end(), '\0');
  fs::remove(codeFile);  // used once; it carries the share's key
  // Splits at white space: "STATION_JOINED a1 8631" gives the marker, then `id` "a1", read just to
  // get past it, then `port` "8631" for the report.
  std::istringstream words(joined);
  std::string marker, id, port;
  words >> marker >> id >> port;
  if (marker != "STATION_JOINED") throw std::runtime_error("kv-station join: " + lastLine(joined));
  return "relays stored; joined with the code, loopback printer on 127.0.0.1:" + port;
}

// ---- desktop and stations -----------------------------------------------------

std::string Stage::startDesktop() {
  session_ = std::make_unique<XSession>(
      XSession::Options{.notifierWatcher = true, .width = 1400, .height = 820});
  sessionScope_ = std::make_unique<ScopedEnvironment>();
  // Puts the session's variables into this process, and must come before QGuiApplication, which
  // picks its display from the environment when constructed.
  session_->enter(*sessionScope_);
  // Static because QGuiApplication keeps references to `argc` and `argv` and needs them valid for
  // as long as it lives, well past the end of this method.
  static int argc = 1;
  static char name[] = "kv-stage";
  static char* argv[] = {name, nullptr};
  app_ = std::make_unique<QGuiApplication>(argc, argv);
  panel_ = std::make_unique<TrayPanel>();
  return "X server " + session_->display() + " with a session bus and a tray host";
}

// Called from the polling loops. A station whose pid is not above 0 has not been started and is
// passed over; one that ended is an error whatever its status, since both are meant to run until
// the stage stops them.
void Stage::checkStations() {
  for (Station* station : {&host_, &peer_}) {
    if (station->process.pid() > 0 && !station->process.running())
      throw std::runtime_error("the " + station->name + "'s kestrovane ended (" +
                               exitText(station->process.waitStatus()) +
                               "): " + lastLine(fileText(station->log())));
  }
}

std::string Stage::startStations() {
  for (Station* station : {&host_, &peer_})
    station->process = FixtureProcess::start({binary("src/program/kestrovane")},
                                             environment(*station, true), station->log().string());
  // Each shows its tray icon once its interface runs.
  waitFor(
      [&] {
        checkStations();
        // Icons are matched by process id, so the two stations are told apart although they run
        // the same program.
        return panel_->item(host_.process.pid()) && panel_->item(peer_.process.pid());
      },
      options_.timeout, "no tray icon of both stations");
  return "host (pid " + std::to_string(host_.process.pid()) + ") and peer (pid " +
         std::to_string(peer_.process.pid()) + ") run kestrovane, each with its tray icon";
}

std::string Stage::awaitPeerQueue() {
  waitFor(
      [&] {
        checkStations();
        auto listing = cups_->runTool({"/usr/bin/lpstat", "-a"});
        std::istringstream lines(listing.output);
        for (std::string line; std::getline(lines, line);) {
          // A queue that exists but rejects jobs is not enough. From a line such as "Kestrovane_A
          // accepting requests since ..." the text before the first space, "Kestrovane_A", becomes
          // the name that `lp` prints to.
          if (line.rfind("Kestrovane_", 0) == 0 &&
              line.find("accepting requests") != std::string::npos) {
            peerQueue_ = line.substr(0, line.find(' '));
            return true;
          }
        }
        return false;
      },
      options_.timeout, "the peer's station installed no queue");
  return "the peer's station installed the CUPS queue " + peerQueue_;
}

// ---- printing --------------------------------------------------------------

Stage::Printed Stage::awaitPrinted(std::size_t before, Steady::time_point start,
                                   const std::string& name) {
  Printed printed;
  fs::path file;
  waitFor(
      [&] {
        checkStations();
        // Keeps the phase lines coming while the document is on its way; without this they would
        // appear only after it had arrived.
        if (phases_) phases_->poll();
        auto files = printedDocuments(*cups_, queue_);
        // `before` is the count taken ahead of `lp`: with 1 document there already, a second must
        // appear, and it must be complete. A half-written file just means another poll.
        if (files.size() <= before || !wholePdf(files.back())) return false;
        file = files.back();
        return true;
      },
      options_.timeout, "the virtual printer received no whole document");
  // Taken before the copy and `pdfinfo`, so neither counts. The value does include the wait until
  // the next poll noticed the file.
  printed.seconds = secondsSince(start);
  printed.copy = options_.out / name;
  fs::copy_file(file, printed.copy, fs::copy_options::overwrite_existing);
  auto info = cups_->runTool({"/usr/bin/pdfinfo", printed.copy.string()});
  std::istringstream lines(info.output);
  // From "Pages:          3" the text after the 6 characters of the key is parsed, and `atoi`
  // skips the blanks. If `pdfinfo` prints no such line, `pages` stays 0.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Pages:", 0) == 0) printed.pages = std::atoi(line.c_str() + 6);
  return printed;
}

std::string Stage::printThroughPeer() {
  phases_ = std::make_unique<JobPhases>(
      std::vector<JobPhases::Side>{{"peer", peer_.jobs()}, {"host", host_.jobs()}}, out_);
  // Started before `lp`, so that `newJobs` can tell this job from what was there earlier and no
  // early phase is missed.
  phases_->start();
  std::fprintf(out_, "  print        lp -d %s %s\n", peerQueue_.c_str(),
               options_.document.filename().c_str());
  std::fflush(out_);
  // The count must be taken before `lp` runs; a quick printer could otherwise finish first and its
  // document would be counted as old.
  std::size_t before = printedDocuments(*cups_, queue_).size();
  auto start = Steady::now();
  auto lp = cups_->runTool({"/usr/bin/lp", "-d", peerQueue_, options_.document.string()});
  if (lp.exitCode != 0) throw std::runtime_error("lp failed: " + lastLine(lp.output));
  through_ = awaitPrinted(before, start, "printed-through-peer.pdf");

  // Both sides end the job: the host once CUPS has printed it, the peer when
  // the host's report has come back.
  auto ended = [&](const std::string& side) {
    auto jobs = phases_->newJobs(side);
    // Terminal covers failed jobs too, so the wait ends for them as well; whether the job
    // succeeded is decided below.
    return !jobs.empty() && jobs.back().report.phase.terminal();
  };
  waitFor(
      [&] {
        checkStations();
        phases_->poll();
        return ended("peer") && ended("host");
      },
      options_.timeout, "the job did not end on both computers");
  StoredPrintJob hostJob = phases_->newJobs("host").back();
  StoredPrintJob peerJob = phases_->newJobs("peer").back();
  for (const StoredPrintJob* job : {&hostJob, &peerJob}) {
    if (job->report.phase != JobPhase::completed)
      throw std::runtime_error("the job ended as " + std::string(toString(job->report.phase)) +
                               (job->report.message.empty() ? "" : ": " + job->report.message));
  }
  // The host's report wins, then the peer's, then "". With no value from the host and "proxy" from
  // the peer, the relay is named; an empty or other value ends as "not reported".
  std::string transport = hostJob.report.transport.value_or(peerJob.report.transport.value_or(""));
  road_ = transport == "direct"  ? "direct channel (a WebRTC data channel on this machine)"
          : transport == "proxy" ? "relay print1 (" + relays_[0].url + ")"
                                 : "not reported";
  // The expected count belongs to the sample document, so a document of another length fails here
  // even when it printed well. A count of 0 means `pdfinfo` gave none.
  if (through_.pages != 3)
    throw std::runtime_error("the output has " + std::to_string(through_.pages) + " pages, not 3");
  return "completed on both computers";
}

std::string Stage::printStraight() {
  // The printer takes one job at a time: wait until the road's job has left it.
  waitFor(
      [&] {
        // With this filter `lpstat` lists jobs still pending or printing, so no output means the
        // queue has none left.
        return cups_->runTool({"/usr/bin/lpstat", "-W", "not-completed", "-o", queue_})
            .output.empty();
      },
      options_.timeout, "the host's queue did not finish the job");
  // Counted again because the document that came through the peer is in the same folder; the old
  // count would be satisfied by it at once.
  std::size_t before = printedDocuments(*cups_, queue_).size();
  auto start = Steady::now();
  auto lp = cups_->runTool({"/usr/bin/lp", "-d", queue_, options_.document.string()});
  if (lp.exitCode != 0) throw std::runtime_error("lp failed: " + lastLine(lp.output));
  straight_ = awaitPrinted(before, start, "printed-straight.pdf");
  return "the same file to the host's queue \"" + queue_ + "\": " + seconds(straight_.seconds);
}

// ---- screenshots -------------------------------------------------------------

std::string Stage::openWindow(const Station& station, const char* entry, const char* title, int x,
                              int y) {
  auto item = panel_->item(station.process.pid());
  if (!item) throw std::runtime_error("the " + station.name + "'s tray icon is gone");
  if (!panel_->choose(*item, ui::qtext(entry)))
    throw std::runtime_error("the " + station.name + "'s menu has no entry \"" + entry + "\"");
  std::string window;
  waitFor(
      [&] {
        // `--all` demands that process id and title both match; by default xdotool accepts either.
        // The title is a regular expression, and the anchors rule out longer titles that contain
        // it. If several windows match, the last one listed is taken.
        window = lastLine(session_
                              ->run({"/usr/bin/xdotool", "search", "--all", "--onlyvisible",
                                     "--pid", std::to_string(station.process.pid()), "--name",
                                     std::string("^") + title + "$"})
                              .output);
        return !window.empty();
      },
      options_.timeout,
      std::string("the ") + station.name + "'s window \"" + title + "\" did not open");
  // No window manager places windows here: put each where it is seen whole.
  session_->run(
      {"/usr/bin/xdotool", "windowmove", "--sync", window, std::to_string(x), std::to_string(y)});
  return window;
}

// Reads lines such as "X=20", where the number starts after the key's 2 characters. A key that is
// absent leaves 0, so a vanished window gives an empty rectangle, which `takeScreenshots` treats
// as an error.
QRect Stage::windowArea(const std::string& window) const {
  auto shape = session_->run({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window});
  int values[4] = {0, 0, 0, 0};
  const char* keys[4] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
  std::istringstream lines(shape.output);
  for (std::string line; std::getline(lines, line);)
    for (int i = 0; i < 4; ++i)
      if (line.rfind(keys[i], 0) == 0) values[i] = std::atoi(line.c_str() + std::strlen(keys[i]));
  return QRect(values[0], values[1], values[2], values[3]);
}

std::string Stage::takeScreenshots() {
  // The host's row shows the printer's state as its station last read it:
  // let the printer finish first.
  waitFor(
      [&] {
        return cups_->runTool({"/usr/bin/lpstat", "-p", queue_}).output.find("is idle") !=
               std::string::npos;
      },
      options_.timeout, "the host's printer did not become idle");
  struct Shot {
    std::string file;
    std::string window;
  };
  // All four windows are opened before any picture is taken, at the corners of a grid: 700 pixels
  // between the columns, 420 between the rows. Pictures are cut from the screen, so a window
  // larger than that would show in its neighbour's. On the 1400 by 820 screen the lower right one
  // has 680 by 380 pixels of room.
  std::vector<Shot> shots = {
      {"host-configuration.png", openWindow(host_, ui::text::menu::openConfiguration,
                                            ui::text::configuration::title, 20, 20)},
      {"host-history.png",
       openWindow(host_, ui::text::menu::openHistory, ui::text::history::title, 20, 440)},
      {"peer-configuration.png", openWindow(peer_, ui::text::menu::openConfiguration,
                                            ui::text::configuration::title, 720, 20)},
      {"peer-history.png",
       openWindow(peer_, ui::text::menu::openHistory, ui::text::history::title, 720, 440)},
  };
  // The windows are painted, and their status lines have followed the
  // stations' status passes, once the screen has stayed the same for a few
  // seconds; a screen that keeps changing (a printer that stays busy) is taken
  // as it is after a while.
  QImage screen, last;
  auto quietSince = Steady::now();
  auto giveUp = Steady::now() + 20s;
  while (Steady::now() < giveUp) {
    screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    // The first grab differs from the null image and so starts the quiet time. After that any
    // changed pixel restarts it: a change at second 2 moves the earliest exit to about second 5.
    if (screen != last) quietSince = Steady::now();
    last = screen;
    if (Steady::now() - quietSince >= 3s) break;
    pause(250ms);
  }
  // Every picture is cut from the one last grab, so all of them show the same moment. The
  // positions are asked for now, after the windows have been moved.
  for (const Shot& shot : shots) {
    fs::path path = options_.out / shot.file;
    QRect area = windowArea(shot.window);
    if (area.isEmpty() || !screen.copy(area).save(QString::fromStdString(path.string())))
      throw std::runtime_error("cannot save " + path.string());
    screenshots_.push_back(path.string());
  }
  fs::path desktop = options_.out / "desktop.png";
  if (!screen.save(QString::fromStdString(desktop.string())))
    throw std::runtime_error("cannot save " + desktop.string());
  screenshots_.push_back(desktop.string());
  return std::to_string(screenshots_.size()) + " saved";
}

void Stage::summarise() const {
  std::fprintf(out_,
               "\nResult\n"
               "  output       %s (%d pages)\n"
               "  road taken   %s\n"
               "  lp → output  %s through the peer's queue %s\n"
               "               %s straight to the host's queue \"%s\" (same file, same printer)\n",
               through_.copy.c_str(), through_.pages, road_.c_str(),
               seconds(through_.seconds).c_str(), peerQueue_.c_str(),
               seconds(straight_.seconds).c_str(), queue_.c_str());
  // The label stands before the first path; later lines get 15 blanks, its exact width, so the
  // paths line up.
  const char* label = "  screenshots  ";
  for (const auto& path : screenshots_) {
    std::fprintf(out_, "%s%s\n", label, path.c_str());
    label = "               ";
  }
  std::fflush(out_);
}

// ---- keep ------------------------------------------------------------------------

void Stage::keepRunning() {
  std::fprintf(out_,
               "\nThe staged world runs until Ctrl+C. Print to the peer's queue by hand:\n"
               "  export CUPS_SERVER=%s\n"
               "  lp -d %s FILE.pdf        # through the peer's station to the host's printer\n"
               "  lpstat -o                # the CUPS jobs of both queues\n"
               "  ls %s    # what the virtual printer received\n"
               "  DISPLAY=%s XAUTHORITY=%s   # the X server of both stations\n"
               "Job phases follow here as they change.\n",
               cups_->socketPath().c_str(), peerQueue_.c_str(),
               cups_->printerOutputDir(queue_).c_str(),
               session_ ? session_->display().c_str() : "-",
               session_ ? session_->xauthority().c_str() : "-");
  std::fflush(out_);
  // The loop has no exit of its own. A stop request is the normal end, so it is swallowed and
  // `run` returns as after success; a station that dies throws another type, which passes through
  // as a failure.
  try {
    while (true) {
      checkStations();
      phases_->poll();
      pause(200ms);
    }
  } catch (const StopRequested&) {
  }
}

// ---- logs ------------------------------------------------------------------------

fs::path Stage::saveLogs(const std::string& reason) const {
  fs::path logs = options_.out / "logs";
  std::error_code ignored;
  // Logs of an earlier run are cleared first, so they cannot be mistaken for this one's. Errors of
  // the removal and the copies go into `ignored`, so they do not displace the failure being
  // recorded.
  fs::remove_all(logs, ignored);
  fs::create_directories(logs, ignored);
  std::ofstream(logs / "failure.txt", std::ios::binary) << reason << "\n";
  auto copy = [&](const fs::path& from, const std::string& name) {
    // After an early failure many logs do not exist yet; those are left out.
    if (fs::exists(from))
      fs::copy_file(from, logs / name, fs::copy_options::overwrite_existing, ignored);
  };
  copy(host_.log(), "host-station.log");
  copy(peer_.log(), "peer-station.log");
  // The ids and folder names repeat those of `startRelays` and `startRelay`, so logs are found
  // even for a relay that failed before it was added to `relays_`.
  for (const std::string id : {"print1", "print2"}) {
    copy(world_ / ("relay-" + id) / "relay.log", id + "-relay.log");
    copy(world_ / ("relay-" + id) / "requests.log", id + "-requests.log");
  }
  if (cups_ && cups_->running()) {
    copy(cups_->errorLogPath(), "cups-error_log");
    copy(cups_->root() + "/log/cupsd.log", "cupsd.log");
    copy(cups_->root() + "/log/printer-" + printerQueue + ".log", "printer.log");
  }
  return logs;
}

}  // namespace kv::stage
