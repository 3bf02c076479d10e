#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/Crypto.h"
#include "base/Runtime.h"
#include "printing/IncomingFolderFixture.h"
#include "printing/LoopbackPrintListener.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

const std::string attributes = std::string("\x02\x00\x00\x02\x00\x00\x00\x07\x01\x47\x00\x12", 12) +
                               "attributes-charset" + std::string("\x00\x05", 2) + "utf-8" + "\x03";
const std::string document = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj << >> endobj\n%%EOF\n";
const std::string body = attributes + document;
const std::string answer("\x02\x00\x00\x00\x00\x00\x00\x07\x01\x03", 10);

std::string post(const std::string& extra = "",
                 const std::string& line = "POST /ipp/print HTTP/1.1") {
  return line + "\r\nHost: localhost\r\nContent-Type: application/ipp\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// A blocking client socket with a receive time-out, so that no test hangs.
class Client {
 public:
  explicit Client(std::uint16_t port, const char* address = "127.0.0.1",
                  const char* from = nullptr) {
    bool v6 = std::string(address).find(':') != std::string::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (v6) {
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons(port);
      ::inet_pton(AF_INET6, address, &to.sin6_addr);
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    } else {
      if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
      }
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      ::inet_pton(AF_INET, address, &to.sin_addr);
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& data) {
    for (std::size_t at = 0; at < data.size();) {
      auto n = ::send(fd_, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += std::size_t(n);
    }
  }
  void closeWriting() { ::shutdown(fd_, SHUT_WR); }
  // Reads exactly n bytes, or less when the stream ends.
  std::string read(std::size_t n) {
    std::string out;
    char buffer[65536];
    while (out.size() < n) {
      auto got = ::recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buffer, std::size_t(got));
    }
    return out;
  }
  // Everything until the peer closes (or resets) the connection.
  std::string readAll() { return read(SIZE_MAX); }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string roundTrip(std::uint16_t port, const std::string& request) {
  Client client(port);
  client.send(request);
  return client.readAll();
}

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
    return [this, reply](IncomingPrintRequest request) -> asio::awaitable<Bytes> {
      std::lock_guard lock(seen_.mutex);
      ++seen_.calls;
      seen_.attributes = toString(request.attributes);
      if (request.document) {
        seen_.path = request.document->string();
        seen_.document = contents(*request.document);
      }
      co_return toBytes(reply);
    };
  }

  std::unique_ptr<LoopbackPrintListener> started(LoopbackPrintListener::Handler handler,
                                                 LoopbackPrintListener::Options options = {}) {
    auto listener = std::make_unique<LoopbackPrintListener>(0, std::move(handler), options);
    runBlocking(listener->start());
    EXPECT_NE(listener->port(), 0);
    return listener;
  }

  // The serving ends after its reply; give it a moment to delete the spool file.
  void expectNoSpoolFileSoon() {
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
  EXPECT_FALSE(std::filesystem::exists(seen_.path));
  EXPECT_TRUE(spoolFiles().empty());
  runBlocking(listener->stop());
}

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
    client.closeWriting();
    EXPECT_EQ(client.readAll(), LoopbackPrintListener::failureReply) << c.name;
    expectNoSpoolFileSoon();
  }
  auto reply = LoopbackPrintListener::failureReply;
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4).size(), 47u);
  std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(seen_.calls, 0);
  runBlocking(listener->stop());
}

TEST_F(LoopbackPrintListenerTest, InterimReplyBeforeTheBody) {
  auto listener = started(recordingHandler());
  {
    Client client(listener->port());
    auto request = post("Expect: 100-continue\r\n");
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
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 5s);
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
  EXPECT_EQ(roundTrip(listener->port(), post()), "");
  for (int i = 0; i < 200 && !handled; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(handled);
  expectNoSpoolFileSoon();
  runBlocking(listener->stop());
}

TEST_F(LoopbackPrintListenerTest, AFailingHandlerGetsTheFailureReplyAndLosesNoFile) {
  // Handlers must not fail; one that does anyway must not leave its spool file behind.
  auto listener = started([](IncomingPrintRequest) -> asio::awaitable<Bytes> {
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
  std::this_thread::sleep_for(100ms);
  runBlocking(listener->stop());
  EXPECT_EQ(waiting.readAll(), "");  // cancelled by stop
  EXPECT_FALSE(Client(port).connected());
  runBlocking(listener->stop());  // twice is fine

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
