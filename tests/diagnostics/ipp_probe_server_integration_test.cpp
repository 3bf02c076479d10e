// The IPP probe server on real sockets: what each kind of request gets, what
// reaches the target, the counters, the limits, and libcups' own client
// (ipptool) against it. Tests that use the probe's port run in a private
// network namespace, with a private cupsd whose virtual printer is the target.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <thread>

#include "base/Runtime.h"
#include "diagnostics/IPPProbeServer.h"
#include "diagnostics/ProbeTestTarget.h"
#include "fixtures/CupsFixture.h"
#include "fixtures/HttpTestClient.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/TempFolder.h"
#include "records/IPPMessage.h"
#include "records/IPPTestMessages.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::MessageBuilder;
using test::ProbeTestTarget;

constexpr std::uint16_t probePort = 18632;
const std::string probeURI = "ipp://127.0.0.1:18632/ipp/print";
const std::string malformedBody = "IPP-Probe: Ungültige IPP- oder HTTP-Nachricht.\n";
const std::string notIppBody = "IPP-Probe: Ziel-Drucksystem antwortet nicht mit IPP.\n";

std::string text(const Bytes& bytes) {
  return toString(bytes);
}

// A Get-Printer-Attributes request as a client writes it.
MessageBuilder getPrinterAttributes(std::uint32_t requestId = 7, Bytes version = {0x02, 0x00}) {
  Bytes header = version;
  header.insert(header.end(), {0x00, 0x0B});
  auto id = test::be32(static_cast<std::int32_t>(requestId));
  header.insert(header.end(), id.begin(), id.end());
  MessageBuilder message(header);
  message.group(ipptag::operationGroup)
      .text(ipptag::charset, "attributes-charset", "utf-8")
      .text(ipptag::naturalLanguage, "attributes-natural-language", "en")
      .text(ipptag::uri, "printer-uri", probeURI);
  return message;
}

// A reply to request with the given status and the request's version and id.
MessageBuilder replyTo(const Bytes& request, std::uint16_t status) {
  Bytes header(request.begin(), request.begin() + 8);
  header[2] = static_cast<std::uint8_t>(status >> 8);
  header[3] = static_cast<std::uint8_t>(status);
  MessageBuilder reply(header);
  reply.group(ipptag::operationGroup)
      .text(ipptag::charset, "attributes-charset", "utf-8")
      .text(ipptag::naturalLanguage, "attributes-natural-language", "en");
  return reply;
}

std::string post(const std::string& body, const std::string& extraHeaders = "") {
  return "POST /ipp/print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/ipp\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

HttpReply ask(const std::string& bytes) {
  return test::HttpTestClient("127.0.0.1", probePort).raw(bytes);
}

// A connected client socket to the probe that sends nothing.
int connectSilently(std::uint16_t port = probePort) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A client socket bound to the source address and connected to the probe at
// 127.0.0.1; -1 when that fails.
int connectFrom(const char* source) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(probePort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the server does with a silent connection within the time: closed
// (true, with any bytes it sent in received) or still open (false).
bool closedWithin(int fd, std::chrono::milliseconds time, std::string* received = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + time;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return true;
    if (received) received->append(chunk, static_cast<std::size_t>(n));
  }
}

// One running server in front of a target for one test.
class RunningProbe {
 public:
  RunningProbe(const std::string& target, IPPProbeServer::Options options = {})
      : server_(target, probePort, options) {
    runBlocking(server_.start());
  }
  ~RunningProbe() { runBlocking(server_.stop()); }
  std::int64_t forwarded() { return runBlocking(server_.forwardedQueries()); }
  std::int64_t blocked() { return runBlocking(server_.blockedOperations()); }
  IPPProbeServer& server() { return server_; }

 private:
  IPPProbeServer server_;
};

class NetnsProbeServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::NetworkNamespace::inside()) return;
    cups = new test::CupsFixture();
    cups->start();
    queue = cups->addEverywhereQueue();
    printerTarget = "http://127.0.0.1:" + std::to_string(cups->printerPort(queue)) + "/ipp/print";
  }
  static void TearDownTestSuite() {
    delete cups;
    cups = nullptr;
  }
  void SetUp() override { KV_REQUIRE_NETWORK_NAMESPACE(); }

  static test::CupsFixture* cups;
  static std::string queue;
  static std::string printerTarget;
};
test::CupsFixture* NetnsProbeServer::cups = nullptr;
std::string NetnsProbeServer::queue;
std::string NetnsProbeServer::printerTarget;

