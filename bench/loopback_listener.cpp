// A 256 MiB PDF posted by curl over loopback: to the loopback print listener
// (which spools the document to disk; its handler only hashes the spool file)
// and, in the same run, to a bare Asio sink that reads and discards the same
// bytes. Prints the median time of each and their ratio.
//
//   build/bench/bench_loopback_listener [MiB] [rounds]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/ChildProcess.h"
#include "base/Crypto.h"
#include "base/Runtime.h"
#include "bench/BenchUsage.h"
#include "printing/LoopbackPrintListener.h"

namespace {

using namespace std::chrono;
using asio::ip::tcp;

// Creates a fresh private folder below `base`. mkdtemp writes the six letters that replace the X's
// back into the buffer it is given, so `pattern` has to be a writable string, and what is returned
// is the finished name.
std::filesystem::path makeFolder(const std::filesystem::path& base) {
  std::string pattern = (base / "kv-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// IPP attribute block followed by a PDF of about `mebibytes` MiB.
void writeBody(const std::filesystem::path& path, std::size_t mebibytes) {
  std::ofstream out(path, std::ios::binary);
  // The explicit length of 38 keeps the zero bytes, at the first of which a plain C string would
  // end. The literal is split after \x12 because the "a" that follows is a hex digit and would be
  // read as part of the escape.
  const std::string attributes(
      "\x02\x00\x00\x02\x00\x00\x00\x01\x01\x47\x00\x12"
      "attributes-charset\x00\x05utf-8\x03",
      38);
  // The declared stream length equals what the loop below writes: 256 << 20 is 268435456 bytes.
  out << attributes << "%PDF-1.4\n1 0 obj << /Length " << (mebibytes << 20) << " >>\nstream\n";
  // One random block is made and written again for each MiB, so memory stays at 1 MiB whatever the
  // size of the document.
  auto block = kv::randomBytes(1 << 20);
  for (std::size_t i = 0; i < mebibytes; ++i)
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
  out << "\nendstream endobj\n%%EOF\n";
}

// Reads one request and throws its body away; answers 100 Continue like the listener.
asio::awaitable<void> sink(tcp::socket socket) {
  std::vector<char> buffer(65536);
  std::string head;
  std::size_t end;
  // The head may arrive in several pieces, so it is collected until the blank line is found. The
  // last read usually brings the start of the body along, and that stays in `head` too.
  for (;;) {
    auto n = co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
    head.append(buffer.data(), n);
    if ((end = head.find("\r\n\r\n")) != std::string::npos) break;
  }
  // A request without this header counts as having no body. The 16 is the length of
  // "Content-Length: " with its space.
  auto at = head.find("Content-Length: ");
  std::size_t length = at == std::string::npos ? 0 : std::stoull(head.substr(at + 16));
  // Body bytes that came with the head count as received. With the blank line at 200 and 1204
  // bytes read, 1204 - 200 - 4 = 1000 are already here.
  std::size_t received = head.size() - end - 4;
  // For a large body curl waits about a second for this interim answer before it sends anyway;
  // left out, that wait would be added to the sink's time.
  if (head.find("Expect: 100-continue") != std::string::npos) {
    static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(interim), asio::use_awaitable);
  }
  // If the client closes early, the read throws and ends this coroutine. It was spawned detached,
  // so the accept loop carries on.
  while (received < length)
    received += co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
  static constexpr std::string_view reply =
      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  co_await asio::async_write(socket, asio::buffer(reply), asio::use_awaitable);
}

asio::awaitable<void> sinkLoop(std::shared_ptr<tcp::acceptor> acceptor) {
  for (;;) {
    auto socket = co_await acceptor->async_accept(asio::use_awaitable);
    // Each connection gets its own coroutine on the acceptor's executor, so the loop can accept
    // the next one at once.
    auto serving = sink(std::move(socket));
    asio::co_spawn(acceptor->get_executor(), std::move(serving), asio::detached);
  }
}

asio::awaitable<kv::Bytes> hashSpool(kv::IncomingPrintRequest request) {
  // The closure holds its own copy of the request, so the work handed to offload does not refer to
  // this coroutine's parameter.
  auto hashing = [request] {
    kv::Sha256 digest;
    if (request.document) {
      std::ifstream in(*request.document, std::ios::binary);
      std::vector<char> block(1 << 20);
      // The last, partial read fails but still leaves its bytes in gcount. A file of 1.5 MiB gives
      // one full read, one failed read with 524288 bytes that are hashed, and one with 0 that ends
      // the loop.
      while (in.read(block.data(), std::streamsize(block.size())) || in.gcount() > 0)
        digest.update(kv::ByteView(reinterpret_cast<const std::uint8_t*>(block.data()),
                                   std::size_t(in.gcount())));
    }
    return digest.finish();
  };
  // The digest itself is dropped; awaiting it puts the cost of hashing into the measured request.
  // The reply below is the same for every request.
  co_await kv::offload(std::move(hashing));
  co_return kv::Bytes{0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x03};
}

double post(const std::filesystem::path& body, std::uint16_t port) {
  kv::ChildProcessOptions options;
  // -q works only as the first argument and keeps a personal curlrc out. -T streams the file from
  // disk and would send a PUT, which -X turns into a POST. With the body sent to /dev/null, -w
  // leaves just the status code in the output.
  options.argv = {"/usr/bin/curl",
                  "-q",
                  "-sS",
                  "--noproxy",
                  "*",
                  "-o",
                  "/dev/null",
                  "-w",
                  "%{http_code}",
                  "-X",
                  "POST",
                  "-H",
                  "Content-Type: application/ipp",
                  "-T",
                  body.string(),
                  "http://127.0.0.1:" + std::to_string(port) + "/ipp/print"};
  options.timeout = minutes(5);
  // The time covers the whole curl process, its start included, for the sink and the listener
  // alike.
  auto begin = steady_clock::now();
  auto result = kv::ChildProcess::run(options);
  double seconds = duration<double>(steady_clock::now() - begin).count();
  if (!result.succeeded() || result.output != "200")
    throw std::runtime_error("curl failed: " + result.output);
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // Needs at least one value. With an even count this is the upper of the two middle ones: index 2
  // of 4.
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  kv::bench::answerHelp(argc, argv, "bench_loopback_listener [MiB] [rounds]");
  std::size_t mebibytes = argc > 1 ? std::stoul(argv[1]) : 256;
  int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  auto data = makeFolder(std::filesystem::temp_directory_path());
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);  // the spool folder lies below it
  auto body = data / "body.ipp";
  writeBody(body, mebibytes);
  double size = double(std::filesystem::file_size(body)) / (1 << 20);

  kv::LoopbackPrintListener listener(0, hashSpool);
  kv::runBlocking(listener.start());

  auto& runtime = kv::Runtime::shared();
  // The acceptor is bound and listening once constructed, so a connection made before the loop
  // first runs waits in the queue. Port 0 lets the system choose, and local_endpoint() tells the
  // choice.
  auto acceptor = std::make_shared<tcp::acceptor>(
      asio::make_strand(runtime.context()), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto accepting = sinkLoop(acceptor);
  asio::co_spawn(acceptor->get_executor(), std::move(accepting), asio::detached);

  std::vector<double> listenerTimes, sinkTimes;
  // Sink and listener take turns within a round, so a slow spell of the machine tends to touch
  // both.
  for (int i = 0; i < rounds; ++i) {
    sinkTimes.push_back(post(body, acceptor->local_endpoint().port()));
    listenerTimes.push_back(post(body, listener.port()));
  }
  double l = median(listenerTimes), s = median(sinkTimes);
  std::printf("body %.1f MiB, %d rounds, medians:\n", size, rounds);
  std::printf("  bare Asio sink            %7.3f s  %8.1f MiB/s\n", s, size / s);
  std::printf("  listener (spool + hash)   %7.3f s  %8.1f MiB/s\n", l, size / l);
  // A ratio of times, so above 1 the listener is slower: 0.30 s against 0.20 s prints 1.50.
  std::printf("  ratio listener/sink       %7.2f\n", l / s);
  // _exit below runs no destructors and flushes no streams, so the figures must be flushed and the
  // folder removed before it.
  std::fflush(stdout);
  std::filesystem::remove_all(data);
  _exit(0);
}
