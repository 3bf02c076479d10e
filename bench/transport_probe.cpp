// The whole road of a document between two kestrovane processes, timed from
// outside: the transport probe's host shares a file queue of a private cupsd
// through kestrovane-relay on 127.0.0.1:18770, its peer sends a dummy document
// of 1 to 512 MiB through the relay (both sides "--force-proxy") or over the
// direct channel. A row's time runs from the peer's start to its result line;
// the marginal rate between sizes leaves out the fixed cost of set-up and
// passes (the difference to the 1 MiB run of the same road and round).
//
// Baselines in the same round, on the same bytes (the sealed size):
//   relay:  one reused libcurl handle PUTs the blocks into a room of the same
//           relay and GETs them back, signatures made before the clock;
//   direct: raw TCP from 10.77.0.1 to 10.77.0.2 between two processes, the
//           receiver writing a file and flushing it (the ceiling, no goal);
//           the goal is against bench_direct_transport's send figure, run
//           once per round.
//
//   bench_transport_probe [--runs N] [--sizes 1,4,16,64,256,512]
//
// As root it runs itself in a private network namespace (tests/fixtures/
// netns-run): nothing leaves the machine. Folders in $TMPDIR (default /tmp).
// Exit status 0 when every demand holds: every row delivered on the road
// asked for; relay >= 0.6 of its baseline from 64 MiB; direct >= 0.8 of the
// send figure from 64 MiB; 1 MiB through the relay in <= 2 s; peak RSS of each
// probe process < 128 MiB at 512 MiB.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "base/Runtime.h"
#include "base/Uuid.h"
#include "bench/BenchUsage.h"
#include "fixtures/CupsFixture.h"
#include "fixtures/LiveProgram.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/ProbeStation.h"
#include "fixtures/ProgramRun.h"
#include "fixtures/RelayProcess.h"
#include "fixtures/TempFolder.h"
#include "records/ConnectionVault.h"
#include "records/DeviceCredentials.h"
#include "records/TransferModels.h"
#include "records/VaultTestSupport.h"
#include "transport/RelayCalls.h"
#include "transport/SignedRequest.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using kv::test::LiveProgram;
using kv::test::ProbeStation;

namespace {

// run starts a relay and a private CUPS, then in each round takes the send figure and, for each
// size and road, a baseline followed by a probe of two real processes. Results gather in rows
// keyed by size and road; the table and the demands are worked out from them after the last round.
// Sizes must ascend from 1, because the 1 MiB time is subtracted from the larger ones. A failing
// baseline throws and ends the benchmark, while a probe that does not deliver is recorded as an
// unmet demand. main also serves as the receiving process of tcpBaseline.
constexpr std::size_t documentBlock = 1048576;
// The baselines move 1048604 bytes for each MiB of document, but their rates are stated in
// document MiB, like those of the probe.
constexpr std::size_t sealedBlock = documentBlock + 28;  // nonce and tag of each block
// The port is fixed and must agree with the --listen argument given to the relay in run.
const std::string relayBase = "http://127.0.0.1:18770";
// Compared for equality with the host's first output line, so any change to the program's wording
// makes every probe fail as "host not ready".
const std::string readyLine = "STREAM_HOST_READY · Druckausgabe im Diagnosepfad ausgeschlossen";

double since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %.1f %.1f", one, five, fifteen);
  return text;
}

// A file that cannot be opened gives an empty string, which callers have to treat as no content.
std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// --- One probe run --------------------------------------------------------