TEST_F(NetnsProbeServer, ForwardsGetPrinterAttributesAndDescribesTheProbeQueue) {
  RunningProbe probe(printerTarget);
  auto request = getPrinterAttributes(0x01020304).bytes();
  auto reply = ask(post(text(request)));
  ASSERT_EQ(reply.status, 200) << reply.received;
  EXPECT_EQ(reply.headers["content-type"], "application/ipp");
  EXPECT_EQ(reply.headers["connection"], "close");
  auto answer = IPPMessage::parse(toBytes(reply.body));
  EXPECT_EQ(Bytes(answer.header.begin(), answer.header.begin() + 2), (Bytes{0x02, 0x00}));
  EXPECT_EQ(Bytes(answer.header.begin() + 4, answer.header.end()), (Bytes{1, 2, 3, 4}));
  EXPECT_LT(answer.header[2], 4) << "successful";
  auto uris = answer.strings("printer-uri-supported");
  ASSERT_FALSE(uris.empty());
  for (const auto& uri : uris) EXPECT_EQ(uri, probeURI);
  EXPECT_EQ(answer.strings("printer-name"),
            std::vector<std::string>{"Kestrovane_Canon_Studio_Probe"});
  EXPECT_EQ(answer.numbers("operations-supported"), std::vector<std::int32_t>{0x0B});
  EXPECT_EQ(answer.values("printer-is-accepting-jobs"),
            (std::vector<IPPValue>{{ipptag::boolean, {0}}}));
  EXPECT_FALSE(answer.strings("printer-make-and-model").empty()) << "the printer's own attributes";
  EXPECT_EQ(probe.forwarded(), 1);
  EXPECT_EQ(probe.blocked(), 0);
}

TEST_F(NetnsProbeServer, RefusesEveryOtherOperationWithoutForwarding) {
  ProbeTestTarget target([](const std::string&) { return std::string(); });
  RunningProbe probe(target.url());
  struct Case {
    const char* what;
    Bytes request;
  };
  Bytes printJob = {0x01, 0x01, 0x00, 0x02, 0x0A, 0x0B, 0x0C, 0x0D};
  std::vector<Case> cases = {
      {"Print-Job",
       MessageBuilder(printJob).group(ipptag::operationGroup).document("%PDF").bytes()},
      {"Create-Job", MessageBuilder({0x02, 0x00, 0x00, 0x05, 0, 0, 0, 9}).bytes()},
      {"CUPS-Get-Printers", MessageBuilder({0x02, 0x00, 0x40, 0x02, 0, 0, 0, 10}).bytes()},
      {"Get-Printer-Attributes with document data", getPrinterAttributes(11).document("x").bytes()},
  };
  int blocked = 0;
  for (const auto& c : cases) {
    auto reply = ask(post(text(c.request)));
    ASSERT_EQ(reply.status, 200) << c.what;
    EXPECT_EQ(toBytes(reply.body), IPPMessage::rejection(c.request, 0x0501)) << c.what;
    auto answer = IPPMessage::parse(toBytes(reply.body));
    EXPECT_EQ(Bytes(answer.header.begin(), answer.header.begin() + 2),
              Bytes(c.request.begin(), c.request.begin() + 2))
        << c.what << ": the request's version";
    EXPECT_EQ(Bytes(answer.header.begin() + 2, answer.header.begin() + 4), (Bytes{0x05, 0x01}));
    EXPECT_EQ(Bytes(answer.header.begin() + 4, answer.header.end()),
              Bytes(c.request.begin() + 4, c.request.begin() + 8))
        << c.what << ": the request's id";
    EXPECT_EQ(probe.blocked(), ++blocked) << c.what;
  }
  EXPECT_EQ(target.requests(), 0);
  EXPECT_EQ(probe.forwarded(), 0);
}

