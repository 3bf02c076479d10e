/*
 * Drives a LoopbackPrintListener over real sockets with hand-written HTTP requests and checks the
 * bytes that come back, the handler calls and the spool files left behind. post builds a valid
 * request, recordingHandler stores in seen_ what reached the handler, and started brings up a
 * listener on a port the system picks. Where a test needs a busy listener, it holds a Client open
 * with a half-sent request, which occupies one of the two places the listener serves at a time.
 * Short deadlines passed as options keep the timeout tests quick, and their checks leave slack on
 * both sides.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/Crypto.h"
#include "base/Runtime.h"
#include "fixtures/ProgramRun.h"
#include "printing/IncomingFolderFixture.h"
#include "printing/LoopbackPrintListener.h"
#include "printing/LoopbackTestClient.h"

namespace kv {
namespace {

using test::Client;

using namespace std::chrono_literals;

// The explicit lengths are needed because the bytes include zeros, where a plain C string would
// end. 0x00 0x12 gives the length 18 of "attributes-charset" and 0x00 0x05 the length of "utf-8".
// The closing 0x03 ends the attributes, so the listener has to split the body after 12 + 18 + 2 +
// 5 + 1 = 38 bytes.
const std::string attributes = std::string("\x02\x00\x00\x02\x00\x00\x00\x07\x01\x47\x00\x12", 12) +
                               "attributes-charset" + std::string("\x00\x05", 2) + "utf-8" + "\x03";
const std::string document = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj << >> endobj\n%%EOF\n";
// Must stay below the two strings it joins, since constants in one source file are initialised in
// the order of their definitions. 38 + 42 bytes make the Content-Length of 80 that post sends.
const std::string body = attributes + document;
// Ten bytes, hence the "Content-Length: 10" in the expected replies. The 7 repeats the request id
// in attributes.
const std::string answer("\x02\x00\x00\x00\x00\x00\x00\x07\x01\x03", 10);

// extra is placed before the blank line that ends the head, so each field in it must bring its own
// "\r\n".
std::string post(const std::string& extra = "",
                 const std::string& line = "POST /ipp/print HTTP/1.1") {
  return line + "\r\nHost: localhost\r\nContent-Type: application/ipp\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// Relies on the listener closing the connection after its reply: readAll reads on to the end of
// the stream.
std::string roundTrip(std::uint16_t port, const std::string& request) {
  Client client(port);
  client.send(request);
  return client.readAll();
}

// Written by the handler while the test thread waits on its client, so both sides take the mutex
// before they touch the other fields.
struct Seen {
  std::mutex mutex;
  int calls = 0;
  std::string attributes;
  std::string document;
  std::string path;
};

class LoopbackPrintListenerTest : public IncomingFolderFixture {
 protected:
  LoopbackPrintListener::Handler recordingHandler(std::string reply = answer) {
    // An asio awaitable starts only when it is awaited, so the captured this and reply are read
    // after the call has returned: the handler object and the fixture must both outlive the
    // coroutine.
    return [this, reply](IncomingPrintRequest request) -> asio::awaitable<Bytes> {
      std::lock_guard lock(seen_.mutex);
      ++seen_.calls;
      seen_.attributes = toString(request.attributes);
      if (request.document) {
        seen_.path = request.document->string();
        // The file has to be read here, inside the handler, because the listener deletes it once
        // the request has been served.
        seen_.document = contents(*request.document);
      }
      co_return toBytes(reply);
    };
  }

  // Port 0 asks the system for a free port, so tests can run side by side; the number is known
  // only after start.
  std::unique_ptr<LoopbackPrintListener> started(LoopbackPrintListener::Handler handler,
                                                 LoopbackPrintListener::Options options = {}) {
    auto listener = std::make_unique<LoopbackPrintListener>(0, std::move(handler), options);
    runBlocking(listener->start());
    EXPECT_NE(listener->port(), 0);
    return listener;
  }

  // The serving ends after its reply; give it a moment to delete the spool file.
  void expectNoSpoolFileSoon() {
    // Polls for at most 200 * 10 ms = 2 s and leaves the loop as soon as the folder is empty.
    for (int i = 0; i < 200 && !spoolFiles().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(spoolFiles().empty());
  }

  Seen seen_;
};

TEST_F(LoopbackPrintListenerTest, ServesOneRequestAndDeletesTheSpoolFile) {
  auto listener = started(recordingHandler());
  EXPECT_EQ(roundTrip(listener->port(), post()),
            "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: 10\r\n"
            "Connection: close\r\n\r\n" +
                answer);
  std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_EQ(seen_.attributes, attributes);
  EXPECT_EQ(seen_.document, document);
  // Checked without waiting, unlike in the tests that call expectNoSpoolFileSoon: after a served
  // request the file must be gone by the time the client sees the end of the reply.
  EXPECT_FALSE(std::filesystem::exists(seen_.path));
  EXPECT_TRUE(spoolFiles().empty());
  runBlocking(listener->stop());
}

// Two variations at once: a longer path with an HTTP/1.0 request line, and a handler that returns
// no bytes. The reply still says HTTP/1.1 and carries an explicit length of 0.
TEST_F(LoopbackPrintListenerTest, RepliesHttp11ToHttp10AndSendsEmptyAnswers) {
  auto listener = started(recordingHandler(""));
  EXPECT_EQ(roundTrip(listener->port(), post("", "POST /ipp/print/jobs/3 HTTP/1.0")),
            "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  runBlocking(listener->stop());
}

TEST_F(LoopbackPrintListenerTest, UnreadableRequestsGetTheFixedFailureReply) {
  auto listener = started(recordingHandler());
  std::string chunkedHead =
      "POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\nTransfer-Encoding: "
      "chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
  };
  // Each request breaks one rule, for instance "HOST" repeats "Host" because field names ignore
  // case, and "body cut short" announces 80 bytes but delivers 70. The last case has a correct
  // length of 12, yet its attributes stop in the middle of the first one.
  for (const auto& c : std::vector<Case>{
           {"GET", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"},
           {"Origin", post("Origin: http://localhost\r\n")},
           {"duplicate field", post("HOST: again\r\n")},
           {"content type",
            "POST /ipp/print HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body},
           {"bytes after the body", post() + "X"},
           {"chunk extension", chunkedHead + "5;a=b\r\n" + body.substr(0, 5) + "\r\n0\r\n\r\n"},
           {"trailer", chunkedHead + "33\r\n" + body + "\r\n0\r\nX: 1\r\n\r\n"},
           {"body cut short", post().substr(0, post().size() - 10)},
           {"no end of attributes",
            "POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\n"
            "Content-Length: 12\r\n\r\n" +
                attributes.substr(0, 12)},
       }) {
    Client client(listener->port());
    client.send(c.request);
    // Ends the sending side only, so the listener sees the end of input instead of waiting for
    // more, while the reply can still be read.
    client.closeWriting();
    EXPECT_EQ(client.readAll(), LoopbackPrintListener::failureReply) << c.name;
    expectNoSpoolFileSoon();
  }
  auto reply = LoopbackPrintListener::failureReply;
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4).size(), 47u);
  std::lock_guard lock(seen_.mutex);
  // Refused requests must be turned away before the handler is involved.
  EXPECT_EQ(seen_.calls, 0);
  runBlocking(listener->stop());
}

TEST_F(LoopbackPrintListenerTest, InterimReplyBeforeTheBody) {
  auto listener = started(recordingHandler());
  {
    Client client(listener->port());
    auto request = post("Expect: 100-continue\r\n");
    // Cutting off the 80 body bytes leaves a head that ends in its blank line. The body is held
    // back until the interim reply, 21 characters plus two line ends = 25 bytes, has been read.
    auto head = request.substr(0, request.size() - body.size());
    client.send(head);
    EXPECT_EQ(client.read(25), "HTTP/1.1 100 Continue\r\n\r\n");
    client.send(body);
    EXPECT_EQ(client.readAll(),
              "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: 10\r\n"
              "Connection: close\r\n\r\n" +
                  answer);
  }
  {  // the interim reply comes before the length is checked
    Client client(listener->port());
    client.send(
        "POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\nContent-Length: 0\r\n"
        "Expect: 100-continue\r\n\r\n");
    EXPECT_EQ(client.readAll(),
              "HTTP/1.1 100 Continue\r\n\r\n" + std::string(LoopbackPrintListener::failureReply));
  }
  runBlocking(listener->stop());
}

TEST_F(LoopbackPrintListenerTest, AThirdConnectionIsClosedWithoutAByte) {
  auto listener = started(recordingHandler());
  auto request = post();
  auto first = std::make_unique<Client>(listener->port());
  Client second(listener->port());
  // Ten bytes are enough to hold a place, and the rest of the request from offset 10 can complete
  // it later.
  first->send(request.substr(0, 10));
  second.send(request.substr(0, 10));
  std::this_thread::sleep_for(200ms);  // both are being served
  {
    Client third(listener->port());
    ASSERT_TRUE(third.connected());
    third.send(request);
    EXPECT_EQ(third.readAll(), "");
  }
  first->send(request.substr(10));
  EXPECT_TRUE(first->readAll().starts_with("HTTP/1.1 200 OK\r\n"));
  first.reset();
  // Gives the listener time to notice that the first place is free again. The second client still
  // holds the other one, and finishing its request afterwards shows that the refusal did not
  // disturb it.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(roundTrip(listener->port(), request).starts_with("HTTP/1.1 200 OK\r\n"));
  second.send(request.substr(10));
  EXPECT_TRUE(second.readAll().starts_with("HTTP/1.1 200 OK\r\n"));
  runBlocking(listener->stop());
}

TEST_F(LoopbackPrintListenerTest, AClientWithItsReplyMayConnectAgainAtOnce) {
  // CUPS' backend keeps a status connection open and sends its next request the
  // moment it has read a reply; that request must not meet a full listener.
  auto listener = started(recordingHandler());
  Client status(listener->port());
  status.send(post().substr(0, 10));
  std::string expected =
      "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: 10\r\n"
      "Connection: close\r\n\r\n" +
      answer;
  auto client = std::make_unique<Client>(listener->port());
  client->send(post());
  for (int i = 0; i < 200; ++i) {
    // Reads exactly the length of the reply and does not wait for the close. The next client
    // connects before the assignment destroys the old one, so the listener must have freed the
    // place by the time the last reply byte can be read. With status holding the other place, a
    // late release would show up as an empty reply.
    ASSERT_EQ(client->read(expected.size()), expected) << i;
    client = std::make_unique<Client>(listener->port());
    client->send(post());
  }
  EXPECT_EQ(client->readAll(), expected);
  runBlocking(listener->stop());
}

TEST_F(LoopbackPrintListenerTest, WatchdogEndsASilentConnection) {
  auto listener = started(recordingHandler(), {.watchdog = 300ms});
  Client client(listener->port());
  client.send(post().substr(0, 20));
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(client.readAll(), "");  // cancelled: the failure reply cannot be sent any more
  auto waited = std::chrono::steady_clock::now() - begin;
  // The watchdog may have started before begin was taken, so the lower bound is 250 ms and not 300
  // ms. The upper bound tells a cut by the watchdog from one by the much longer default head
  // deadline.
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 5s);
  runBlocking(listener->stop());
}

TEST_F(LoopbackPrintListenerTest, HeadDeadlineFreesThePlacesOfIdleClients) {
  auto listener = started(recordingHandler(), {.headDeadline = 300ms});
  auto begin = std::chrono::steady_clock::now();
  Client silent(listener->port());
  Client bareLineEnds(listener->port());  // never completes a head the listener accepts
  bareLineEnds.send("POST /ipp/print HTTP/1.1\nHost: localhost\nContent-Length: 5\n\nabcde");
  Client partial(listener->port());  // refused: two places taken
  // This read comes first because the refused client is closed at once, whereas the other two must
  // last until the deadline.
  EXPECT_EQ(partial.readAll(), "");
  EXPECT_EQ(silent.readAll(), "");
  EXPECT_EQ(bareLineEnds.readAll(), "");
  auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 5s);
  EXPECT_TRUE(roundTrip(listener->port(), post()).starts_with("HTTP/1.1 200 OK\r\n"));
  runBlocking(listener->stop());
}

TEST_F(LoopbackPrintListenerTest, HeadDeadlineEndsWithTheHead) {
  // A body that takes longer than the head deadline is the watchdog's business.
  auto listener = started(recordingHandler(), {.headDeadline = 1s});
  Client client(listener->port());
  auto request = post();
  auto head = request.find("\r\n\r\n") + 4;
  client.send(request.substr(0, head));
  // Longer than the 1 s head deadline, counted from a head that is already complete. If the
  // deadline kept running during the body, the connection would be cut here.
  std::this_thread::sleep_for(1500ms);
  client.send(request.substr(head));
  EXPECT_TRUE(client.readAll().starts_with("HTTP/1.1 200 OK\r\n"));
  runBlocking(listener->stop());
}

TEST_F(LoopbackPrintListenerTest, ReplyLostToTheWatchdogStillDeletesTheSpoolFile) {
  std::atomic<bool> handled = false;
  auto listener = started(
      [&](IncomingPrintRequest request) -> asio::awaitable<Bytes> {
        EXPECT_TRUE(request.document && std::filesystem::exists(*request.document));
        co_await sleepFor(600ms);
        handled = true;
        co_return toBytes(answer);
      },
      {.watchdog = 300ms});
  // The connection is cut after about 300 ms while the handler sleeps until about 600 ms, so the
  // client gets nothing at all.
  EXPECT_EQ(roundTrip(listener->port(), post()), "");
  // The handler holds a reference to handled, a local of this test, so the test must not return
  // before the handler is done. It also shows that the watchdog lets a running handler finish.
  for (int i = 0; i < 200 && !handled; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(handled);
  expectNoSpoolFileSoon();
  runBlocking(listener->stop());
}

TEST_F(LoopbackPrintListenerTest, AFailingHandlerGetsTheFailureReplyAndLosesNoFile) {
  // Handlers must not fail; one that does anyway must not leave its spool file behind.
  auto listener = started([](IncomingPrintRequest) -> asio::awaitable<Bytes> {
    // The co_return below is never reached but makes the lambda a coroutine, so the exception
    // comes out when the handler is awaited and not when it is called.
    throw std::runtime_error("broken handler");
    co_return Bytes{};
  });
  EXPECT_EQ(roundTrip(listener->port(), post()), LoopbackPrintListener::failureReply);
  expectNoSpoolFileSoon();
  runBlocking(listener->stop());
}

TEST_F(LoopbackPrintListenerTest, StartStopAndStartAgainOnTheSamePort) {
  auto listener = started(recordingHandler());
  auto port = listener->port();
  runBlocking(listener->start());  // already listening: nothing new
  EXPECT_EQ(listener->port(), port);

  Client waiting(port);
  waiting.send("POST /ipp/print HTTP/1.1\r\n");
  // Lets the listener begin serving the unfinished request, so that stop has a live connection to
  // cancel.
  std::this_thread::sleep_for(100ms);
  runBlocking(listener->stop());
  EXPECT_EQ(waiting.readAll(), "");  // cancelled by stop
  EXPECT_FALSE(Client(port).connected());
  runBlocking(listener->stop());  // twice is fine

  // The listener was built with port 0 but must keep the port of its first start, since clients
  // already know that number.
  runBlocking(listener->start());
  EXPECT_EQ(listener->port(), port);
  EXPECT_TRUE(roundTrip(port, post()).starts_with("HTTP/1.1 200 OK\r\n"));
  runBlocking(listener->stop());
}

TEST_F(LoopbackPrintListenerTest, StartFailsWhenThePortIsTaken) {
  auto listener = started(recordingHandler());
  LoopbackPrintListener second(listener->port(), recordingHandler());
  EXPECT_THROW(runBlocking(second.start()), std::system_error);
  runBlocking(listener->stop());
}

TEST_F(LoopbackPrintListenerTest, ServesEveryLoopbackSource) {
  auto listener = started(recordingHandler());
  for (auto [address, from] : {std::pair<const char*, const char*>{"127.0.0.1", nullptr},
                               {"127.0.0.1", "127.0.0.2"},
                               {"::1", nullptr}}) {
    Client client(listener->port(), address, from);
    if (!client.connected() && std::string(address) == "::1") continue;  // no IPv6 here
    client.send(post());
    EXPECT_TRUE(client.readAll().starts_with("HTTP/1.1 200 OK\r\n")) << address;
  }
  runBlocking(listener->stop());
}

// Runs in a child process of its own (started by the test below): it uses up
// every descriptor the process may have, so that accepting a waiting
// connection fails with EMFILE, and then frees them again.
TEST_F(LoopbackPrintListenerTest, ChildServesAgainOnceDescriptorsAreFree) {
  if (!std::getenv("KV_LISTENER_DESCRIPTOR_CHILD")) GTEST_SKIP() << "runs in a child process";
  auto listener = started(recordingHandler());
  int highest = 0;
  for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The limit bounds descriptor numbers, not their count. With 12 as the highest in use it becomes
  // 44, so numbers up to 43 remain and the loop below fills up quickly. The change affects the
  // whole process, hence the child.
  limit.rlim_cur = rlim_t(highest) + 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  ::close(fillers.back());  // the client's own socket takes the last one
  fillers.pop_back();
  Client waiting(listener->port());
  // Connecting succeeds although nothing can be accepted, because the kernel completes the
  // handshake for a listening socket by itself.
  ASSERT_TRUE(waiting.connected());
  waiting.send(post());
  // Proves that the table is full again now that the client has its socket, so the listener's
  // accept has to fail too.
  ASSERT_EQ(::open("/dev/null", O_RDONLY | O_CLOEXEC), -1);
  // Time for several failed accepts (the first retry comes after 100 ms).
  std::this_thread::sleep_for(1s);
  for (int fd : fillers) ::close(fd);
  EXPECT_TRUE(waiting.readAll().starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(roundTrip(listener->port(), post()).starts_with("HTTP/1.1 200 OK\r\n"));
  runBlocking(listener->stop());
}

TEST(LoopbackPrintListenerDescriptors, ServesAgainOnceDescriptorsAreFree) {
  // Keeps the child from starting a child of its own.
  if (std::getenv("KV_LISTENER_DESCRIPTOR_CHILD")) GTEST_SKIP() << "the child itself";
  auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto run = test::runProgram(
      {self, "--gtest_filter=LoopbackPrintListenerTest.ChildServesAgainOnceDescriptorsAreFree"},
      test::currentEnvironment({"KV_LISTENER_DESCRIPTOR_CHILD=1"}), "", 60s);
  EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
  // The exit status alone is not enough: a run in which the test was skipped, or the filter
  // matched nothing, also ends with 0 but reports no passed test.
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(LoopbackPrintListenerLoopback, OnlyLoopbackHosts) {
  for (auto [text, expected] : {std::pair{"127.0.0.1", true},
                                {"127.0.0.2", true},
                                {"127.255.255.254", true},
                                {"::1", true},
                                {"::ffff:127.0.0.1", true},
                                {"::ffff:127.0.0.2", false},
                                {"128.0.0.1", false},
                                {"10.0.0.1", false},
                                {"0.0.0.0", false},
                                {"::", false},
                                {"::2", false},
                                {"fe80::1", false},
                                {"::127.0.0.1", false}}) {
    EXPECT_EQ(LoopbackPrintListener::loopback(asio::ip::make_address(text)), expected) << text;
  }
}

}  // namespace
}  // namespace kv
