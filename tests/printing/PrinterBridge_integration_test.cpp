// The printer bridge against a private cupsd with a virtual IPP Everywhere
// printer: listing, capabilities, jobs with templates, streaming documents,
// status, finding, cancelling, device URIs and the probe queue.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "base/Crypto.h"
#include "fixtures/CupsFixture.h"
#include "printing/PrinterBridge.h"
#include "records/IPPMessage.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::CupsFixture;

constexpr std::size_t mebibyte = 1024 * 1024;

// ---- documents -------------------------------------------------------------

// A PDF of exactly size bytes: three pages, each with a line of text naming the
// document and the page, and an uncompressed image of random pixels (so that a
// document mixed with another or cut short cannot pass for it).
std::string makePdf(const std::string& label, std::size_t size, std::uint32_t seed) {
  // A fixed seed gives the same pixels on each run, and different seeds keep two documents apart.
  std::mt19937 random(seed);
  // Three images that make up nearly all of the size.
  const int width = 640, height = static_cast<int>((size - 4096) / 3 / (width * 3));
  // For 2621440 bytes the height is (2621440 - 4096) / 3 / 1920 = 454 rows, so each image holds
  // 871680 bytes and 6400 bytes remain for the PDF structure and the padding. The subtraction is
  // unsigned, so size must be well above 4096.
  std::vector<std::string> images;
  for (int page = 0; page < 3; ++page) {
    std::string pixels(static_cast<std::size_t>(width) * height * 3, '\0');
    for (auto& c : pixels) c = static_cast<char>(random());
    images.push_back(std::move(pixels));
  }
  // The padding sits in a comment line near the top and shifts every object, so the second pass
  // rebuilds the whole file to get correct offsets instead of inserting bytes into the first
  // result.
  auto build = [&](std::size_t padding) {
    std::string pdf = "%PDF-1.4\n%" + std::string(padding, 'k') + "\n";
    std::vector<std::size_t> offsets;
    // The offset is noted before the object is appended, and the count of offsets then serves as
    // its number. Objects are therefore numbered from 1 in call order, and the references written
    // as text depend on that order.
    auto object = [&](const std::string& body) {
      offsets.push_back(pdf.size());
      pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [6 0 R 9 0 R 12 0 R] /Count 3 >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    object("");  // objects 4 and 5 unused, kept so page objects have fixed numbers
    object("");
    for (int page = 0; page < 3; ++page) {
      // Each page takes three consecutive objects: the page, its content stream and its image. The
      // second page is 9, with content 10 and image 11, which matches the Kids array above.
      int first = 6 + page * 3;
      object(
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R "
          ">> /XObject << /Im1 " +
          std::to_string(first + 2) + " 0 R >> >> /Contents " + std::to_string(first + 1) +
          " 0 R >>");
      std::string content = "BT /F1 18 Tf 72 780 Td (" + label + " page " +
                            std::to_string(page + 1) + ") Tj ET q 451 0 0 317 72 400 cm /Im1 Do Q";
      object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
             "\nendstream");
      object("<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
             std::to_string(height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
             std::to_string(images[page].size()) + " >>\nstream\n" + images[page] + "\nendstream");
    }
    // The table's position is taken before the table is written because startxref must point at
    // its first byte. Fourteen objects plus the free entry 0 give a count of 15.
    std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
      // A cross-reference entry must be exactly 20 bytes, line end included, because readers find
      // entries by multiplication. The blank before the newline makes up the twentieth byte.
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
  };
  std::string unpadded = build(0);
  // One byte of padding adds one byte to the file as long as the startxref number keeps its count
  // of digits. The check below catches a size for which that fails.
  std::string pdf = build(size - unpadded.size());
  EXPECT_EQ(pdf.size(), size);
  return pdf;
}

// A file that cannot be opened reads as an empty string, so callers can poll for content that has
// not arrived yet.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of its statement, so the data is flushed and the
// file closed before the path is returned. An existing file of that name is overwritten.
std::string writeTemp(const std::string& folder, const std::string& name, const std::string& data) {
  std::string path = folder + "/" + name;
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

// ---- the shared scheduler --------------------------------------------------

class PrinterBridgeTest : public ::testing::Test {
 protected:
  // One scheduler and its queues serve all the tests of the suite. A test that disables a queue,
  // changes the user's options or leaves a job waiting for its document affects those after it, so
  // the tests undo such changes themselves.
  static void SetUpTestSuite() {
    cups = new CupsFixture();
    cups->start();
    cups->exportToProcess();
    queue = cups->addEverywhereQueue("virtual");
    secondQueue = cups->addEverywhereQueue("virtual_b");
    fileQueue = cups->addFileQueue("filed");
    // The listing test relies on this queue being the scheduler's default.
    cups->lpadmin({"-d", queue});
    scratch = cups->root() + "/scratch";
    std::filesystem::create_directories(scratch);
  }
  static void TearDownTestSuite() {
    delete cups;
    cups = nullptr;
  }

  // Every job of every user the scheduler knows, in any state.
  static int jobCount() {
    // Counting finished jobs as well means that a job created by mistake shows up even if it ended
    // at once.
    cups_job_t* jobs = nullptr;
    int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    cupsFreeJobs(count, jobs);
    return count;
  }

  // An attribute of a job as the scheduler prints it, "" when absent.
  static std::string jobAttribute(int jobId, const char* name) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    std::string uri = "ipp://localhost/jobs/" + std::to_string(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "all");
    // cupsDoRequest frees the request, so the response is what remains to be deleted here.
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs/");
    std::string text;
    // IPP_TAG_ZERO matches a value of any type, so integers, keywords and collections all come
    // back as text. The buffer cuts longer values at 1023 characters.
    if (ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_ZERO)) {
      char buffer[1024];
      ippAttributeString(attr, buffer, sizeof buffer);
      text = buffer;
    }
    ippDelete(response);
    return text;
  }

  // The defaults describe a plain A4 job. The default printer is evaluated at each call, so it
  // sees the name that SetUpTestSuite stored. Without a template the bridge gets a null pointer
  // and length 0.
  static int createJob(const std::string& title, const std::optional<Bytes>& jobTemplate = {},
                       int copies = 1, const char* sides = "one-sided",
                       const char* media = "iso_a4_210x297mm", const char* color = "auto",
                       const std::string& printer = queue) {
    return KVCreatePrintJobWithSettings(
        printer.c_str(), title.c_str(), copies, sides, media, color,
        jobTemplate ? jobTemplate->data() : nullptr,
        jobTemplate ? static_cast<std::int32_t>(jobTemplate->size()) : 0);
  }

  // States 7, 8 and 9 are final in IPP: canceled, aborted and completed. Any of them ends the
  // wait, so a job that aborts does not use up the whole time-out. Callers must therefore check
  // the state they get, and they own the returned status and have to free it.
  static KVJobStatus waitForState(int jobId, int state, std::chrono::milliseconds timeout = 60s,
                                  const std::string& printer = queue) {
    KVJobStatus status{};
    test::waitUntil(
        [&] {
          // Each poll releases the texts of the one before. The first round gets the zeroed
          // struct.
          KVFreeJobStatus(&status);
          status = KVCopyJobStatus(printer.c_str(), jobId);
          return status.jobState == state || status.jobState >= 7;
        },
        timeout, 100ms);
    return status;
  }

  // Streams document in blocks of at most blockSize bytes; the result of each call.
  static std::vector<int> stream(int jobId, const std::string& document, std::size_t blockSize,
                                 const std::function<void()>& betweenBlocks = {},
                                 const std::string& printer = queue) {
    // The first entry is the result of begin, then comes one per block, and the last is that of
    // end. A failed call does not stop the sequence, so the count of results depends on the
    // document's size alone. All calls stay on the caller's thread, to which the open document
    // belongs.
    std::vector<int> results;
    results.push_back(KVBeginPrintDocument(printer.c_str(), jobId, "application/pdf"));
    for (std::size_t offset = 0; offset < document.size(); offset += blockSize) {
      // The hook runs after begin and before each block, the first included.
      if (betweenBlocks) betweenBlocks();
      auto size = std::min(blockSize, document.size() - offset);
      results.push_back(
          KVWritePrintBlock(reinterpret_cast<const std::uint8_t*>(document.data() + offset),
                            static_cast<std::int32_t>(size)));
    }
    results.push_back(KVEndPrintDocument(printer.c_str()));
    return results;
  }

  // The text of each page of a PDF as poppler reads it, pages in sorted order
  // (the virtual printer delivers face-up, so CUPS reverses the pages).
  static std::string pdfText(const std::string& path) {
    // The dash sends the text to standard output, where pdftotext ends every page with a form
    // feed.
    auto result = cups->runTool({"/usr/bin/pdftotext", "-layout", path, "-"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> pages;
    std::size_t start = 0;
    for (std::size_t end; (end = result.output.find('\f', start)) != std::string::npos;
         start = end + 1) {
      pages.push_back(result.output.substr(start, end - start));
    }
    // Two-sided printing may add a blank back page.
    std::erase_if(pages, [](const std::string& page) { return page.empty(); });
    std::sort(pages.begin(), pages.end());
    std::string text;
    // Putting a form feed back after each page keeps page borders in the comparison, so text that
    // moved to another page is noticed.
    for (const auto& page : pages) text += page + "\f";
    return text;
  }

  static inline CupsFixture* cups = nullptr;
  static inline std::string queue, secondQueue, fileQueue, scratch;
};

// The eight header bytes are version 2.0, a zero operation code and request id 1. The job group
// tag follows as byte 8, a position that RefusedJobsReachNoScheduler overwrites.
static Bytes jobTemplate(std::vector<IPPMessage::Part> parts) {
  IPPMessage message;
  message.header = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  message.parts.push_back(IPPMessage::Part::delimiter(ipptag::jobGroup));
  for (auto& part : parts) message.parts.push_back(std::move(part));
  return message.encoded();  // ends with the end-of-attributes tag
}

static IPPMessage::Part keyword(const char* name, const char* value) {
  return IPPMessage::Part::attribute(ipptag::keyword, name, value);
}

// IPP integers are four bytes with the highest first, so 101 becomes 00 00 00 65 in hex. Going
// through an unsigned value keeps the shifts free of sign bits for negative input.
static IPPMessage::Part integer(const char* name, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  return IPPMessage::Part::attribute(
      ipptag::integer, toBytes(name),
      Bytes{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

// ---- listing and reading -----------------------------------------------------

TEST_F(PrinterBridgeTest, ListsQueuesWithStateAcceptingAndDefaultOncePerQueue) {
  // An instance of the virtual queue in the user's options is not a queue.
  std::ofstream(cups->home() + "/.cups/lpoptions") << "Dest " << queue << "/draft copies=2\n";
  cups->lpadmin({"-p", fileQueue, "-D", "Ablage", "-L", "Keller"});
  // Rejecting and disabling are separate switches: the first gives accepting 0, the second state 5
  // and the reason "paused". Both are undone at the end because later tests print to this queue.
  ASSERT_EQ(cups->runTool({"/usr/sbin/cupsreject", fileQueue}).exitCode, 0);
  ASSERT_EQ(cups->runTool({"/usr/sbin/cupsdisable", fileQueue}).exitCode, 0);

  // Starting at -1 shows that the call writes both numbers, even when one of them is 0.
  std::int32_t count = -1, failed = -1;
  KVPrinterRecord* records = KVCopyPrinters(&count, &failed);
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(failed, 0);
  // These are the three queues from SetUpTestSuite. A queue left by an earlier test would raise
  // the count, and QueueURIAndProbeQueue, which creates one, is defined after this test.
  ASSERT_EQ(count, 3);
  std::map<std::string, KVPrinterRecord*> byName;
  // The map points into the records array, so its entries are valid until KVFreePrinters releases
  // the list.
  for (int i = 0; i < count; ++i) byName[records[i].name] = &records[i];
  ASSERT_TRUE(byName.count(queue) && byName.count(fileQueue));

  const auto& virtualPrinter = *byName[queue];
  // The IPP printer states are 3 for idle, 4 for processing and 5 for stopped.
  EXPECT_EQ(virtualPrinter.state, 3);
  EXPECT_EQ(virtualPrinter.accepting, 1);
  EXPECT_EQ(virtualPrinter.isDefault, 1);
  EXPECT_NE(std::string(virtualPrinter.makeAndModel).find("IPP Everywhere"), std::string::npos);
  EXPECT_STREQ(virtualPrinter.stateReasons, "none");

  const auto& filed = *byName[fileQueue];
  EXPECT_EQ(filed.state, 5);
  EXPECT_EQ(filed.accepting, 0);
  EXPECT_EQ(filed.isDefault, 0);
  EXPECT_STREQ(filed.info, "Ablage");
  EXPECT_STREQ(filed.location, "Keller");
  EXPECT_NE(std::string(filed.stateReasons).find("paused"), std::string::npos);
  KVFreePrinters(records, count);

  // A default the user chose wins over the scheduler's.
  std::ofstream(cups->home() + "/.cups/lpoptions") << "Default " << fileQueue << "\n";
  records = KVCopyPrinters(&count, &failed);
  ASSERT_NE(records, nullptr);
  for (int i = 0; i < count; ++i) {
    // Comparing with a std::string compares the characters, not the pointers. The queue that was
    // the default before must now report 0.
    EXPECT_EQ(records[i].isDefault, records[i].name == fileQueue ? 1 : 0) << records[i].name;
  }
  KVFreePrinters(records, count);

  // Without this removal the file queue would stay the user's default for the tests that follow.
  std::filesystem::remove(cups->home() + "/.cups/lpoptions");
  ASSERT_EQ(cups->runTool({"/usr/sbin/cupsaccept", fileQueue}).exitCode, 0);
  ASSERT_EQ(cups->runTool({"/usr/sbin/cupsenable", fileQueue}).exitCode, 0);
}

TEST_F(PrinterBridgeTest, CapabilitiesAreTheWholeAnswerInAnExactlySizedBuffer) {
  std::int32_t length = -1;
  std::uint8_t* bytes = KVCopyPrinterCapabilities(queue.c_str(), &length);
  ASSERT_NE(bytes, nullptr);
  ASSERT_GT(length, 0);
  // The bytes are copied and the buffer released before the checks, so a fatal assertion further
  // down cannot leak it.
  Bytes data(bytes, bytes + length);
  KVFreeBytes(bytes);

  IPPMessage message = IPPMessage::parse(data);
  EXPECT_EQ(message.encoded(), data);  // nothing after the end tag, nothing missing
  EXPECT_EQ(message.header[2], 0x00);  // successful-ok
  EXPECT_EQ(message.header[3], 0x00);
  auto sides = message.strings("sides-supported");
  EXPECT_NE(std::find(sides.begin(), sides.end(), "two-sided-long-edge"), sides.end());
  EXPECT_FALSE(message.values("media-col-database").empty());
  EXPECT_EQ(message.strings("printer-name"), std::vector<std::string>{queue});

  // The reset lets the check for 0 prove that the failing call set the length, rather than leaving
  // the old value.
  length = -1;
  EXPECT_EQ(KVCopyPrinterCapabilities("no_such_queue", &length), nullptr);
  EXPECT_EQ(length, 0);
}

TEST_F(PrinterBridgeTest, QueueURIAndProbeQueue) {
  char* uri = KVCopyQueueURI(queue.c_str());
  ASSERT_NE(uri, nullptr);
  EXPECT_EQ(std::string(uri), cups->printerURI(queue));
  KVFreeString(uri);
  EXPECT_EQ(KVCopyQueueURI("no_such_queue"), nullptr);

  char* status = KVCreateProbeQueue("Kestrovane_Probe", cups->printerURI(queue).c_str());
  ASSERT_NE(status, nullptr);
  EXPECT_STREQ(status, "successful-ok");
  KVFreeBytes(status);
  // Reading the URI back by name shows that the queue exists and leads to the virtual printer,
  // which the status text alone would not prove.
  uri = KVCopyQueueURI("Kestrovane_Probe");
  ASSERT_NE(uri, nullptr);
  EXPECT_EQ(std::string(uri), cups->printerURI(queue));
  KVFreeString(uri);
}

// ---- creating jobs -----------------------------------------------------------

TEST_F(PrinterBridgeTest, RefusedJobsReachNoScheduler) {
  // A valid template is the base for several broken ones, and further down it is accepted, so the
  // refusals are due to the changes made to it.
  Bytes good = jobTemplate({keyword("sides", "two-sided-long-edge")});
  Bytes trailing = good;
  trailing.push_back(0x00);
  Bytes operation = good;
  // The header takes bytes 0 to 7, so index 8 is the first group tag.
  operation[8] = ipptag::operationGroup;  // the template's group becomes the operation group
  auto outputBin = [](std::size_t size) {
    return jobTemplate(
        {IPPMessage::Part::attribute(ipptag::keyword, "output-bin", std::string(size, 'x'))});
  };
  // With an empty value the message has 25 bytes: 8 for the header, 1 for the group tag, 15 for
  // the attribute and 1 for the end tag. Each character adds one byte, so 4072 of them give
  // exactly 4097.
  Bytes oversized = outputBin(4097 - outputBin(0).size());
  ASSERT_EQ(oversized.size(), 4097u);
  // In IPP an attribute without a name is a further value of the one before it, so this template
  // says copies 2 and 3.
  Bytes twoCopies =
      jobTemplate({integer("copies", 2),
                   IPPMessage::Part::attribute(ipptag::integer, Bytes{}, Bytes{0, 0, 0, 3})});

  // Each case has one thing wrong. The count in copies is the plain argument, separate from a
  // copies attribute inside settings, so both ways of giving a number are tried with 0 and 101.
  struct Case {
    const char* what;
    int copies;
    std::optional<Bytes> settings;
  };
  std::vector<Case> cases = {
      {"copies 0", 0, std::nullopt},
      {"copies 101", 101, std::nullopt},
      {"an operation attribute", 1, operation},
      {"an attribute outside the admitted names", 1,
       jobTemplate({keyword("job-hold-until", "indefinite")})},
      {"a group separator", 1,
       jobTemplate({keyword("sides", "one-sided"), IPPMessage::Part::delimiter(ipptag::jobGroup),
                    keyword("media", "iso_a4_210x297mm")})},
      {"a trailing byte", 1, trailing},
      {"4097 bytes", 1, oversized},
      {"template copies 0", 1, jobTemplate({integer("copies", 0)})},
      {"template copies 101", 1, jobTemplate({integer("copies", 101)})},
      {"template copies with two values", 1, twoCopies},
      {"template copies as a keyword", 1, jobTemplate({keyword("copies", "2")})},
      {"a cut message", 1, Bytes(good.begin(), good.end() - 1)},
  };

  int before = jobCount();
  for (const auto& c : cases) {
    EXPECT_EQ(createJob("refused", c.settings, c.copies), -1) << c.what;
  }
  // A null template with length 0 means no template, as createJob passes it, but null with length
  // 5 is a contradiction and is refused. The next two calls try a null queue name and one of 256
  // characters.
  EXPECT_EQ(KVCreatePrintJobWithSettings(queue.c_str(), "refused", 1, "", "", "", nullptr, 5), -1);
  EXPECT_EQ(KVCreatePrintJobWithSettings(nullptr, "refused", 1, "", "", "", nullptr, 0), -1);
  EXPECT_EQ(KVCreatePrintJobWithSettings(std::string(256, 'q').c_str(), "refused", 1, "", "", "",
                                         nullptr, 0),
            -1);
  EXPECT_EQ(jobCount(), before);

  // The next job the scheduler creates gets the next id: none was taken meanwhile.
  int first = createJob("accepted", good);
  ASSERT_GT(first, 0);
  // The same cases run again between two accepted jobs. Comparing ids also exposes a job that was
  // created and then removed, which the count before and after would miss.
  for (const auto& c : cases) createJob("refused", c.settings, c.copies);
  int second = createJob("accepted", good);
  EXPECT_EQ(second, first + 1);
  // These jobs would otherwise wait for documents that are not coming and hold up the printer for
  // later tests.
  KVCancelPrintJob(queue.c_str(), first);
  KVCancelPrintJob(queue.c_str(), second);
  // An unknown queue is the scheduler's refusal.
  EXPECT_EQ(createJob("nowhere", {}, 1, "", "", "", "no_such_queue"), -1);
}

TEST_F(PrinterBridgeTest, TemplateAttributesReplaceTheBasicOptions) {
  // The template's sides replaces the argument; media-col removes media.
  IPPMessage::Part mediaCol = IPPMessage::Part::attribute(ipptag::begCollection, "media-col", "");
  // IPP writes a collection as a flat run of attributes: a begin entry with the name, then a
  // member name and its value as nameless entries, then an end entry. Their order is what ties
  // media-source to main, so the parts cannot be rearranged.
  Bytes settings = jobTemplate({
      keyword("sides", "two-sided-short-edge"),
      mediaCol,
      IPPMessage::Part::attribute(ipptag::memberAttrName, "", "media-source"),
      IPPMessage::Part::attribute(ipptag::keyword, "", "main"),
      IPPMessage::Part::attribute(ipptag::endCollection, "", ""),
      integer("copies", 3),
  });
  // The arguments differ on purpose from the template in sides, media and copies, so each check
  // below shows which side won. Color mode is missing from the template and so comes from the
  // argument.
  int job = createJob("template", settings, 1, "one-sided", "na_letter_8.5x11in", "color");
  ASSERT_GT(job, 0);
  EXPECT_EQ(jobAttribute(job, "sides"), "two-sided-short-edge");
  EXPECT_EQ(jobAttribute(job, "media"), "");
  EXPECT_NE(jobAttribute(job, "media-col").find("media-source=main"), std::string::npos);
  EXPECT_EQ(jobAttribute(job, "copies"), "3");
  EXPECT_EQ(jobAttribute(job, "print-color-mode"), "color");
  KVCancelPrintJob(queue.c_str(), job);

  // Empty basic options send nothing.
  job = createJob("plain", {}, 2, "", "", "");
  ASSERT_GT(job, 0);
  EXPECT_EQ(jobAttribute(job, "copies"), "2");
  // An absent attribute reads as an empty string, which shows that the empty arguments were left
  // out of the request.
  EXPECT_EQ(jobAttribute(job, "sides"), "");
  EXPECT_EQ(jobAttribute(job, "media"), "");
  EXPECT_EQ(jobAttribute(job, "print-color-mode"), "");
  KVCancelPrintJob(queue.c_str(), job);
}

TEST_F(PrinterBridgeTest, CreatesAJobWithoutATemplate) {
  int job = KVCreatePrintJob(queue.c_str(), "untemplated", 2, "two-sided-long-edge",
                             "iso_a4_210x297mm", "");
  ASSERT_GT(job, 0);
  EXPECT_EQ(jobAttribute(job, "job-name"), "untemplated");
  EXPECT_EQ(jobAttribute(job, "copies"), "2");
  EXPECT_EQ(jobAttribute(job, "sides"), "two-sided-long-edge");
  EXPECT_EQ(jobAttribute(job, "print-color-mode"), "");
  KVCancelPrintJob(queue.c_str(), job);
  int before = jobCount();
  // The first call fails on its copy count and the second on a queue the scheduler does not know.
  // Neither may leave a job behind.
  EXPECT_EQ(KVCreatePrintJob(queue.c_str(), "refused", 0, "", "", ""), -1);
  EXPECT_EQ(KVCreatePrintJob("no_such_queue", "nowhere", 1, "", "", ""), -1);
  EXPECT_EQ(jobCount(), before);
}

// ---- streaming ----------------------------------------------------------------

TEST_F(PrinterBridgeTest, StreamsADocumentInThreeBlocksToThePrinter) {
  // These 2621440 bytes split into two full blocks of 1048576 and one of 524288.
  std::string pdf = makePdf("Streamed document", 5 * mebibyte / 2, 1);
  // The expected text comes from the source file through the same tool, so layout quirks of
  // pdftotext cancel out.
  std::string expected = pdfText(writeTemp(scratch, "streamed.pdf", pdf));
  // Guards against comparing two empty texts, which would pass without proving that anything was
  // printed.
  ASSERT_NE(expected.find("Streamed document page 3"), std::string::npos) << expected;

  // Earlier tests may have printed to this queue, so the new file is recognised by the count
  // growing by one.
  auto printedBefore = cups->printedFiles(queue).size();
  int job = createJob("Kestrovane-stream", jobTemplate({keyword("sides", "two-sided-long-edge")}));
  ASSERT_GT(job, 0);
  EXPECT_EQ(jobAttribute(job, "sides"), "two-sided-long-edge");
  auto results = stream(job, pdf, mebibyte);
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 0}));  // begin, three blocks, end

  KVJobStatus status = waitForState(job, 9);
  EXPECT_EQ(status.jobState, 9) << status.jobStateReasons << " / " << status.jobStateMessage;
  EXPECT_EQ(status.ippStatus, 0);
  EXPECT_STRNE(status.jobStateReasons, "");
  KVFreeJobStatus(&status);

  ASSERT_TRUE(cups->waitForPrintedFiles(queue, printedBefore + 1, 30s));
  // The file can appear before it is complete, so its closing marker is awaited before the text is
  // read.
  auto printed = cups->printedFiles(queue).back();
  EXPECT_TRUE(
      test::waitUntil([&] { return readFile(printed).find("%%EOF") != std::string::npos; }, 10s));
  EXPECT_EQ(pdfText(printed), expected);
  // The random pixels of all three pages arrived (they do not compress).
  EXPECT_GT(std::filesystem::file_size(printed), 2 * mebibyte);
}

TEST_F(PrinterBridgeTest, TwoThreadsStreamTwoDocumentsAtOnce) {
  // Each to its own virtual printer, which prints one job at a time.
  const std::string printers[2] = {queue, secondQueue};
  const std::string documents[2] = {makePdf("First of two", 5 * mebibyte / 2, 2),
                                    makePdf("Second of two", 5 * mebibyte / 2, 3)};
  std::size_t printedBefore[2];
  for (int i = 0; i < 2; ++i) printedBefore[i] = cups->printedFiles(printers[i]).size();

  // Both documents are open at once and their blocks alternate.
  std::barrier sync(2);
  // Both containers have their full size before the threads start and each thread writes to its
  // own index, so no lock is needed.
  std::vector<int> jobs(2), results[2];
  // Each thread waits at the barrier before every block, so both documents must have the same
  // number of blocks, three here. With unequal counts the longer one would wait forever. A failed
  // write does no harm to the pairing because stream() goes on to the next block.
  auto run = [&](int i) {
    jobs[i] =
        createJob("Kestrovane-of-two", {}, 1, "one-sided", "iso_a4_210x297mm", "auto", printers[i]);
    results[i] = stream(
        jobs[i], documents[i], mebibyte, [&] { sync.arrive_and_wait(); }, printers[i]);
  };
  std::thread a(run, 0);
  std::thread b(run, 1);
  // Both threads are joined before the first assertion, since leaving the test with a joinable
  // std::thread would terminate the process.
  a.join();
  b.join();
  for (int i = 0; i < 2; ++i) {
    ASSERT_GT(jobs[i], 0);
    EXPECT_EQ(results[i], (std::vector<int>{0, 0, 0, 0, 0}));
  }
  for (int i = 0; i < 2; ++i) {
    KVJobStatus status = waitForState(jobs[i], 9, 60s, printers[i]);
    EXPECT_EQ(status.jobState, 9) << status.jobStateReasons;
    KVFreeJobStatus(&status);
    ASSERT_TRUE(cups->waitForPrintedFiles(printers[i], printedBefore[i] + 1, 30s));
    auto printed = cups->printedFiles(printers[i]).back();
    test::waitUntil([&] { return readFile(printed).find("%%EOF") != std::string::npos; }, 10s);
    // The scratch file is overwritten in each round, but its text is read within the same round.
    EXPECT_EQ(pdfText(printed), pdfText(writeTemp(scratch, "of-two.pdf", documents[i]))) << i;
  }
}

// The file queue prints at once; the virtual printer takes its time per job.
TEST_F(PrinterBridgeTest, BlockLimitsAndDocumentsWithoutBegin) {
  // No open document on this thread.
  std::uint8_t byte = 0;
  // The open document belongs to the calling thread, so without a begin both writing and ending
  // must fail.
  EXPECT_EQ(KVWritePrintBlock(&byte, 1), -1);
  EXPECT_EQ(KVEndPrintDocument(queue.c_str()), -1);

  // The writes below cover two blocks of the maximum size and 17 bytes more, which makes up the
  // whole document because the maximum is one mebibyte.
  std::string pdf = makePdf("Limits", 2 * mebibyte + 17, 4);
  int job = createJob("Kestrovane-limits", {}, 1, "", "", "", fileQueue);
  ASSERT_GT(job, 0);
  ASSERT_EQ(KVBeginPrintDocument(fileQueue.c_str(), job, "application/pdf"), 0);
  auto* data = reinterpret_cast<const std::uint8_t*>(pdf.data());
  EXPECT_EQ(KVWritePrintBlock(data, KV_PRINT_BLOCK_MAX + 1), -1);  // refused, nothing sent
  EXPECT_EQ(KVWritePrintBlock(nullptr, 1), -1);
  // A refused block leaves the document open and its position unchanged, so streaming starts here
  // with the first byte.
  EXPECT_EQ(KVWritePrintBlock(data, KV_PRINT_BLOCK_MAX), 0);
  // Other bridge calls on this thread do not disturb the open document.
  KVJobStatus meanwhile = KVCopyJobStatus(fileQueue.c_str(), job);
  EXPECT_EQ(meanwhile.ippStatus, 0);
  KVFreeJobStatus(&meanwhile);
  EXPECT_EQ(KVWritePrintBlock(data, 0), 0);  // an empty block adds nothing
  EXPECT_EQ(KVWritePrintBlock(data + KV_PRINT_BLOCK_MAX, KV_PRINT_BLOCK_MAX), 0);
  EXPECT_EQ(KVWritePrintBlock(data + 2 * KV_PRINT_BLOCK_MAX, 17), 0);
  EXPECT_EQ(KVEndPrintDocument(fileQueue.c_str()), 0);
  KVJobStatus status = waitForState(job, 9, 60s, fileQueue);
  EXPECT_EQ(status.jobState, 9);
  KVFreeJobStatus(&status);
  EXPECT_EQ(KVWritePrintBlock(&byte, 1), -1);  // ended
  // Equal text shows that the refused blocks, the empty block and the status request left no trace
  // in the printed document.
  EXPECT_EQ(pdfText(cups->fileQueueOutput(fileQueue)),
            pdfText(writeTemp(scratch, "limits.pdf", pdf)));
}

TEST_F(PrinterBridgeTest, SendsAWholeDocument) {
  std::string pdf = readFile("/usr/share/cups/data/default-testpage.pdf");
  int job = createJob("Kestrovane-send", {}, 1, "", "", "", fileQueue);
  ASSERT_GT(job, 0);
  // Null data with a length is refused, and the job can still take its document in the next call.
  EXPECT_EQ(KVSendPrintDocument(fileQueue.c_str(), job, nullptr, 10, "application/pdf"), -1);
  EXPECT_EQ(
      KVSendPrintDocument(fileQueue.c_str(), job, reinterpret_cast<const std::uint8_t*>(pdf.data()),
                          static_cast<std::int32_t>(pdf.size()), "application/pdf"),
      0);
  KVJobStatus status = waitForState(job, 9, 60s, fileQueue);
  EXPECT_EQ(status.jobState, 9);
  KVFreeJobStatus(&status);
  EXPECT_EQ(pdfText(cups->fileQueueOutput(fileQueue)),
            pdfText("/usr/share/cups/data/default-testpage.pdf"));
}

// ---- following, finding and cancelling jobs -----------------------------------

TEST_F(PrinterBridgeTest, JobStatusWithReasons) {
  // No document is sent, so the job stays unfinished while its status is examined.
  int job = createJob("Kestrovane-status");
  ASSERT_GT(job, 0);
  KVJobStatus status = KVCopyJobStatus(queue.c_str(), job);
  EXPECT_EQ(status.ippStatus, 0);
  // Waiting for its document: pending, or processing once the printer took it.
  EXPECT_TRUE(status.jobState == 3 || status.jobState == 4) << status.jobState;
  EXPECT_NE(std::string(status.jobStateReasons).find("job-incoming"), std::string::npos)
      << status.jobStateReasons;
  EXPECT_STREQ(status.printerStateReasons, "none");
  KVFreeJobStatus(&status);
  // Freeing also clears the text pointers, so a stale status cannot be read by accident.
  EXPECT_EQ(status.jobStateReasons, nullptr);

  // A printer with reasons of its own reports them with the job.
  ASSERT_EQ(cups->runTool({"/usr/sbin/cupsdisable", queue}).exitCode, 0);
  status = KVCopyJobStatus(queue.c_str(), job);
  EXPECT_NE(std::string(status.printerStateReasons).find("paused"), std::string::npos)
      << status.printerStateReasons;
  KVFreeJobStatus(&status);
  // The queue is shared, and while it is disabled no later job on it would print.
  ASSERT_EQ(cups->runTool({"/usr/sbin/cupsenable", queue}).exitCode, 0);

  ASSERT_EQ(KVCancelPrintJob(queue.c_str(), job), 0);
  status = waitForState(job, 7, 20s);
  EXPECT_EQ(status.jobState, 7);
  EXPECT_STRNE(status.jobStateReasons, "");
  KVFreeJobStatus(&status);

  // No such job: the scheduler's status, no state and empty texts.
  status = KVCopyJobStatus(queue.c_str(), 999999);
  // The request reached the scheduler, so its own answer is passed on in ippStatus, and the texts
  // are empty strings rather than null.
  EXPECT_EQ(status.ippStatus, IPP_STATUS_ERROR_NOT_FOUND);
  EXPECT_EQ(status.jobState, 0);
  EXPECT_STREQ(status.jobStateReasons, "");
  EXPECT_STREQ(status.jobStateMessage, "");
  KVFreeJobStatus(&status);
}

TEST_F(PrinterBridgeTest, FindsAJobByItsExactTitle) {
  // The result has three meanings: 0 when no job has the title, the job's id when exactly one has
  // it, and -1 when several do.
  EXPECT_EQ(KVFindPrintJob(queue.c_str(), "Kestrovane-find"), 0);
  int job = createJob("Kestrovane-find");
  ASSERT_GT(job, 0);
  EXPECT_EQ(KVFindPrintJob(queue.c_str(), "Kestrovane-find"), job);
  EXPECT_EQ(KVFindPrintJob(queue.c_str(), "Kestrovane-fin"), 0);
  EXPECT_EQ(KVFindPrintJob(fileQueue.c_str(), "Kestrovane-find"), 0);  // another queue's jobs

  // A second job with that title, of another user, counts.
  ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
  std::string uri = "ipp://localhost/printers/" + queue;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               "somebody-else");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "Kestrovane-find");
  // The request is built by hand because createJob has no parameter for the user. A null id
  // further down means that the scheduler refused the job.
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, ("/printers/" + queue).c_str());
  ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER);
  ASSERT_NE(id, nullptr) << cupsLastErrorString();
  // The id is copied out before the response that holds it is deleted.
  int other = ippGetInteger(id, 0);
  ippDelete(response);
  EXPECT_EQ(jobAttribute(other, "job-originating-user-name"), "somebody-else");
  // With two matches the bridge reports -1 instead of picking one, although the jobs belong to
  // different users.
  EXPECT_EQ(KVFindPrintJob(queue.c_str(), "Kestrovane-find"), -1);

  // Finished jobs count too.
  ASSERT_EQ(KVCancelPrintJob(queue.c_str(), other), 0);
  EXPECT_EQ(KVFindPrintJob(queue.c_str(), "Kestrovane-find"), -1);
  ASSERT_EQ(KVCancelPrintJob(queue.c_str(), job), 0);
}