TEST_F(NetnsProbeServer, RequestsOutsideTheProfileGetBadGateway) {
  ProbeTestTarget target([](const std::string&) { return std::string(); });
  RunningProbe probe(target.url());
  std::string gpa = text(getPrinterAttributes().bytes());
  std::string head = "POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\n";
  auto length = [](std::size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; };
  struct Case {
    const char* what;
    std::string request;
  };
  std::vector<Case> cases = {
      {"transfer-encoding", post(gpa, "Transfer-Encoding: chunked\r\n")},
      {"identity transfer-encoding", post(gpa, "transfer-encoding: identity\r\n")},
      {"content-type with a parameter",
       "POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp; charset=utf-8\r\n" +
           length(gpa.size()) + "\r\n" + gpa},
      {"other content type",
       "POST /ipp/print HTTP/1.1\r\nContent-Type: application/octet-stream\r\n" +
           length(gpa.size()) + "\r\n" + gpa},
      {"no content type", "POST /ipp/print HTTP/1.1\r\n" + length(gpa.size()) + "\r\n" + gpa},
      {"length 8", head + length(8) + "\r\n" + gpa.substr(0, 8)},
      {"length 262145", head + length(262145) + "\r\n" + std::string(262145, 'x')},
      {"length with a sign",
       head + "Content-Length: +" + std::to_string(gpa.size()) + "\r\n\r\n" + gpa},
      {"length in hexadecimal", head + "Content-Length: 0x40\r\n\r\n" + gpa},
      {"no length", head + "\r\n" + gpa},
      {"header twice in mixed case", post(gpa, "HOST: again\r\n")},
      {"length twice", head + length(gpa.size()) + "content-LENGTH: " + std::to_string(gpa.size()) +
                           "\r\n\r\n" + gpa},
      {"blank before the colon", "POST /ipp/print HTTP/1.1\r\nContent-Type : application/ipp\r\n" +
                                     length(gpa.size()) + "\r\n" + gpa},
      {"header line without colon", post(gpa, "Broken\r\n")},
      {"GET", "GET /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\n" + length(gpa.size()) +
                  "\r\n" + gpa},
      {"lower-case method", "post /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\n" +
                                length(gpa.size()) + "\r\n" + gpa},
      {"other path", "POST /ipp/print/x HTTP/1.1\r\nContent-Type: application/ipp\r\n" +
                         length(gpa.size()) + "\r\n" + gpa},
      {"HTTP/2.0", "POST /ipp/print HTTP/2.0\r\nContent-Type: application/ipp\r\n" +
                       length(gpa.size()) + "\r\n" + gpa},
      {"two blanks", "POST  /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\n" +
                         length(gpa.size()) + "\r\n" + gpa},
      {"header not UTF-8", post(gpa, "X-Name: \xff\xfe\r\n")},
      {"bytes after the body", post(gpa) + "more"},
      {"body not IPP", post(std::string(20, 'x'))},
      {"header block over 64 KiB", post(gpa, "X-Long: " + std::string(65536, 'a') + "\r\n")},
  };
  for (const auto& c : cases) {
    auto reply = ask(c.request);
    EXPECT_EQ(reply.status, 502) << c.what;
    EXPECT_EQ(reply.headers["content-type"], "text/plain; charset=utf-8") << c.what;
    EXPECT_EQ(reply.body, malformedBody) << c.what;
  }
  EXPECT_EQ(target.requests(), 0);
  EXPECT_EQ(probe.blocked(), 0) << "a request that cannot be read counts nowhere";
  EXPECT_EQ(probe.forwarded(), 0);
}

