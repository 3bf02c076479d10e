// Real CUPS as the client: a queue on a private cupsd whose device URI is the
// listener; its IPP backend posts Get-Printer-Attributes, Print-Job and job
// queries with its own framing (every request asks for "100-continue"; the
// Print-Job with its document comes chunked), and the document arrives unchanged.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "base/Base64.h"
#include "base/Crypto.h"
#include "base/Runtime.h"
#include "fixtures/CupsFixture.h"
#include "printing/IncomingFolderFixture.h"
#include "printing/LoopbackPrintListener.h"
#include "printing/LoopbackTestClient.h"
#include "records/IPPMessage.h"

namespace kv {
namespace {

using test::Client;

using namespace std::chrono_literals;
using Part = IPPMessage::Part;

Bytes int32(std::int32_t value) {
  return {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8),
          std::uint8_t(value)};
}

// A PDF whose content stream holds incompressible bytes, so that the body spans
// many receives.
std::string writePdf(const std::filesystem::path& path, std::size_t streamSize) {
  auto noise = randomBytes(streamSize);
  std::string pdf =
      "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >> endobj\n"
      "4 0 obj << /Length " +
      std::to_string(noise.size()) + " >>\nstream\n" + toString(noise) +
      "\nendstream endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
  std::ofstream(path, std::ios::binary) << pdf;
  return hexDigest(asBytes(pdf));
}

struct Printed {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint16_t> operations;
  std::string documentDigest;
  std::string documentFormat;
  std::filesystem::path spoolFile;
};

// A small IPP printer: enough attributes for CUPS' backend to send one Print-Job.
Bytes answer(Printed& printed, const std::string& uri, const IncomingPrintRequest& request) {
  auto message = IPPMessage::parse(request.attributes);
  std::uint16_t operation = std::uint16_t(message.header[2] << 8 | message.header[3]);
  IPPMessage reply;
  reply.header = message.header;
  reply.header[2] = reply.header[3] = 0;  // successful-ok
  reply.parts = {Part::delimiter(0x01),
                 Part::attribute(ipptag::charset, "attributes-charset", "utf-8"),
                 Part::attribute(ipptag::naturalLanguage, "attributes-natural-language", "en")};
  auto job = [&] {
    reply.parts.push_back(Part::delimiter(ipptag::jobGroup));
    reply.parts.push_back(Part::attribute(ipptag::integer, toBytes("job-id"), int32(1)));
    reply.parts.push_back(Part::attribute(ipptag::uri, "job-uri", uri + "/jobs/1"));
    reply.parts.push_back(Part::attribute(ipptag::enumeration, toBytes("job-state"), int32(9)));
    reply.parts.push_back(
        Part::attribute(ipptag::keyword, "job-state-reasons", "job-completed-successfully"));
  };
  switch (operation) {
    case 0x000B: {  // Get-Printer-Attributes
      reply.parts.push_back(Part::delimiter(ipptag::printerGroup));
      auto add = [&](std::uint8_t tag, std::string name, Bytes value) {
        reply.parts.push_back(Part::attribute(tag, toBytes(name), std::move(value)));
      };
      add(ipptag::uri, "printer-uri-supported", toBytes(uri));
      add(ipptag::keyword, "uri-security-supported", toBytes("none"));
      add(ipptag::keyword, "uri-authentication-supported", toBytes("none"));
      add(ipptag::nameWithoutLanguage, "printer-name", toBytes("Loopback"));
      add(ipptag::enumeration, "printer-state", int32(3));
      add(ipptag::keyword, "printer-state-reasons", toBytes("none"));
      add(ipptag::boolean, "printer-is-accepting-jobs", Bytes{1});
      add(ipptag::keyword, "ipp-versions-supported", toBytes("1.1"));
      add(ipptag::keyword, "", toBytes("2.0"));
      add(ipptag::enumeration, "operations-supported", int32(0x02));
      for (int op : {0x04, 0x08, 0x09, 0x0B}) add(ipptag::enumeration, "", int32(op));
      add(ipptag::mimeMediaType, "document-format-supported", toBytes("application/pdf"));
      add(ipptag::mimeMediaType, "", toBytes("application/octet-stream"));
      add(ipptag::mimeMediaType, "document-format-default", toBytes("application/octet-stream"));
      add(ipptag::keyword, "compression-supported", toBytes("none"));
      add(ipptag::charset, "charset-supported", toBytes("utf-8"));
      add(ipptag::integer, "queued-job-count", int32(0));
      break;
    }
    case 0x0002: {  // Print-Job
      std::lock_guard lock(printed.mutex);
      if (request.document) {
        std::ifstream in(*request.document, std::ios::binary);
        Sha256 digest;
        std::vector<char> block(1 << 16);
        while (in.read(block.data(), std::streamsize(block.size())) || in.gcount() > 0)
          digest.update(
              ByteView(reinterpret_cast<std::uint8_t*>(block.data()), std::size_t(in.gcount())));
        auto sum = digest.finish();
        printed.documentDigest = hexEncode(sum);
        printed.spoolFile = *request.document;
      }
      auto formats = message.strings("document-format");
      if (!formats.empty()) printed.documentFormat = formats.front();
      job();
      break;
    }
    case 0x0004:  // Validate-Job
      break;
    case 0x0009:  // Get-Job-Attributes
      job();
      break;
    default:
      return IPPMessage::rejection(request.attributes, 0x0501);
  }
  {
    std::lock_guard lock(printed.mutex);
    printed.operations.push_back(operation);
  }
  printed.changed.notify_all();
  return reply.encoded();
}

asio::awaitable<Bytes> ready(Bytes bytes) {
  co_return bytes;
}

LoopbackPrintListener::Handler printer(Printed& printed, std::string uri) {
  return [&printed, uri](IncomingPrintRequest request) {
    return ready(answer(printed, uri, request));
  };
}

class LoopbackPrintListenerCupsTest : public IncomingFolderFixture {
 protected:
  // The listener on a port of its own with the small printer behind it, and a
  // CUPS queue whose device is the listener.
  void startPrinter(LoopbackPrintListener::Options options = {}) {
    listener = std::make_unique<LoopbackPrintListener>(0, LoopbackPrintListener::Handler{});
    runBlocking(listener->start());
    port = listener->port();
    auto uri = "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print";
    runBlocking(listener->stop());
    listener = std::make_unique<LoopbackPrintListener>(port, printer(printed, uri), options);
    runBlocking(listener->start());

    cups.start();
    // no model: the document goes out as it is
    cups.lpadmin({"-p", "kv_loopback", "-v", uri, "-E"});
  }

