// Upload through the relay client against raw libcurl, same relay, same run:
// 256 MiB of document as 256 sealed 1 MiB blocks to a local kestrovane-relay,
// once through RelayCalls::uploadBlock (pipeline, signing, shared session) and
// with one reused libcurl easy handle sending the same blocks, its signature
// headers made per block as any client of the relay must ("libcurl"), and
// made before the clock starts ("bare libcurl", the transfer alone). Reports
// the throughputs, the ratios (goal >= 0.8) and the TCP connections each side
// opened (reuse: at most 1 per run).
//
//   bench_relay_client_upload [rounds]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/Runtime.h"
#include "base/Uuid.h"
#include "bench/BenchUsage.h"
#include "fixtures/RelayProcess.h"
#include "records/ConnectionVault.h"
#include "records/DeviceCredentials.h"
#include "records/VaultTestSupport.h"
#include "transport/RelayCalls.h"
#include "transport/RelaySession.h"
#include "transport/SignedRequest.h"

namespace {

constexpr std::size_t documentBlock = 1048576;
constexpr std::size_t sealedBlock = documentBlock + 28;
constexpr int blocks = 256;
// Rates count document bytes, not the 28 extra bytes of each sealed block: 1048576 * 256 / 1048576
// = 256 MiB.
constexpr double mib = static_cast<double>(documentBlock) * blocks / (1024.0 * 1024.0);

using Seconds = std::chrono::duration<double>;

// What one run needs: the peer token to announce and upload, the host token to delete the room at
// the end.
struct Room {
  std::string id, hostToken, peerToken, job;
};

// Each call feeds the next: creating the room gives its id and the invitation, claiming with the
// invitation gives the peer token, and that token announces the job. Every run gets its own room
// and job id, so no block has been uploaded to it before.
Room openRoom(const std::string& base) {
  using namespace kv;
  Room room;
  auto created = runBlocking(
      RelayCalls::createRoom(RelayClient{base, test::RelayProcess::testEnrollmentToken()}));
  room.id = created.room;
  room.hostToken = created.hostToken;
  room.peerToken = runBlocking(RelayCalls::claimRoom(RelayClient{base, ""}, room.id,
                                                     ClaimRequest{created.invitation}))
                       .peerToken;
  room.job = Uuid::random().lower();
  // Announces 268435456 bytes in 256 blocks, the number both upload loops then send.
  runBlocking(RelayCalls::announceJob(
      RelayClient{base, room.peerToken}, room.id, room.job,
      StreamManifestUpload{"manifest", static_cast<std::int64_t>(documentBlock) * blocks, blocks}));
  return room;
}

void closeRoom(const std::string& base, const Room& room) {
  kv::runBlocking(kv::RelayCalls::deleteRoom(kv::RelayClient{base, room.hostToken}, room.id));
}

struct Result {
  double seconds = 0;
  std::uint64_t connections = 0;
};

Result viaRelayClient(const std::string& base, const kv::Bytes& block) {
  using namespace kv;
  // Connections are counted from the room's set-up on: all of it and the
  // upload should travel on one.
  auto connectionsBefore = RelaySession::shared().connectionsOpened();
  Room room = openRoom(base);
  RelayClient peer{base, room.peerToken};
  runBlocking(RelayCalls::missingBlocks(peer, room.id, room.job));  // binds before timing
  // One coroutine awaits the blocks one after the other, as the print engine does.
  auto upload = [peer, room, &block]() -> asio::awaitable<void> {
    for (int i = 0; i < blocks; ++i)
      co_await RelayCalls::uploadBlock(peer, room.id, room.job, i, block);
  };
  auto started = std::chrono::steady_clock::now();
  runBlocking(upload());
  double seconds = Seconds(std::chrono::steady_clock::now() - started).count();
  closeRoom(base, room);
  // Read after closeRoom, so deleting the room counts too. The session is shared by all rounds,
  // and a later round that finds its connection still open adds 0.
  return {seconds, RelaySession::shared().connectionsOpened() - connectionsBefore};
}

// libcurl takes any other return value as a write error and aborts the transfer. Without a
// callback it would print the answers to standard output.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

// The room is set up and deleted through RelayCalls, as in viaRelayClient, but only the
// connections of the curl handle are counted here. `signInline` decides whether signing falls
// inside the measured time.
Result viaCurl(const std::string& base, const kv::Bytes& block, bool signInline) {
  using namespace kv;
  Room room = openRoom(base);
  RelayClient peer{base, room.peerToken};
  runBlocking(RelayCalls::missingBlocks(peer, room.id, room.job));  // the room is bound
  Bytes key = runBlocking(DeviceCredentials::shared().key());

  // One slot per block, so that all requests can be prepared in advance. A null list is how
  // curl_slist_append starts a new one.
  std::vector<curl_slist*> headers(blocks, nullptr);
  std::vector<std::string> urls(blocks);
  auto sign = [&](int i) {
    // The path that is signed is also the one requested; the two must stay the same string for the
    // signature to match.
    std::string path =
        "/v2/rooms/" + room.id + "/jobs/" + room.job + "/chunks/" + std::to_string(i);
    urls[i] = base + path;
    auto list = SignedDeviceRequest::headers("PUT", path, block, room.peerToken, key,
                                             Clock::systemNow(), Uuid::random().lower());
    // A header with nothing after the colon tells libcurl to leave it out, so no upload stops to
    // wait for a 100 Continue.
    list.insert(list.begin(), {{"Authorization", "Bearer " + room.peerToken},
                               {"Content-Type", "application/octet-stream"},
                               {"Expect", ""}});
    for (const auto& [name, value] : list)
      headers[i] = curl_slist_append(headers[i], (name + ": " + value).c_str());
  };
  // Signing everything here, before the clock starts, leaves only the transfer in the measured
  // time.
  if (!signInline) {
    for (int i = 0; i < blocks; ++i) sign(i);
  }

  // One handle serves all the blocks because libcurl keeps the open connection with it; a new
  // handle per block would connect each time.
  CURL* handle = curl_easy_init();
  long connections = 0;
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < blocks; ++i) {
    if (signInline) sign(i);
    curl_easy_setopt(handle, CURLOPT_URL, urls[i].c_str());
    // POSTFIELDS makes the request a POST; this replaces the method name with the PUT that was
    // signed.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
    // libcurl keeps just the pointer, so `block` must outlive the transfer. The size is set
    // explicitly because the data is binary: its very first byte is 0, where a length taken from a
    // C string would end.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, block.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(block.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers[i]);
    // An empty string turns off proxies, including those named in the environment.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
    CURLcode code = curl_easy_perform(handle);
    long status = 0, opened = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // This counts the new connections of the last transfer only, hence the sum: with reuse the
    // first block adds 1 and the others 0.
    curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &opened);
    connections += opened;
    if (code != CURLE_OK || status != 200) {
      std::fprintf(stderr, "curl upload %d failed: %d / %ld\n", i, code, status);
      std::exit(1);
    }
  }
  // The clock is read here, before the handle, the headers and the room are cleaned up.
  Result result{Seconds(std::chrono::steady_clock::now() - started).count(),
                static_cast<std::uint64_t>(connections)};
  curl_easy_cleanup(handle);
  // The handle only refers to the header lists, so they are freed after it.
  for (auto* list : headers) curl_slist_free_all(list);
  closeRoom(base, room);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  kv::bench::answerHelp(argc, argv, "bench_relay_client_upload [rounds]");
  // atoi answers 0 for text that is no number, and max raises that to 1, so median always has a
  // value to pick.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  kv::ConnectionVault::useStore(std::make_shared<kv::test::MemorySecretStore>());
  kv::test::RelayProcess relay;
  const std::string base = relay.baseUrl();
  kv::Bytes block(sealedBlock);
  // A fixed pattern cut to one byte: 0, 131, then 262 - 256 = 6.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 131);

  struct Side {
    const char* name;
    std::vector<double> rates = {};
    std::uint64_t connections = 0;
    void add(Result result) {
      rates.push_back(mib / result.seconds);
      // The goal holds for each run, so the worst round is kept, not the sum: 1, 0, 0 stays 1.
      connections = std::max(connections, result.connections);
    }
    // Sorts the rates in place, after which back() is the fastest round instead of the latest. The
    // loop below prints back(), so this may be called only once it is over.
    double median() {
      std::sort(rates.begin(), rates.end());
      return rates[rates.size() / 2];
    }
  } client{"RelayClient"}, curl{"libcurl"}, bare{"bare libcurl"};
  for (int round = 0; round < rounds; ++round) {
    client.add(viaRelayClient(base, block));
    curl.add(viaCurl(base, block, true));
    bare.add(viaCurl(base, block, false));
    std::printf("round %d: RelayClient %.0f MiB/s, libcurl %.0f MiB/s, bare libcurl %.0f MiB/s\n",
                round + 1, client.rates.back(), curl.rates.back(), bare.rates.back());
  }
  std::printf("256 MiB as 256 blocks of 1 MiB to one local relay, median of %d rounds\n", rounds);
  double reference = client.median();
  for (Side* side : {&client, &curl, &bare}) {
    double rate = side->median();
    // RelayClient's own row shows 1.00. At 400 MiB/s against 500 for libcurl, the libcurl row
    // shows 0.80.
    std::printf("%-13s %5.0f MiB/s  ratio RelayClient/this %.2f  TCP connections opened: %llu\n",
                side->name, rate, reference / rate,
                static_cast<unsigned long long>(side->connections));
  }
  std::fflush(stdout);
  // Only connection reuse decides the exit status; the speed ratios are for reading.
  bool reused = client.connections <= 1 && curl.connections <= 1 && bare.connections <= 1;
  return reused ? 0 : 1;
}