TEST_F(NetnsProbeServer, TakesWhatTheRulesAllow) {
  ProbeTestTarget target([](const std::string&) { return std::string(); });
  RunningProbe probe(target.url());
  // The smallest and the largest body: refused as operations, not as HTTP.
  Bytes smallest = {0x02, 0x00, 0x00, 0x02, 0, 0, 0, 1, 0x03};
  auto largest = MessageBuilder({0x02, 0x00, 0x00, 0x02, 0, 0, 0, 2})
                     .group(ipptag::operationGroup)
                     .document(std::string(262144 - 10, 'd'))
                     .bytes();
  ASSERT_EQ(largest.size(), 262144u);
  for (const Bytes& body : {smallest, largest}) {
    auto reply = ask(post(text(body)));
    EXPECT_EQ(reply.status, 200) << body.size();
    EXPECT_EQ(toBytes(reply.body), IPPMessage::rejection(body, 0x0501)) << body.size();
  }
  // Case, blanks around values, HTTP/1.0, a leading-zero length.
  std::string gpa = text(MessageBuilder({0x01, 0x01, 0x00, 0x04, 0, 0, 0, 3}).bytes());
  auto reply =
      ask("POST /ipp/print HTTP/1.0\r\nCONTENT-TYPE:\t Application/IPP \u3000\r\n"
          "content-length: 000" +
          std::to_string(gpa.size()) + "\r\n\r\n" + gpa);
  EXPECT_EQ(reply.status, 200) << reply.received;
  EXPECT_EQ(probe.blocked(), 3);
}

TEST_F(NetnsProbeServer, AnswersExpectContinueOnceBeforeTheBody) {
  RunningProbe probe(printerTarget);
  std::string gpa = text(getPrinterAttributes().bytes());
  std::string head =
      "POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\nContent-Length: " +
      std::to_string(gpa.size()) + "\r\nExpect: 100-Continue\r\n\r\n";
  auto reply = test::HttpTestClient("127.0.0.1", probePort).withContinue(head, gpa);
  EXPECT_EQ(reply.received.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 0), 0u)
      << reply.received.substr(0, 200);
  EXPECT_EQ(probe.forwarded(), 1);
}

TEST_F(NetnsProbeServer, TargetRepliesThatAreNotIPPGetBadGateway) {
  auto request = getPrinterAttributes(42).bytes();
  auto good = text(replyTo(request, 0x0000).bytes());
  struct Case {
    const char* what;
    ProbeTestTarget::Responder responder;
    std::string body;  // the client's reply body
  };
  std::vector<Case> cases = {
      {"redirect",
       [](const std::string&) {
         return ProbeTestTarget::reply("302 Found", "",
                                       "Location: http://127.0.0.1:1/ipp/print\r\n");
       },
       notIppBody},
      {"status 500", [&](const std::string&) { return ProbeTestTarget::reply("500 Oops", good); },
       notIppBody},
      {"2 MiB and one byte",
       [](const std::string&) {
         return ProbeTestTarget::reply("200 OK", std::string(2097153, 'x'));
       },
       notIppBody},
      {"not IPP", [](const std::string&) { return ProbeTestTarget::reply("200 OK", "hello"); },
       malformedBody},
      {"another request id",
       [&](const std::string&) {
         return ProbeTestTarget::reply("200 OK",
                                       text(replyTo(getPrinterAttributes(43).bytes(), 0).bytes()));
       },
       malformedBody},
      {"document data",
       [&](const std::string&) {
         return ProbeTestTarget::reply("200 OK", text(replyTo(request, 0).document("x").bytes()));
       },
       malformedBody},
  };
  for (auto& c : cases) {
    ProbeTestTarget target(c.responder);
    RunningProbe probe(target.url());
    auto reply = ask(post(text(request)));
    EXPECT_EQ(reply.status, 502) << c.what;
    EXPECT_EQ(reply.body, c.body) << c.what;
    EXPECT_EQ(target.requests(), 1) << c.what << ": no second request";
    EXPECT_EQ(probe.forwarded(), 0) << c.what;
  }
}

TEST_F(NetnsProbeServer, StopsTakingAnOverlongReplyAtTheLimit) {
  // 100 MiB announced, 3 MiB sent, and the rest never comes: the reply is cut
  // off as it passes 2 MiB, long before the forwarding's time is up.
  ProbeTestTarget target([](const std::string&) {
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: 104857600\r\n\r\n";
    return head + std::string(3 * 1048576, 'x');
  });
  target.holdOpen();
  IPPProbeServer::Options options;
  options.forwardTimeout = 8s;
  RunningProbe probe(target.url(), options);
  auto begun = std::chrono::steady_clock::now();
  auto reply = ask(post(text(getPrinterAttributes().bytes())));
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body, notIppBody);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 6s);
}