// Where a run's time goes: the first moment each side's job file shows a
// phase, in seconds from the peer's start ("peer:queued" is the end of
// sealing, "peer:atRelay" the end of the upload, "host:awaitingDocument" the
// host taking the manifest, "host:received" the checked document).
class PhaseWatch {
 public:
  // Looks at both folders about every 10 ms, so a time can be late by that much plus the reading,
  // and a phase that begins and ends between two looks is missed.
  PhaseWatch(fs::path peerJobs, fs::path hostJobs, Steady::time_point start)
      : start_(start), thread_([this, peerJobs, hostJobs] {
          while (!stop_) {
            look("peer", peerJobs);
            look("host", hostJobs);
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  // The thread uses the other members, so it has to be joined before they are destroyed.
  ~PhaseWatch() {
    stop_ = true;
    thread_.join();
  }
  // Returns a copy under the lock, because the thread may still be adding phases.
  std::map<std::string, double> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void look(const char* side, const fs::path& jobs) {
    std::error_code error;
    // The error code keeps a folder that does not exist yet from throwing; the loop then simply
    // has no entries.
    for (const auto& entry : fs::directory_iterator(jobs, error)) {
      if (entry.path().extension() != ".json") continue;
      // Parsed without exceptions: a file caught half-written comes back as a discarded value, is
      // skipped and gets read again on the next pass.
      auto job = nlohmann::json::parse(fileText(entry.path()), nullptr, false);
      if (!job.is_object() || !job.contains("report")) continue;
      std::string key = std::string(side) + ":" + job["report"].value("phase", "");
      std::lock_guard lock(mutex_);
      // try_emplace keeps the time of the first sighting; later looks at the same phase change
      // nothing.
      seen_.try_emplace(key, since(start_));
    }
  }
  Steady::time_point start_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, double> seen_;
  // Declared last so that the clock, flag, mutex and map exist before the thread starts.
  std::thread thread_;
};

// ok stays false until everything has been checked, and problem then says what went wrong. After
// an early return the remaining fields keep their zero values.
struct ProbeRun {
  bool ok = false;
  std::string transport;
  double seconds = 0;
  long hostPeakKiB = 0, peerPeakKiB = 0;
  std::map<std::string, double> phases;
  std::string problem;
};

// Starts the host, waits until it is ready, then hands its invitation to the peer and times the
// peer up to its result line. Failures come back in the ProbeRun, with the error output of the
// side at fault.
ProbeRun probe(const std::string& cupsServer, const std::string& queue, int mib, bool relay) {
  ProbeRun run;
  ProbeStation host("bench-host"), peer("bench-peer");
  auto environment = [&](const ProbeStation& station) {
    // Each side gives up after 10 minutes: a run never hangs the benchmark.
    return station.environment(cupsServer, {"KESTROVANE_PROBE_DEADLINE_SECONDS=600"});
  };
  // Chosen here and not by the programs, because PhaseWatch needs the sessions to find the job
  // folders.
  std::string hostSession = kv::Uuid::random().lower(), peerSession = kv::Uuid::random().lower();
  std::vector<std::string> hostArguments = {ProbeStation::program(),
                                            "--stream-probe-host",
                                            "--probe-session",
                                            hostSession,
                                            "--probe-loopback",
                                            "--queue",
                                            queue,
                                            "--invitation-file",
                                            host.file("code").string(),
                                            "--probe-output",
                                            host.file("result.json").string()};
  std::vector<std::string> peerArguments = {
      ProbeStation::program(), "--stream-probe-peer",
      "--probe-session",       peerSession,
      "--probe-megabytes",     std::to_string(mib),
      "--probe-output",        peer.file("result.json").string()};
  if (relay) {
    hostArguments.push_back("--force-proxy");
    peerArguments.push_back("--force-proxy");
  }
  LiveProgram hostSide(hostArguments, environment(host));
  hostSide.write(nlohmann::json{{"print2", kv::test::RelayProcess::testEnrollmentToken()}}.dump());
  // The token is all the host gets on its input; closing it marks the end.
  hostSide.closeInput();
  // The invitation file is read further down, so the host has to have reached this point first.
  if (hostSide.readLine(60s) != readyLine) {
    run.problem = "host not ready: " + hostSide.errors();
    return run;
  }

  auto start = Steady::now();
  // Created before the peer is started, so that its earliest phases are seen too.
  PhaseWatch watch(peer.probeFolder(peerSession, "peer") / "jobs",
                   host.probeFolder(hostSession, "host") / "jobs", start);
  LiveProgram peerSide(peerArguments, environment(peer));
  peerSide.write(fileText(host.file("code")));
  peerSide.closeInput();
  // Longer than the 600 s after which each side gives up, so a program's own error is reported
  // before this wait runs out.
  auto line = peerSide.readLine(660s);
  // Taken at the result line, before the exits are awaited, so that shutting down does not count.
  run.seconds = since(start);
  run.phases = watch.seen();
  // Both exits are collected before anything is judged, so a failed run still shows its peak
  // memory.
  auto peerEnd = peerSide.wait(60s);
  auto hostEnd = hostSide.wait(60s);
  if (peerEnd) run.peerPeakKiB = peerEnd->peakKiB;
  if (hostEnd) run.hostPeakKiB = hostEnd->peakKiB;
  if (!line || !peerEnd || peerEnd->exitStatus != 0) {
    run.problem = "peer: " + peerSide.errors();
    return run;
  }
  if (!hostEnd || hostEnd->exitStatus != 0) {
    run.problem = "host: " + hostSide.errors();
    return run;
  }
  auto result = nlohmann::json::parse(*line, nullptr, false);
  run.transport = result.is_object() ? result.value("transport", "?") : "?";
  // Success requires the full size to be reported, for 512 MiB exactly 536870912 bytes. The cast
  // comes before the multiplication because an int would overflow from 2048 MiB on.
  run.ok = result.is_object() && result.value("ok", false) &&
           result.value("bytes", std::int64_t(0)) == std::int64_t(mib) * 1048576;
  if (!run.ok) run.problem = "peer result: " + *line;
  return run;
}

// --- Relay baseline: PUT the sealed blocks, GET them back --------------------

std::size_t collect(char*, std::size_t size, std::size_t count, void* received) {
  *static_cast<std::size_t*>(received) += size * count;
  // libcurl treats any return value other than the full amount as a write error and aborts the
  // transfer.
  return size * count;
}

// Seconds for PUT of all blocks plus GET of all blocks, each a loop of
// requests signed beforehand on one reused handle.
double relayBaseline(int blocks, const kv::Bytes& block) {
  using namespace kv;
  // The room is prepared through the regular client calls; only the block transfers use the raw
  // handle. Host and peer have separate tokens but sign with the same device key.
  auto created = runBlocking(
      RelayCalls::createRoom(RelayClient{relayBase, test::RelayProcess::testEnrollmentToken()}));
  std::string room = created.room;
  std::string peerToken = runBlocking(RelayCalls::claimRoom(RelayClient{relayBase, ""}, room,
                                                            ClaimRequest{created.invitation}))
                              .peerToken;
  std::string job = Uuid::random().lower();
  RelayClient peer{relayBase, peerToken}, host{relayBase, created.hostToken};
  runBlocking(RelayCalls::announceJob(
      peer, room, job,
      StreamManifestUpload{"manifest", static_cast<std::int64_t>(documentBlock) * blocks, blocks}));
  runBlocking(RelayCalls::missingBlocks(peer, room, job));  // both roles bound before the clock
  runBlocking(RelayCalls::jobs(host, room));
  Bytes key = runBlocking(DeviceCredentials::shared().key());

  // Returns the URL and a header list that the caller must free. The signature covers the path
  // alone, so the base address is put in front only afterwards.
  auto sign = [&](const std::string& method, int i, ByteView body, const std::string& token) {
    std::string path = "/v2/rooms/" + room + "/jobs/" + job + "/chunks/" + std::to_string(i);
    auto list = SignedDeviceRequest::headers(method, path, body, token, key, Clock::systemNow(),
                                             Uuid::random().lower());
    // The empty value makes libcurl leave out its own "Expect: 100-continue", which could
    // otherwise add a wait before each block is sent.
    list.insert(list.begin(), {{"Authorization", "Bearer " + token}, {"Expect", ""}});
    if (method == "PUT") list.push_back({"Content-Type", "application/octet-stream"});
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : list)
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    return std::make_pair(relayBase + path, headers);
  };
  std::vector<std::pair<std::string, curl_slist*>> puts, gets;
  for (int i = 0; i < blocks; ++i) puts.push_back(sign("PUT", i, block, peerToken));

  CURL* handle = curl_easy_init();
  std::size_t received = 0;
  // Options stay set on a reused handle, so each call has to set or undo whatever differs between
  // PUT and GET.
  auto perform = [&](const std::pair<std::string, curl_slist*>& request, bool put) {
    curl_easy_setopt(handle, CURLOPT_URL, request.first.c_str());
    if (put) {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
      // libcurl does not copy this data, so block has to live until the transfer is over.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, block.data());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(block.size()));
    } else {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
      // Clears the custom method left by the uploads; without it, the downloads would still be
      // sent as PUT.
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, nullptr);
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, request.second);
    // An empty proxy also overrides proxy settings from the environment.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
    CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200)
      throw std::runtime_error("relay baseline request failed: " + std::to_string(code) + " / " +
                               std::to_string(status));
  };
  auto start = Steady::now();
  for (const auto& request : puts) perform(request, true);
  // The commit and the signing of the downloads follow this reading, so they fall between the two
  // timed loops.
  double seconds = since(start);
  runBlocking(RelayCalls::commitJob(peer, room, job));
  for (int i = 0; i < blocks; ++i) gets.push_back(sign("GET", i, {}, created.hostToken));
  // The replies to the uploads were counted as well; starting from zero lets the check below
  // compare only downloaded bytes.
  received = 0;
  start = Steady::now();
  for (const auto& request : gets) perform(request, false);
  seconds += since(start);
  if (received != block.size() * static_cast<std::size_t>(blocks))
    throw std::runtime_error("relay baseline received " + std::to_string(received) + " bytes");
  curl_easy_cleanup(handle);
  // Freed after the handle, which had been given a pointer to the last list used.
  for (auto& request : puts) curl_slist_free_all(request.second);
  for (auto& request : gets) curl_slist_free_all(request.second);
  runBlocking(RelayCalls::deleteRoom(host, room));
  return seconds;
}