  void TearDown() override {
    if (listener) runBlocking(listener->stop());
  }

  std::string operationsSeen() {
    std::string list;
    for (auto op : printed.operations) list += " " + std::to_string(op);
    return list;
  }

  Printed printed;
  std::unique_ptr<LoopbackPrintListener> listener;
  std::uint16_t port = 0;
  test::CupsFixture cups;
};

TEST_F(LoopbackPrintListenerCupsTest, LpDeliversTheDocumentUnchanged) {
  startPrinter();

  auto pdf = home_ / "document.pdf";
  auto digest = writePdf(pdf, 3 << 20);
  auto printedJob = cups.runTool({"/usr/bin/lp", "-d", "kv_loopback", pdf.string()});
  ASSERT_EQ(printedJob.exitCode, 0) << printedJob.output;

  std::unique_lock lock(printed.mutex);
  ASSERT_TRUE(printed.changed.wait_for(lock, 60s, [&] { return !printed.documentDigest.empty(); }))
      << "operations seen:" << operationsSeen() << "\n"
      << cups.logTail(cups.errorLogPath(), 400);
  EXPECT_EQ(printed.documentDigest, digest);
  EXPECT_EQ(printed.documentFormat, "application/pdf");
  EXPECT_NE(std::find(printed.operations.begin(), printed.operations.end(), 0x000B),
            printed.operations.end());
  auto spoolFile = printed.spoolFile;
  lock.unlock();
  EXPECT_TRUE(test::waitUntil([&] { return !std::filesystem::exists(spoolFile); }, 10s));

  // The job ends as completed in CUPS.
  EXPECT_TRUE(test::waitUntil(
      [&] {
        auto done = cups.runTool({"/usr/bin/lpstat", "-W", "completed", "-o", "kv_loopback"});
        return done.output.find("kv_loopback-") != std::string::npos;
      },
      60s, 200ms))
      << cups.logTail(cups.errorLogPath());
  EXPECT_TRUE(spoolFiles().empty());
}

// Two local connections that never complete a request head (one silent, one
// with bare LF line ends) must not hold both places until the watchdog: the
// head deadline frees them and CUPS' job gets through within the deadline and
// 5 s. CUPS' backend, refused while both places are taken, asks again 10 s
// later, so the deadline here is 8 s (the default is 30 s).
TEST_F(LoopbackPrintListenerCupsTest, IdleConnectionsDoNotStopPrinting) {
  constexpr auto headDeadline = 8s;
  startPrinter({.headDeadline = headDeadline});
  Client silent(port);
  Client bareLineEnds(port);
  ASSERT_TRUE(silent.connected() && bareLineEnds.connected());
  bareLineEnds.send("POST /ipp/print HTTP/1.1\nHost: localhost\nContent-Type: application/ipp\n\n");

  auto pdf = home_ / "document.pdf";
  auto digest = writePdf(pdf, 64 << 10);
  auto begin = std::chrono::steady_clock::now();
  auto printedJob = cups.runTool({"/usr/bin/lp", "-d", "kv_loopback", pdf.string()});
  ASSERT_EQ(printedJob.exitCode, 0) << printedJob.output;

  std::unique_lock lock(printed.mutex);
  EXPECT_TRUE(printed.changed.wait_until(lock, begin + headDeadline + 5s,
                                         [&] { return !printed.documentDigest.empty(); }))
      << "operations seen:" << operationsSeen() << "\n"
      << cups.logTail(cups.errorLogPath(), 400);
  EXPECT_EQ(printed.documentDigest, digest);
  lock.unlock();
  // Both idle connections were closed without a reply.
  EXPECT_EQ(silent.readAll(), "");
  EXPECT_EQ(bareLineEnds.readAll(), "");
}

}  // namespace
}  // namespace kv