TEST_F(NetnsProbeServer, PassesClientErrorsOnAndTakesTwoMiB) {
  auto request = getPrinterAttributes(42).bytes();
  // The target's error reply comes back byte for byte.
  auto refusal =
      replyTo(request, 0x0406).text(ipptag::textWithoutLanguage, "status-message", "gone").bytes();
  {
    ProbeTestTarget target(
        [&](const std::string&) { return ProbeTestTarget::reply("200 OK", text(refusal)); });
    RunningProbe probe(target.url());
    auto reply = ask(post(text(request)));
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(toBytes(reply.body), refusal);
    EXPECT_EQ(probe.forwarded(), 1);
  }
  // A reply of exactly 2 MiB is taken and rewritten.
  auto big = replyTo(request, 0x0000);
  big.group(ipptag::printerGroup);
  std::size_t size = big.bytes().size();
  const std::size_t limit = 2097152;
  while (size < limit) {
    std::size_t room = limit - size - 5 - 4;  // tag, lengths, name "info"
    std::size_t value = std::min<std::size_t>(room, 60000);
    big.text(ipptag::textWithoutLanguage, "info", std::string(value, 'v'));
    size += 5 + 4 + value;
  }
  auto bigBytes = big.bytes();
  ASSERT_EQ(bigBytes.size(), limit);
  ProbeTestTarget target(
      [&](const std::string&) { return ProbeTestTarget::reply("200 OK", text(bigBytes)); });
  RunningProbe probe(target.url());
  auto reply = ask(post(text(request)));
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 200);
  auto answer = IPPMessage::parse(toBytes(reply.body));
  EXPECT_EQ(answer.numbers("operations-supported"), std::vector<std::int32_t>{0x0B});
  EXPECT_EQ(probe.forwarded(), 1);
}

TEST_F(NetnsProbeServer, UnreachableTargetGivesCurlsText) {
  ProbeTestTarget* gone = new ProbeTestTarget([](const std::string&) { return std::string(); });
  std::string url = gone->url();
  delete gone;  // nothing listens there now
  RunningProbe probe(url);
  auto reply = ask(post(text(getPrinterAttributes().bytes())));
  EXPECT_EQ(reply.status, 502);
  EXPECT_NE(reply.body.find("IPP-Probe: "), std::string::npos);
  EXPECT_NE(reply.body.find("onnect"), std::string::npos) << reply.body;
}

TEST_F(NetnsProbeServer, DropsASilentClientAfterTheWatchdogTime) {
  IPPProbeServer::Options options;
  options.watchdog = 1s;
  RunningProbe probe(printerTarget, options);
  int fd = connectSilently();
  ASSERT_GE(fd, 0);
  auto begun = std::chrono::steady_clock::now();
  std::string received;
  EXPECT_TRUE(closedWithin(fd, 20s, &received));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 900ms);
  EXPECT_EQ(received.find("HTTP/1.1 200"), std::string::npos) << "no reply: " << received;
  ::close(fd);
}

