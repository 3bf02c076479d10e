// Throughput of one data channel between two processes on 127.0.0.1, against
// the same bytes through a plain TCP connection between the same addresses, in
// the same run.
//
//   bench_rtc_throughput [MiB]      default 256
//   bench_rtc_throughput [MiB] --runs N [--baseline OTHER_BENCH]
//
// With --runs every run is a process of its own (usrsctp's threads do not
// survive a fork, so each measurement starts fresh), alternating with the
// baseline build's bench when one is given; it prints each run with the
// processor time it took (both processes, the TCP part included), the medians,
// the ratios and the load average.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchUsage.h"
#include "rtc/PeerConnection.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Without --runs, main times the bytes over a data channel to a forked receiver, then over TCP to
// a thread, and prints labelled figures. With --runs, compare starts the bench as a fresh process
// for each measurement, and runProcess finds the figures in its output by those labels, so the
// printed text is an interface, for a baseline program too. In channelSeconds the two processes
// talk over a socket pair: first the offer and the answer, then a line that ends the measurement
// and one that releases the receiver.
constexpr std::size_t messageSize = 65536;
// Sending pauses while more than 1 MiB is queued, which is sixteen messages of 64 KiB.
constexpr std::size_t sendWindow = 1024 * 1024;  // as the peer bridge's back-pressure

double seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Reads and writes whole lines on the socket pair between the two processes.
void writeLine(int fd, const std::string& text) {
  std::string line = text + "\n";
  // write may take only part of the line, so the loop goes on from what was accepted.
  for (std::size_t done = 0; done < line.size();) {
    ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n <= 0) std::exit(1);
    done += static_cast<std::size_t>(n);
  }
}

// Reads byte by byte because nothing is buffered between calls: a larger read could swallow the
// start of the next line. End of stream also ends the loop, so a vanished partner yields an empty
// or partial line, which callers see as not being "done".
std::string readLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Descriptions cross the socket pair with their line ends escaped.
std::string escape(const std::string& sdp) {
  std::string out;
  for (char c : sdp) out += c == '\n' ? '|' : c;
  return out;
}
// Undoes escape only as long as the description itself contains no '|'.
std::string unescape(const std::string& line) {
  std::string out;
  for (char c : line) out += c == '|' ? '\n' : c;
  return out;
}