TEST_F(PrinterBridgeTest, CancelsAJobWhileItsDocumentStreams) {
  // Half of these two mebibytes is sent, so the document is still open when the job is cancelled.
  std::string pdf = makePdf("Cancelled", 2 * mebibyte, 5);
  int job = createJob("Kestrovane-cancel");
  ASSERT_GT(job, 0);
  ASSERT_EQ(KVBeginPrintDocument(queue.c_str(), job, "application/pdf"), 0);
  ASSERT_EQ(KVWritePrintBlock(reinterpret_cast<const std::uint8_t*>(pdf.data()), mebibyte), 0);
  // The cancel comes from the thread that streams, and it also drops that thread's open document
  // without a call to KVEndPrintDocument.
  EXPECT_EQ(KVCancelPrintJob(queue.c_str(), job), 0);
  // The abandoned document is gone from this thread.
  EXPECT_EQ(KVWritePrintBlock(reinterpret_cast<const std::uint8_t*>(pdf.data()), 1), -1);
  KVJobStatus status = waitForState(job, 7, 20s);
  EXPECT_EQ(status.jobState, 7);
  KVFreeJobStatus(&status);
  // An unknown job and a null queue name both report -1, whereas a successful cancel returns 0.
  EXPECT_EQ(KVCancelPrintJob(queue.c_str(), 999999), -1);
  EXPECT_EQ(KVCancelPrintJob(nullptr, job), -1);
}

}  // namespace
}  // namespace kv