TEST_F(NetnsProbeServer, RefusesAPeerFromOutsideTheLoopbackNetwork) {
  RunningProbe probe(printerTarget);
  struct Case {
    const char* source;
    bool served;
  };
  // The namespace's own test address reaches 127.0.0.1 as a real client
  // elsewhere on the machine would; any 127.x.x.x address is loopback.
  std::vector<Case> cases = {{test::NetworkNamespace::addressA, false}, {"127.0.0.2", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    int fd = connectFrom(c.source);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    auto request = post(text(getPrinterAttributes().bytes()));
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string received;
    EXPECT_TRUE(closedWithin(fd, 20s, &received));
    if (c.served)
      EXPECT_EQ(received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << received;
    else
      EXPECT_EQ(received, "") << "closed without a reply";
    ::close(fd);
  }
  EXPECT_EQ(probe.forwarded(), 1);
  EXPECT_EQ(probe.blocked(), 0);
}

TEST_F(NetnsProbeServer, ClosesTheNinthConnectionAtOnce) {
  RunningProbe probe(printerTarget);
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(connectSilently());
    ASSERT_GE(held.back(), 0);
  }
  // Accepted in order and registered as each is taken up, so the eight hold
  // their places before the ninth is looked at.
  int ninth = connectSilently();
  ASSERT_GE(ninth, 0);
  std::string received;
  EXPECT_TRUE(closedWithin(ninth, 5s, &received));
  EXPECT_EQ(received, "");
  ::close(ninth);
  for (int fd : held) EXPECT_FALSE(closedWithin(fd, 0ms)) << "the first eight stay";
  // One place freed: a request is served again.
  ::close(held.back());
  held.pop_back();
  bool served = false;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !served && std::chrono::steady_clock::now() < deadline;)
    served = ask(post(text(getPrinterAttributes().bytes()))).status == 200;
  EXPECT_TRUE(served);
  for (int fd : held) ::close(fd);
}

// One test of an ipptool run, from its -X plist output.
struct IpptoolResult {
  std::string name;
  bool successful = false;
  bool skipped = false;
};

std::vector<IpptoolResult> ipptoolResults(const std::string& plist) {
  std::vector<IpptoolResult> results;
  const std::string key = "<key>Name</key>";
  std::regex name("^\\s*<string>([^<]*)</string>");
  std::regex successful("<key>Successful</key>\\s*<true\\s*/>");
  std::regex skipped("<key>Skipped</key>\\s*<true\\s*/>");
  for (auto at = plist.find(key); at != std::string::npos;) {
    auto next = plist.find(key, at + key.size());
    std::string test =
        plist.substr(at + key.size(), next == std::string::npos ? next : next - at - key.size());
    std::smatch match;
    if (std::regex_search(test, match, name))
      results.push_back(
          {match[1], std::regex_search(test, successful), std::regex_search(test, skipped)});
    at = next;
  }
  return results;
}

// Runs ipptool -X with the test files against the probe.
std::vector<IpptoolResult> ipptool(const test::CupsFixture& cups, const std::string& file) {
  test::TempFolder folder("kv-ipptool");
  std::string document = (folder / "page.pdf").string();
  std::ofstream(document) << "%PDF-1.4\n%%EOF\n";
  auto result = cups.runTool(
      {"/usr/bin/ipptool", "-X", "-I", "-T", "10", "-f", document, probeURI, file}, 60s);
  return ipptoolResults(result.output);
}

const std::string ipptoolFolder = "/usr/share/cups/ipptool/";

TEST_F(NetnsProbeServer, IpptoolReadsTheAttributes) {
  RunningProbe probe(printerTarget);
  for (const char* file :
       {"get-printer-attributes.test", "get-printer-description-attributes.test"}) {
    auto results = ipptool(*cups, ipptoolFolder + file);
    ASSERT_FALSE(results.empty()) << file;
    for (const auto& result : results)
      EXPECT_TRUE(result.successful && !result.skipped) << file << ": " << result.name;
  }
  auto suite = ipptool(*cups, ipptoolFolder + "get-printer-attributes-suite.test");
  ASSERT_GE(suite.size(), 7u);
  for (std::size_t i = 0; i < suite.size(); ++i) {
    if (i < 3) EXPECT_TRUE(suite[i].successful && !suite[i].skipped) << suite[i].name;
    if (suite[i].name.find("'none'") != std::string::npos)
      EXPECT_FALSE(suite[i].successful) << suite[i].name << ": operations-supported is only 0x000B";
  }
  EXPECT_GE(probe.forwarded(), 5);
}