// Checks the condition before the first sleep, so one that already holds costs nothing. After 10 s
// it ends the whole process, parent or child, instead of returning.
template <class F>
void waitFor(F condition) {
  auto end = Clock::now() + 10s;
  while (!condition()) {
    if (Clock::now() > end) {
      std::fprintf(stderr, "connection not ready\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(1ms);
  }
}

kv::rtc::Configuration loopback() {
  kv::rtc::Configuration configuration;
  configuration.bindAddress = "127.0.0.1";
  return configuration;
}

// The receiving process: answers, counts what arrives and reports the end.
[[noreturn]] void receiver(int fd, std::size_t total) {
  // The callbacks below capture locals by reference. That works because this function never
  // returns: it leaves through _exit, so the locals are not destroyed while a callback may still
  // run.
  auto answerer = kv::rtc::PeerConnection::create(loopback());
  std::atomic<std::size_t> received{0};
  std::mutex mutex;
  // Holds a share of the channel beyond the callback that delivers it.
  std::shared_ptr<kv::rtc::DataChannel> remote;
  answerer->onDataChannel.set([&](std::shared_ptr<kv::rtc::DataChannel> channel) {
    channel->onMessage.set(
        [&](const kv::rtc::DataChannel::Message& message) { received += message.data.size(); });
    std::lock_guard lock(mutex);
    remote = channel;
  });
  // The offer has to be set first, since the local description awaited next is the answer to it.
  answerer->setRemoteDescription(unescape(readLine(fd)), "offer");
  waitFor([&] { return answerer->localDescription().has_value(); });
  writeLine(fd, escape(*answerer->localDescription()));
  while (received < total) {
    auto state = answerer->state();
    // A broken connection is reported at once; otherwise the parent would stay blocked waiting for
    // a line.
    if (state == kv::rtc::PeerConnection::State::failed ||
        state == kv::rtc::PeerConnection::State::disconnected) {
      writeLine(fd, "failed");
      _exit(1);
    }
    std::this_thread::sleep_for(1ms);
  }
  writeLine(fd, "done");
  readLine(fd);  // until the sender has its figure
  // _exit skips the destructors and the stdio buffers inherited through the fork, so output
  // pending in the parent is not printed twice.
  _exit(0);
}

// Sends total bytes to a receiver in a child process: a connection between two
// processes as in use, each with its own SCTP stack.
double channelSeconds(std::size_t total) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::exit(1);
  // Forked before this process starts any thread.
  pid_t child = fork();
  if (child == 0) {
    // Each process closes the end it does not use. With no stray copy open, the death of one side
    // reaches the other as end of stream.
    close(pair[0]);
    receiver(pair[1], total);
  }
  close(pair[1]);
  int fd = pair[0];
  auto offerer = kv::rtc::PeerConnection::create(loopback());
  auto channel = offerer->createDataChannel("bench");
  waitFor([&] { return offerer->localDescription().has_value(); });
  writeLine(fd, escape(*offerer->localDescription()));
  offerer->setRemoteDescription(unescape(readLine(fd)), "answer");
  waitFor([&] { return channel->isOpen(); });

  std::vector<std::uint8_t> message(messageSize, 0x5a);
  // The clock starts once the channel is open, so connection set-up is left out.
  auto start = Clock::now();
  for (std::size_t sent = 0; sent < total; sent += messageSize) {
    while (channel->bufferedAmount() > sendWindow) std::this_thread::sleep_for(200us);
    if (!channel->send(message)) {
      std::fprintf(stderr, "send failed\n");
      std::exit(1);
    }
  }
  // send only hands a message over, so the time ends when the receiver has counted all bytes, give
  // or take its 1 ms polling.
  if (readLine(fd) != "done") {
    std::fprintf(stderr, "the connection failed\n");
    std::exit(1);
  }
  double elapsed = seconds(Clock::now() - start);
  // The receiver waits for this line before it exits, which keeps its shutdown out of the measured
  // time.
  writeLine(fd, "bye");
  waitpid(child, nullptr, 0);
  return elapsed;
}

// Here the receiver is a thread of the same process, not a child. The client can connect before
// accept is called, because the listening socket queues the connection.
double tcpSeconds(std::size_t total) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("tcp");
    std::exit(1);
  }
  std::thread reader([&] {
    int connection = accept(listener, nullptr, nullptr);
    std::vector<char> buffer(messageSize);
    std::size_t got = 0;
    while (got < total) {
      ssize_t n = read(connection, buffer.data(), buffer.size());
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    close(connection);
  });
  int client = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  std::vector<char> message(messageSize, 0x5a);
  auto start = Clock::now();
  for (std::size_t sent = 0; sent < total;) {
    ssize_t n = write(client, message.data(), message.size());
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // Joining first makes the time cover the bytes' arrival and not just their hand-over to the
  // kernel.
  reader.join();
  double elapsed = seconds(Clock::now() - start);
  close(client);
  close(listener);
  return elapsed;
}

struct Run {
  double channel = 0, tcp = 0, cpu = 0;  // MB/s, MB/s, processor seconds
};

// Runs one bench process (this one or the baseline) and reads its figures.
Run runProcess(const std::string& program, std::size_t mebibytes) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) std::exit(1);
  pid_t child = fork();
  if (child == 0) {
    // Only standard output goes into the pipe; the child's error messages still reach the
    // terminal.
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::string size = std::to_string(mebibytes);
    execl(program.c_str(), program.c_str(), size.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; the parent then treats it like any other failed run.
    _exit(127);
  }
  // Must be closed before reading: while the parent holds a write end, read never reports the end.
  close(pipeFds[1]);
  std::string output;
  char buffer[4096];
  // Reads to the end before waiting, because a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Run run;
  auto figure = [&](const char* label) {
    auto at = output.find(label);
    if (at == std::string::npos) return 0.0;
    at = output.find(':', at);
    return std::strtod(output.c_str() + at + 1, nullptr);
  };
  run.channel = figure("data channel (");
  run.tcp = figure("plain TCP (");
  // The bench's own process and its receiver, which it waits for.
  run.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || run.channel <= 0) {
    std::fprintf(stderr, "%s failed\n", program.c_str());
    std::exit(1);
  }
  return run;
}