// --- Direct baselines ----------------------------------------------------------

void sendAll(int socket, const void* data, std::size_t length) {
  // Continues after partial sends and interrupting signals. MSG_NOSIGNAL turns a connection closed
  // by the other side into an error, and so an exception, instead of a SIGPIPE that ends the
  // process.
  auto bytes = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::send(socket, bytes, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("tcp send failed");
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Returns true only once all length bytes are there; a connection that ends earlier gives false,
// with data partly filled.
bool receiveAll(int socket, void* data, std::size_t length) {
  auto bytes = static_cast<char*>(data);
  while (length > 0) {
    ssize_t n = ::recv(socket, bytes, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

sockaddr_in address(const char* text, std::uint16_t port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  ::inet_pton(AF_INET, text, &where.sin_addr);
  return where;
}

// The receiving process: listens on 10.77.0.2, prints its port, takes one
// connection (an 8-byte length, then the bytes), writes them to file,
// flushes it and answers one byte.
int tcpReceiver(const std::string& file) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose; getsockname reads the choice back for the line printed below.
  auto here = address(kv::test::NetworkNamespace::addressB, 0);
  socklen_t length = sizeof here;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&here), &length) != 0)
    return 1;
  std::printf("PORT %u\n", ntohs(here.sin_port));
  // Standard output is a pipe here and would hold the line back, while the parent waits for it
  // before connecting.
  std::fflush(stdout);
  int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  // Sent and read in the machine's own byte order, which works because both ends run on the same
  // machine.
  std::uint64_t total = 0;
  if (connection < 0 || !receiveAll(connection, &total, sizeof total)) return 1;
  int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return 1;
  std::vector<char> buffer(documentBlock);
  while (total > 0) {
    // Never asks for more than is still due, so total cannot drop below zero.
    ssize_t n = ::recv(connection, buffer.data(), std::min<std::uint64_t>(total, buffer.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    // write may take less than it was offered; the rest is written before more is received.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) return 1;
      done += w;
    }
    total -= static_cast<std::uint64_t>(n);
  }
  // The flush comes before the answer byte, so the sender's time includes bringing the file to
  // disk.
  if (::fsync(out) != 0 || ::close(out) != 0) return 1;
  char done = 1;
  sendAll(connection, &done, 1);
  ::close(connection);
  return 0;
}

// Seconds for the sealed bytes of blocks blocks through raw TCP into a file
// of another process.
double tcpBaseline(int blocks, const kv::Bytes& block, const fs::path& folder) {
  auto file = folder / ("tcp-" + kv::Uuid::random().lower());
  // Starts this same program, which main sends straight to tcpReceiver. As a child it is already
  // in the namespace.
  LiveProgram receiver({kv::test::NetworkNamespace::self(), "--tcp-receiver", file.string()},
                       kv::test::currentEnvironment());
  auto line = receiver.readLine(10s);
  if (!line || !line->starts_with("PORT ")) throw std::runtime_error("tcp receiver did not start");
  // The number starts after the five characters of "PORT ", so "PORT 40123" gives 40123.
  auto port = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Binding the sending side fixes its source address; its port is left to the kernel.
  auto from = address(kv::test::NetworkNamespace::addressA, 0);
  auto to = address(kv::test::NetworkNamespace::addressB, port);
  if (::bind(socket, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    throw std::runtime_error("tcp connect failed");
  std::uint64_t total = block.size() * static_cast<std::uint64_t>(blocks);
  // Starting the receiver and connecting are over by now, so only the transfer and the flush are
  // timed.
  auto start = Steady::now();
  sendAll(socket, &total, sizeof total);
  for (int i = 0; i < blocks; ++i) sendAll(socket, block.data(), block.size());
  char done = 0;
  bool answered = receiveAll(socket, &done, 1);
  double seconds = since(start);
  ::close(socket);
  auto end = receiver.wait(30s);
  // Removed before the outcome is checked, so a failed transfer leaves no file behind either.
  fs::remove(file);
  if (!answered || !end || end->exitStatus != 0) throw std::runtime_error("tcp receiver failed");
  return seconds;
}

// bench_direct_transport's figure for DirectTransport::send (MB/s), converted
// to MiB/s.
double directSendFigure() {
  LiveProgram bench({std::string(KV_BINARY_DIR) + "/bench/bench_direct_transport", "256"},
                    kv::test::currentEnvironment());
  auto end = bench.wait(600s);
  std::smatch match;
  static const std::regex figure(R"(DirectTransport::send\s+([0-9.]+) MB/s)");
  if (!end || end->exitStatus != 0 || !std::regex_search(bench.output(), match, figure))
    throw std::runtime_error("bench_direct_transport failed:\n" + bench.output() + bench.errors());
  // MB/s count 10^6 bytes and MiB/s 1048576, so 1000 MB/s become about 953.7 MiB/s.
  return std::stod(match[1]) * 1e6 / 1048576.0;
}

// --- The table -----------------------------------------------------------------

double median(std::vector<double> values) {
  // For an even count it takes the upper of the two middle values, so 1, 2, 3, 4 gives 3. No
  // values give 0, which the demands below treat as not met.
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// marginal can hold fewer values than runs, because a failed round adds none.
struct Row {
  int mib = 0;
  bool relay = false;
  std::vector<ProbeRun> runs;
  std::vector<double> marginal;  // MiB/s per round (none for 1 MiB)
  std::vector<double> baseline;  // MiB/s per round
};

std::vector<int> parseSizes(const std::string& text) {
  std::vector<int> sizes;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) sizes.push_back(std::stoi(part));
  // run goes through the sizes in this order and needs the 1 MiB run of a round before the larger
  // ones. Input of "16,4" becomes 1, 4, 16.
  std::sort(sizes.begin(), sizes.end());
  if (sizes.empty() || sizes.front() != 1) sizes.insert(sizes.begin(), 1);  // the marginal's base
  return sizes;
}

int run(int rounds, const std::vector<int>& sizes) {
  kv::ConnectionVault::useStore(std::make_shared<kv::test::MemorySecretStore>());
  kv::test::TempFolder folder("kv-bench-probe");
  kv::test::RelayProcess relay({"--listen", "127.0.0.1:18770"});
  kv::test::CupsFixture cups;
  cups.start();
  std::string queue = cups.addFileQueue("Buero");
  kv::Bytes block(sealedBlock);
  // A repeating pattern of 7, 138, 13 and so on, modulo 256. As 131 is odd, each stretch of 256
  // bytes holds every byte value once.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 131 + 7);

  std::printf("transport probe benchmark: %d round(s), sizes", rounds);
  for (int size : sizes) std::printf(" %d", size);
  std::printf(" MiB; load average %s\n", loadAverage().c_str());
  std::fflush(stdout);

  std::map<std::pair<int, bool>, Row> rows;
  std::vector<double> sendFigures;
  std::vector<std::string> loads = {loadAverage()};
  for (int round = 1; round <= rounds; ++round) {
    sendFigures.push_back(directSendFigure());
    std::printf("round %d: bench_direct_transport send %.1f MiB/s\n", round, sendFigures.back());
    // Started anew in each round, so that a larger run is compared with the 1 MiB run made under
    // similar load.
    std::map<bool, double> oneMiB;
    for (int mib : sizes) {
      for (bool viaRelay : {true, false}) {
        // Measured right before the probe of the same size and road, so both meet much the same
        // conditions.
        double baseline =
            viaRelay ? relayBaseline(mib, block) : tcpBaseline(mib, block, folder.path());
        auto result = probe(cups.socketPath(), queue, mib, viaRelay);
        Row& row = rows[{mib, viaRelay}];
        row.mib = mib;
        row.relay = viaRelay;
        row.runs.push_back(result);
        row.baseline.push_back(mib / baseline);
        // If 1 MiB takes 1 s and 64 MiB take 4 s, the marginal rate is 63 / 3 = 21 MiB/s. A larger
        // run that was not slower is left out, as the divisor would be zero or negative.
        if (mib == 1)
          oneMiB[viaRelay] = result.seconds;
        else if (result.ok && result.seconds > oneMiB[viaRelay])
          row.marginal.push_back((mib - 1) / (result.seconds - oneMiB[viaRelay]));
        std::printf(
            "round %d: %3d MiB %-6s %-7s %7.2f s  baseline %7.1f MiB/s  RSS host %ld peer %ld "
            "KiB%s%s\n",
            round, mib, viaRelay ? "relay" : "direct", result.transport.c_str(), result.seconds,
            mib / baseline, result.hostPeakKiB, result.peerPeakKiB,
            result.ok ? "" : "  FAILED: ", result.problem.c_str());
        std::printf("        phases:");
        for (const auto& [phase, at] : result.phases) std::printf(" %s %.2f", phase.c_str(), at);
        std::printf("\n");
        std::fflush(stdout);
      }
    }
    loads.push_back(loadAverage());
  }

  double sendFigure = median(sendFigures);
  std::printf("\nload average (1/5/15 min) at the start and after each round:");
  for (const auto& load : loads) std::printf(" [%s]", load.c_str());
  std::printf("\nbench_direct_transport send: %.1f MiB/s (median of", sendFigure);
  for (double figure : sendFigures) std::printf(" %.1f", figure);
  std::printf("); goal for direct: %.1f MiB/s\n\n", 0.8 * sendFigure);
  std::printf(
      "| MiB | road | transport taken | seconds (rounds) | marginal MiB/s | baseline MiB/s | ratio "
      "| peak RSS host/peer MiB |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  std::vector<std::string> failures;
  for (int mib : sizes) {
    for (bool viaRelay : {true, false}) {
      Row& row = rows[{mib, viaRelay}];
      std::string seconds, transports;
      long hostPeak = 0, peerPeak = 0;
      for (const auto& each : row.runs) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%.2f", seconds.empty() ? "" : " / ", each.seconds);
        seconds += text;
        // Lists each road once, so differing names in this cell mean that rounds took different
        // roads.
        if (transports.find(each.transport) == std::string::npos)
          transports += (transports.empty() ? "" : ",") + each.transport;
        hostPeak = std::max(hostPeak, each.hostPeakKiB);
        peerPeak = std::max(peerPeak, each.peerPeakKiB);
        // The program's own name for the relay road is "proxy". This is checked for every run, so
        // one wrong or failed delivery is enough for an unmet demand.
        if (!each.ok || each.transport != (viaRelay ? "proxy" : "direct"))
          failures.push_back(std::to_string(mib) + " MiB " + (viaRelay ? "relay" : "direct") +
                             ": delivered by " + each.transport + " " + each.problem);
        // Applies to each run and not to the median.
        if (viaRelay && mib == 1 && each.seconds > 2)
          failures.push_back("1 MiB by relay took " + std::to_string(each.seconds) + " s");
      }
      // The two medians are taken separately and may come from different rounds.
      double marginal = median(row.marginal), baseline = median(row.baseline);
      // Relay: against the PUT+GET baseline. Direct: the ratio to raw TCP is
      // shown; the goal is against DirectTransport::send.
      double ratio = marginal > 0 ? marginal / baseline : 0;
      // A row without any marginal value has ratio 0 and therefore fails here as well.
      if (mib >= 64 && viaRelay && ratio < 0.6)
        failures.push_back(std::to_string(mib) + " MiB relay: ratio " + std::to_string(ratio));
      if (mib >= 64 && !viaRelay && marginal < 0.8 * sendFigure)
        failures.push_back(std::to_string(mib) + " MiB direct: " + std::to_string(marginal) +
                           " MiB/s below 0.8 of the send figure");
      // Peaks are in KiB, so the limit is 131072. It applies on both roads, to the higher peak of
      // the two processes over all rounds.
      if (mib >= 512 && std::max(hostPeak, peerPeak) >= 128 * 1024)
        failures.push_back(std::to_string(mib) + " MiB: peak RSS " +
                           std::to_string(std::max(hostPeak, peerPeak) / 1024) + " MiB");
      char cells[256];
      // The 1 MiB row is the base of the marginal rates and has none itself, so two of its cells
      // stay dashes.
      if (mib == 1)
        std::snprintf(cells, sizeof cells, "– | %.1f | – ", baseline);
      else
        std::snprintf(cells, sizeof cells, "%.1f | %.1f | %.2f ", marginal, baseline, ratio);
      std::printf("| %d | %s | %s | %s | %s| %.0f / %.0f |\n", mib, viaRelay ? "relay" : "direct",
                  transports.c_str(), seconds.c_str(), cells, hostPeak / 1024.0, peerPeak / 1024.0);
    }
  }
  std::printf("\n");
  for (const auto& failure : failures) std::printf("DEMAND NOT MET: %s\n", failure.c_str());
  if (failures.empty()) std::printf("every demand met\n");
  std::fflush(stdout);
  return failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  kv::bench::answerHelp(argc, argv, "bench_transport_probe [--runs N] [--sizes 1,4,16,64,256,512]");
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // Has to come before the options and the namespace check: this is the child started by
  // tcpBaseline, whose standard output must begin with the port line.
  if (arguments.size() == 2 && arguments[0] == "--tcp-receiver") return tcpReceiver(arguments[1]);
  int rounds = 3;
  std::string sizes = "1,4,16,64,256,512";
  // Options are read in pairs of name and value; an unknown name is passed over together with its
  // value.
  for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
    // At least one round, so that each row has a run to report.
    if (arguments[i] == "--runs") rounds = std::max(1, std::stoi(arguments[i + 1]));
    if (arguments[i] == "--sizes") sizes = arguments[i + 1];
  }
  if (!kv::test::NetworkNamespace::inside()) {
    if (!kv::test::NetworkNamespace::available()) {
      std::fprintf(stderr, "bench_transport_probe: needs a private network namespace (root)\n");
      return 77;
    }
    // Replaced by the same program inside a namespace of its own, output live.
    std::vector<std::string> command = {kv::test::NetworkNamespace::helper(),
                                        kv::test::NetworkNamespace::self()};
    // The arguments are passed on unchanged and parsed again by the program inside the namespace.
    command.insert(command.end(), arguments.begin(), arguments.end());
    // execv needs a null-terminated array of pointers. They point into the strings of command,
    // which must not change from here on.
    std::vector<char*> pointers;
    for (auto& each : command) pointers.push_back(each.data());
    pointers.push_back(nullptr);
    ::execv(pointers[0], pointers.data());
    // Reached only if execv fails, since on success it does not return.
    std::perror("netns-run");
    return 1;
  }
  try {
    return run(rounds, parseSizes(sizes));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_transport_probe: %s\n", error.what());
    return 1;
  }
}