TEST_F(NetnsProbeServer, IpptoolConformanceSuitesMeetAReadOnlyPrinter) {
  RunningProbe probe(printerTarget);
  const std::vector<std::string> mustPass = {
      "RFC 8011 section 4.1.1: Bad request-id value 0",
      "RFC 8011 section 4.1.4: No Operation Attributes",
      "RFC 8011 section 4.1.4: attributes-charset",
      "RFC 8011 section 4.1.4: attributes-natural-language",
      "RFC 8011 section 4.1.4: attributes-natural-language + attributes-charset",
      "RFC 8011 section 4.1.4: attributes-charset + attributes-natural-language",
      "RFC 8011 section 4.2: No printer-uri operation attribute",
      "RFC 8011 section 4.2.5: Get-Printer-Attributes Operation (requested-attributes)",
  };
  // Never carried out successfully: failed, or skipped because the probe offers
  // no such operation.
  const std::vector<std::string> mustNotSucceed = {
      "RFC 8011 section 4.1.8: Unsupported IPP version 0.0",
      "RFC 8011 section 4.2.1: Print-Job Operation",
      "RFC 8011 section 4.2.3: Validate-Job Operation",
      "RFC 8011 section 4.2.4: Create-Job Operation",
      "RFC 8011 section 4.3.1: Send-Document Operation",
      "RFC 8011 section 4.2.5: Get-Printer-Attributes Operation (default)",
      "RFC 8011 section 4.2.6: Get-Jobs Operation (default)",
      "RFC 8011 section 4.3.3: Cancel-Job Operation (completed job)",
      "RFC 8011 section 4.3.4: Get-Job-Attributes Operation",
  };
  for (const char* file : {"ipp-1.1.test", "ipp-2.0.test"}) {
    auto results = ipptool(*cups, ipptoolFolder + file);
    auto named = [&](const std::string& name) {
      std::vector<IpptoolResult> found;
      for (const auto& result : results)
        if (result.name == name) found.push_back(result);
      return found;
    };
    for (const auto& name : mustPass) {
      auto found = named(name);
      ASSERT_FALSE(found.empty()) << file << ": " << name;
      for (const auto& result : found)
        EXPECT_TRUE(result.successful && !result.skipped) << file << ": " << name;
    }
    for (const auto& name : mustNotSucceed) {
      auto found = named(name);
      ASSERT_FALSE(found.empty()) << file << ": " << name;
      for (const auto& result : found)
        EXPECT_TRUE(!result.successful || result.skipped) << file << ": " << name;
    }
  }
  EXPECT_GE(probe.blocked(), 10) << "Validate-Job, Get-Jobs, Cancel-Job, Get-Job-Attributes";
}

// Create-Job and Send-Document asked for unconditionally (the suites skip them
// once the probe says it offers only Get-Printer-Attributes).
TEST_F(NetnsProbeServer, IpptoolCannotCreateAJobOrSendADocument) {
  RunningProbe probe(printerTarget);
  test::TempFolder folder("kv-ipptool");
  std::string file = (folder / "jobs.test").string();
  std::ofstream(file) << R"({
  NAME "Create-Job"
  OPERATION Create-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  STATUS successful-ok
}
{
  NAME "Send-Document"
  OPERATION Send-Document
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id 1
  ATTR name requesting-user-name $user
  ATTR boolean last-document true
  FILE $filename
  STATUS successful-ok
}
)";
  auto results = ipptool(*cups, file);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& result : results) EXPECT_FALSE(result.successful) << result.name;
  EXPECT_EQ(probe.blocked(), 1) << "Create-Job refused; the chunked document never arrives whole";
  EXPECT_EQ(probe.forwarded(), 0);
  EXPECT_EQ(cups->printedFiles(queue).size(), 0u);
}

TEST(ProbeServer, RunsInsideNamespace) {
  test::ScopedEnvironment environment;
  environment.set("KV_NETNS_LOOPBACK_IPV6", "1");  // ippeveprinter listens on ::1 too
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE("NetnsProbeServer.*");
}