// Sorts its own copy, so the caller's order stays. An even count averages the middle two, so 1, 2,
// 3, 4 gives 2.5. It needs at least one value, which main ensures by calling compare only for runs
// > 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int compare(std::size_t mebibytes, int runs, const std::string& baseline) {
  std::string self = "/proc/self/exe";
  char path[4096];
  ssize_t length = readlink(self.c_str(), path, sizeof path - 1);
  // readlink does not terminate the text, hence the explicit length. If it fails, the /proc link
  // itself is executed.
  if (length > 0) self.assign(path, static_cast<std::size_t>(length));
  std::printf("bytes: %zu MiB in messages of %zu bytes, %d runs%s\n", mebibytes, messageSize, runs,
              baseline.empty() ? "" : ", alternating with the baseline");
  std::printf("load average before: %s\n", loadAverage().c_str());
  // tcp collects the figures of both builds, since plain TCP does not depend on the build.
  std::vector<double> ours, theirs, tcp, ourCpu, theirCpu;
  for (int i = 0; i < runs; ++i) {
    Run run = runProcess(self, mebibytes);
    ours.push_back(run.channel);
    tcp.push_back(run.tcp);
    ourCpu.push_back(run.cpu);
    std::printf("run %d  this build  %7.1f MB/s  cpu %5.2f s  (TCP %7.1f MB/s)\n", i + 1,
                run.channel, run.cpu, run.tcp);
    if (!baseline.empty()) {
      Run old = runProcess(baseline, mebibytes);
      theirs.push_back(old.channel);
      tcp.push_back(old.tcp);
      theirCpu.push_back(old.cpu);
      std::printf("run %d  baseline    %7.1f MB/s  cpu %5.2f s  (TCP %7.1f MB/s)\n", i + 1,
                  old.channel, old.cpu, old.tcp);
    }
    std::fflush(stdout);
  }
  std::printf("load average after:  %s\n", loadAverage().c_str());
  double ourMedian = median(ours), tcpMedian = median(tcp);
  std::printf("median this build: %7.1f MB/s  cpu %5.2f s\n", ourMedian, median(ourCpu));
  if (!baseline.empty()) {
    double theirMedian = median(theirs);
    std::printf("median baseline:   %7.1f MB/s  cpu %5.2f s\n", theirMedian, median(theirCpu));
    std::printf("ratio this build/baseline: %.2f (throughput), %.2f (cpu)\n",
                ourMedian / theirMedian, median(ourCpu) / median(theirCpu));
  }
  std::printf("median plain TCP:  %7.1f MB/s  ratio channel/TCP %.3f\n", tcpMedian,
              ourMedian / tcpMedian);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kv::bench::answerHelp(argc, argv,
                        "bench_rtc_throughput [MiB] [--runs N [--baseline OTHER_BENCH]]");
  std::size_t mebibytes = 256;
  int runs = 0;
  std::string baseline;
  // A bare argument is the size. --baseline has an effect only together with --runs.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc)
      runs = std::atoi(argv[++i]);
    else if (arg == "--baseline" && i + 1 < argc)
      baseline = argv[++i];
    else
      mebibytes = std::strtoul(argv[i], nullptr, 10);
  }
  if (runs > 0) return compare(mebibytes, runs, baseline);
  std::size_t total = mebibytes * 1024 * 1024;
  double channel = channelSeconds(total);
  double tcp = tcpSeconds(total);
  double megabytes = static_cast<double>(total) / 1e6;
  std::printf("bytes: %zu (%zu MiB, messages of %zu bytes)\n", total, mebibytes, messageSize);
  std::printf("data channel (two processes, 127.0.0.1): %8.1f MB/s  (%.2f s)\n",
              megabytes / channel, channel);
  std::printf("plain TCP (127.0.0.1):                   %8.1f MB/s  (%.2f s)\n", megabytes / tcp,
              tcp);
  // Both values are seconds, so the quotient is inverted: 1 s for TCP and 4 s for the channel give
  // 0.250.
  std::printf("ratio channel/TCP: %.3f\n", tcp / channel);
  // _exit does not flush stdio; without this, the figures would be lost when standard output is
  // runProcess's pipe.
  std::fflush(stdout);
  _exit(0);
}