TEST(ProbeServer, RefusesEveryTargetButALocalHttpEndpoint) {
  struct Case {
    std::string target;
    bool accepted;
  };
  std::vector<Case> cases = {
      {"http://127.0.0.1:18631/printers/Canon_GX6000_series", true},
      {"http://localhost:631/ipp/print", true},
      {"http://127.0.0.1/ipp/print", true},
      {"http://127.0.0.1:/x", true},  // an empty port is no port
      {"http://127.0.0.1:631/", true},
      {"https://127.0.0.1:631/ipp/print", false},
      {"HTTP://127.0.0.1:631/ipp/print", false},
      {"ipp://127.0.0.1:631/ipp/print", false},
      {"http://127.0.0.2:631/ipp/print", false},
      {"http://LOCALHOST:631/ipp/print", false},
      {"http://[::1]:631/ipp/print", false},
      {"http://printer.example:631/ipp/print", false},
      {"http://user@127.0.0.1:631/ipp/print", false},
      {"http://user:secret@127.0.0.1:631/ipp/print", false},
      {"http://127.0.0.1:631/ipp/print?x=1", false},
      {"http://127.0.0.1:631/ipp/print?", false},
      {"http://127.0.0.1:631/ipp/print#top", false},
      {"http://127.0.0.1:631", false},              // no path
      {"http://127.0.0.1:18632/ipp/print", false},  // the server's own port
      {"http:///ipp/print", false},
      {"http:/ipp/print", false},
      {"127.0.0.1:631/ipp/print", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) {
    try {
      IPPProbeServer server(c.target, probePort);
      EXPECT_TRUE(c.accepted) << c.target;
    } catch (const IPPError& error) {
      EXPECT_FALSE(c.accepted) << c.target;
      EXPECT_EQ(error.kind(), IPPError::Kind::invalidTarget) << c.target;
      EXPECT_STREQ(error.what(), "Für diesen Test ist nur ein lokaler Tunnel-Endpunkt erlaubt.");
    }
  }
}

TEST(ProbeServer, LoopbackPeers) {
  struct Case {
    const char* address;
    bool loopback;
  };
  for (const auto& c : std::vector<Case>{{"127.0.0.1", true},
                                         {"127.255.0.9", true},
                                         {"128.0.0.1", false},
                                         {"10.77.0.1", false},
                                         {"0.0.0.0", false},
                                         {"::1", true},
                                         {"::ffff:127.0.0.1", true},
                                         {"::ffff:127.9.9.9", true},
                                         {"::ffff:10.0.0.1", false},
                                         {"::127.0.0.1", false},
                                         {"::", false},
                                         {"fe80::1", false}})
    EXPECT_EQ(IPPProbeServer::isLoopback(asio::ip::make_address(c.address)), c.loopback)
        << c.address;
}

TEST(ProbeServer, ATakenPortFailsTheStart) {
  asio::io_context context;
  asio::ip::tcp::acceptor holder(context, {asio::ip::address_v4::loopback(), 0});
  auto taken = holder.local_endpoint().port();
  IPPProbeServer server("http://127.0.0.1:1/ipp/print", taken);
  try {
    runBlocking(server.start());
    FAIL() << "started on a taken port";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::address_in_use);
  }
  runBlocking(server.stop());
}

TEST(ProbeServer, StopBeforeTheListenerIsReadyCancelsTheStart) {
  // One loop thread: the start, the stop and the listener's readiness queue up
  // in that order behind a handler that holds the thread.
  Runtime runtime(Runtime::Options{1, 2});
  IPPProbeServer server("http://127.0.0.1:1/ipp/print", 0, {}, runtime);
  std::promise<void> release;
  auto held = release.get_future().share();
  asio::post(runtime.context(), [held] { held.wait(); });
  std::promise<std::error_code> started, stopped;
  asio::co_spawn(runtime.context(), server.start(), [&](std::exception_ptr failure) {
    std::error_code code;
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
      code = error.code();
    }
    started.set_value(code);
  });
  asio::co_spawn(runtime.context(), server.stop(),
                 [&](std::exception_ptr) { stopped.set_value({}); });
  release.set_value();
  EXPECT_EQ(started.get_future().get(), asio::error::operation_aborted);
  stopped.get_future().get();
  // Stopped for good: nothing listens, and a later start is cancelled too.
  EXPECT_LT(connectSilently(server.port()), 0);
  EXPECT_THROW(runBlocking(server.start(), runtime), std::system_error);
}

}  // namespace
}  // namespace kv
