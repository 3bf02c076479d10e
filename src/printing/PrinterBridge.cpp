/*
 * Builds IPP requests, sends them to the local scheduler through libcups and turns the answers
 * into plain heap copies, ids and result codes for C callers. Printing takes two stages:
 * buildCreateJob assembles a Create-Job request, optionally overlaid with a binary template, and
 * the returned job id then goes through begin, block writes and end to carry the document. The
 * open document is the state kept between calls, one per thread, while job creation and queries
 * use the thread's default connection. Binary messages pass through small memory readers and
 * writers that plug into the library's IPP stream functions.
 */
#include "printing/PrinterBridge.h"

#include <cups/cups.h>
#include <cups/ipp.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "records/PrinterJobSettings.h"

// Callers in C see the macro, while buildCreateJob checks against the C++ constant, so the two
// limits must stay equal.
static_assert(KV_JOB_TEMPLATE_MAX == kv::PrinterJobSettings::maxTemplateSize);

namespace {

constexpr int ippFailure = 0x0400;
constexpr std::size_t maxPrinterName = 255;
constexpr std::size_t statusTextMax = 4096;  // 4095 bytes and the terminator
// The limit applies to KVSendPrintDocument alone; a document streamed block by block has no total
// limit here.
constexpr std::int32_t maxDocument = 20 * 1024 * 1024;
// Must not exceed KV_PRINT_BLOCK_MAX, or KVWritePrintBlock would refuse the pieces of
// KVSendPrintDocument.
constexpr std::int32_t sendPiece = 65536;

// Takes statuses from answers as well as the library's last error, so both are judged by the same
// threshold.
bool failed(int status) {
  return status >= ippFailure;
}

bool present(const char* text) {
  return text != nullptr && *text != '\0';
}

// Absent text becomes an empty heap string, so callers can free every result alike. A null result
// therefore means that memory ran out.
char* copyText(const char* text) {
  return strdup(text ? text : "");
}

// ---- IPP messages in memory ------------------------------------------------

struct MemoryReader {
  const std::uint8_t* data;
  std::size_t length;
  std::size_t position;
};

// Delivers all the requested bytes or none. With length 10 and position 8, a request for 4 finds 2
// left, returns -1 and leaves position at 8. Position never passes length, so the unsigned
// subtraction cannot wrap.
ssize_t readFromMemory(void* context, ipp_uchar_t* buffer, size_t bytes) {
  auto* reader = static_cast<MemoryReader*>(context);
  if (reader->length - reader->position < bytes) return -1;
  std::memcpy(buffer, reader->data + reader->position, bytes);
  reader->position += bytes;
  return static_cast<ssize_t>(bytes);
}

struct MemoryWriter {
  std::uint8_t* data;
  std::size_t capacity;
  std::size_t position;
};

// The counterpart of readFromMemory: a write that does not fit whole is refused, so a message
// longer than the computed size ends in an error instead of running past the buffer.
ssize_t writeToMemory(void* context, ipp_uchar_t* buffer, size_t bytes) {
  auto* writer = static_cast<MemoryWriter*>(context);
  if (writer->capacity - writer->position < bytes) return -1;
  std::memcpy(writer->data + writer->position, buffer, bytes);
  writer->position += bytes;
  return static_cast<ssize_t>(bytes);
}

// The whole message in a buffer of exactly the size the library computes.
std::uint8_t* encodeMessage(ipp_t* message, std::int32_t* length) {
  // The result travels as int32_t, hence the upper bound. On failure length is left untouched,
  // which is why the exported callers set it to 0 first.
  std::size_t size = ippLength(message);
  if (size == 0 || size > INT32_MAX) return nullptr;
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(size));
  if (!buffer) return nullptr;
  MemoryWriter writer{buffer, size, 0};
  // A message that was received from the scheduler has already reached the data state. Without the
  // reset the library would take it as finished and write nothing.
  ippSetState(message, IPP_STATE_IDLE);
  ipp_state_t state;
  // One call may handle only part of the message, so it is repeated until the library reports the
  // data state, which follows the last attribute, or an error.
  do {
    state = ippWriteIO(&writer, writeToMemory, 1, nullptr, message);
  } while (state != IPP_STATE_DATA && state != IPP_STATE_ERROR);
  if (state != IPP_STATE_DATA || writer.position == 0) {
    std::free(buffer);
    return nullptr;
  }
  *length = static_cast<std::int32_t>(writer.position);
  return buffer;
}

// A binary IPP message that fills data exactly, or nullptr.
ipp_t* decodeWhole(const std::uint8_t* data, std::size_t length) {
  MemoryReader reader{data, length, 0};
  ipp_t* message = ippNew();
  if (!message) return nullptr;
  ipp_state_t state;
  do {
    state = ippReadIO(&reader, readFromMemory, 1, nullptr, message);
  } while (state != IPP_STATE_DATA && state != IPP_STATE_ERROR);
  // The position check refuses trailing bytes: a message that ends at byte 100 of a 120-byte
  // buffer is rejected. Truncated input already fails in the reader.
  if (state != IPP_STATE_DATA || reader.position != length) {
    ippDelete(message);
    return nullptr;
  }
  return message;
}

// ---- Create-Job ------------------------------------------------------------

bool admittedName(const char* name) {
  for (auto admitted : kv::PrinterJobSettings::names) {
    if (admitted == name) return true;
  }
  return false;
}

// Searches again from the start after each deletion, so duplicates go too. IPP_TAG_ZERO matches
// any value type, so an attribute is removed whatever its syntax.
void deleteAll(ipp_t* request, const char* name) {
  while (ipp_attribute_t* attr = ippFindAttribute(request, name, IPP_TAG_ZERO)) {
    ippDeleteAttribute(request, attr);
  }
}

// Copies the template's attributes into request; false refuses the job.
bool applyTemplate(ipp_t* request, const std::uint8_t* settings, std::size_t length) {
  ipp_t* jobTemplate = decodeWhole(settings, length);
  if (!jobTemplate) return false;
  bool ok = true;
  // Both attributes describe the paper. The replacement below works by name, so a basic media
  // value would otherwise stay beside the template's media-col and could contradict it.
  if (ippFindAttribute(jobTemplate, "media-col", IPP_TAG_BEGIN_COLLECTION)) {
    deleteAll(request, "media");
  }
  for (ipp_attribute_t* attr = ippFirstAttribute(jobTemplate); attr && ok;
       attr = ippNextAttribute(jobTemplate)) {
    const char* name = ippGetName(attr);
    // One unsuitable attribute refuses the whole template rather than being skipped. Separators
    // between groups have no name and are refused here as well.
    if (!name || ippGetGroupTag(attr) != IPP_TAG_JOB || !admittedName(name)) {
      ok = false;
      break;
    }
    // Applies the same range of 1 to 100 as the basic argument, so a template cannot get round
    // that limit. Several values or another value type are refused too.
    if (std::strcmp(name, "copies") == 0) {
      int copies = ippGetInteger(attr, 0);
      if (ippGetValueTag(attr) != IPP_TAG_INTEGER || ippGetCount(attr) != 1 || copies < 1 ||
          copies > 100) {
        ok = false;
        break;
      }
    }
    // Removing before copying lets the template win: a basic copies of 1 and a template copies of
    // 3 leave only 3. If the template repeats a name, its last occurrence remains. Only request
    // changes, so the walk through jobTemplate is undisturbed.
    deleteAll(request, name);
    // The 0 asks for a full copy instead of shared values, so request stays valid after
    // jobTemplate is deleted.
    if (!ippCopyAttribute(request, attr, 0)) ok = false;
  }
  ippDelete(jobTemplate);
  return ok;
}

// Adds the basic options first and the template last, because applyTemplate replaces what is
// already there. Returns a request owned by the caller, or null with nothing left allocated. Null
// settings are accepted only with length 0.
ipp_t* buildCreateJob(const char* printer, const char* title, std::int32_t copies,
                      const char* sides, const char* media, const char* colorMode,
                      const std::uint8_t* settings, std::int32_t settingsLength) {
  if (!printer || !title || settingsLength < 0 ||
      static_cast<std::size_t>(settingsLength) > kv::PrinterJobSettings::maxTemplateSize ||
      copies < 1 || copies > 100 || std::strlen(printer) > maxPrinterName ||
      (!settings && settingsLength != 0)) {
    return nullptr;
  }
  ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
  if (!request) return nullptr;
  char uri[1024];
  // Percent-encodes the name, so a space becomes %20. Even if all 255 bytes of the longest name
  // tripled to 765, the URI would fit the buffer.
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                   "/printers/%s", printer);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title);
  ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", copies);
  if (present(sides)) ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr, sides);
  if (present(media)) ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, media);
  if (present(colorMode)) {
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr, colorMode);
  }
  if (settingsLength > 0 &&
      !applyTemplate(request, settings, static_cast<std::size_t>(settingsLength))) {
    ippDelete(request);
    return nullptr;
  }
  return request;
}

// ---- Open documents --------------------------------------------------------

// The document this thread is streaming, on a connection of its own so that a
// document never shares the thread's default connection with other requests
// and two threads never share one connection.
struct OpenDocument {
  http_t* http = nullptr;
  std::int32_t jobId = 0;

  // Closes the connection without finishing the document. Clearing the fields makes repeated calls
  // harmless, including the one from the destructor when the thread ends.
  void abandon() {
    if (http) httpClose(http);
    http = nullptr;
    jobId = 0;
  }
  ~OpenDocument() { abandon(); }
};

thread_local OpenDocument openDocument;

// Opens a blocking connection to the server, port and encryption configured for CUPS, waiting at
// most 30000 milliseconds. The caller must close it; null means that it failed.
http_t* connectToScheduler() {
  return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000,
                      nullptr);
}

// ---- Texts of answers ------------------------------------------------------

char* attributeText(ipp_t* response, const char* name) {
  char text[statusTextMax] = "";
  if (response) {
    if (ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_ZERO)) {
      ippAttributeString(attr, text, sizeof text);
    }
  }
  return copyText(text);
}

}  // namespace

extern "C" {

KVPrinterRecord* KVCopyPrinters(int32_t* count, int32_t* failedFlag) {
  *count = 0;
  cups_dest_t* dests = nullptr;
  int numDests = cupsGetDests(&dests);
  if (numDests <= 0 || !dests) {
    // A scheduler without queues answers not-found; that is an empty list,
    // not an unreachable print system.
    ipp_status_t last = cupsLastError();
    *failedFlag = failed(last) && last != IPP_STATUS_ERROR_NOT_FOUND ? 1 : 0;
    cupsFreeDests(numDests, dests);
    return nullptr;
  }
  // Sized for every destination, though instances are skipped below. The zeroed memory matters to
  // the failure path, which may free a record whose texts are only partly set.
  auto* records = static_cast<KVPrinterRecord*>(
      std::calloc(static_cast<std::size_t>(numDests), sizeof(KVPrinterRecord)));
  if (!records) {
    *failedFlag = 1;
    cupsFreeDests(numDests, dests);
    return nullptr;
  }
  *failedFlag = 0;
  std::int32_t filled = 0;
  for (int i = 0; i < numDests; ++i) {
    const cups_dest_t& dest = dests[i];
    // An instance is a saved set of options for a queue that is also listed by itself, so keeping
    // it would list the queue twice.
    if (dest.instance) continue;
    auto option = [&](const char* name) {
      return cupsGetOption(name, dest.num_options, dest.options);
    };
    KVPrinterRecord& record = records[filled];
    record.name = copyText(dest.name);
    record.info = copyText(option("printer-info"));
    record.location = copyText(option("printer-location"));
    record.makeAndModel = copyText(option("printer-make-and-model"));
    record.stateReasons = copyText(option("printer-state-reasons"));
    record.state = 0;
    if (const char* state = option("printer-state"); present(state)) {
      char* end = nullptr;
      // strtol sets errno on overflow but never clears it, so an older error would otherwise
      // reject a good value. Text such as "3x" fails the end check and leaves the state at 0.
      errno = 0;
      long value = std::strtol(state, &end, 10);
      if (errno == 0 && *end == '\0' && value >= INT32_MIN && value <= INT32_MAX) {
        record.state = static_cast<std::int32_t>(value);
      }
    }
    const char* accepting = option("printer-is-accepting-jobs");
    record.accepting = accepting && std::strcmp(accepting, "true") == 0    ? 1
                       : accepting && std::strcmp(accepting, "false") == 0 ? 0
                                                                           : -1;
    record.isDefault = dest.is_default ? 1 : 0;
    if (!record.name || !record.info || !record.location || !record.makeAndModel ||
        !record.stateReasons) {
      // Includes the record being filled, which is not counted yet: a failure with filled at 2
      // frees three records. Texts that could not be copied are null, which free accepts.
      KVFreePrinters(records, filled + 1);
      cupsFreeDests(numDests, dests);
      *failedFlag = 1;
      return nullptr;
    }
    ++filled;
  }
  // This libcups flags only a default the user chose (environment, lpoptions,
  // possibly an instance); without one, the user's default is the scheduler's.
  bool anyDefault = false;
  // Looks at the instances too, so a default that is an instance blocks the fallback even though
  // no returned record is marked. It must run before the destinations are freed.
  for (int i = 0; i < numDests; ++i) anyDefault = anyDefault || dests[i].is_default;
  cupsFreeDests(numDests, dests);
  if (!anyDefault) {
    // The returned name belongs to the library and must not be freed.
    if (const char* fallback = cupsGetDefault2(CUPS_HTTP_DEFAULT)) {
      for (std::int32_t i = 0; i < filled; ++i) {
        if (std::strcmp(records[i].name, fallback) == 0) records[i].isDefault = 1;
      }
    }
  }
  *count = filled;
  return records;
}

void KVFreePrinters(KVPrinterRecord* printers, int32_t count) {
  if (!printers) return;
  for (int32_t i = 0; i < count; ++i) {
    std::free(printers[i].name);
    std::free(printers[i].info);
    std::free(printers[i].location);
    std::free(printers[i].makeAndModel);
    std::free(printers[i].stateReasons);
  }
  std::free(printers);
}

// Only creates the job; its document follows through KVBeginPrintDocument or KVSendPrintDocument.
// A result of -1 also covers an answer that never arrived, so it does not prove that the scheduler
// has no such job. KVFindPrintJob can look for it by title.
int32_t KVCreatePrintJobWithSettings(const char* printer, const char* title, int32_t copies,
                                     const char* sides, const char* media, const char* colorMode,
                                     const uint8_t* settings, int32_t settingsLength) {
  ipp_t* request =
      buildCreateJob(printer, title, copies, sides, media, colorMode, settings, settingsLength);
  if (!request) return -1;
  char resource[1024];
  std::snprintf(resource, sizeof resource, "/printers/%s", printer);
  // cupsDoRequest deletes the request itself, so only the response is freed here.
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, resource);
  std::int32_t jobId = -1;
  if (response && !failed(ippGetStatusCode(response))) {
    if (ipp_attribute_t* attr = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) {
      jobId = ippGetInteger(attr, 0);
    }
  }
  ippDelete(response);
  return jobId;
}

int32_t KVCreatePrintJob(const char* printer, const char* title, int32_t copies, const char* sides,
                         const char* media, const char* colorMode) {
  return KVCreatePrintJobWithSettings(printer, title, copies, sides, media, colorMode, nullptr, 0);
}

uint8_t* KVCopyPreparedPrintJob(const char* printer, const char* title, int32_t copies,
                                const char* sides, const char* media, const char* colorMode,
                                const uint8_t* settings, int32_t settingsLength, int32_t* length) {
  *length = 0;
  ipp_t* request =
      buildCreateJob(printer, title, copies, sides, media, colorMode, settings, settingsLength);
  if (!request) return nullptr;
  std::uint8_t* bytes = encodeMessage(request, length);
  // Nothing was sent, so unlike in the sending functions the request must be deleted here.
  ippDelete(request);
  return bytes;
}

int32_t KVBeginPrintDocument(const char* printer, int32_t jobId, const char* format) {
  // Runs before the argument checks, so a failed begin never leaves an earlier document open for
  // later writes.
  openDocument.abandon();
  if (!printer || !format) return -1;
  http_t* http = connectToScheduler();
  if (!http) return -1;
  // The final 1 marks this as the job's last document, so the scheduler need not wait for more.
  // Only the continue status means that data may follow.
  if (cupsStartDocument(http, printer, jobId, "Kestrovane", format, 1) != HTTP_STATUS_CONTINUE) {
    httpClose(http);
    return -1;
  }
  // Stored only after a successful start, so a non-null connection means that this thread has a
  // document under way.
  openDocument.http = http;
  openDocument.jobId = jobId;
  return 0;
}

// A failed write leaves the document open. The caller drops it by cancelling the job, beginning
// again or ending the thread.
int32_t KVWritePrintBlock(const uint8_t* bytes, int32_t length) {
  if (!bytes || length < 0 || length > KV_PRINT_BLOCK_MAX || !openDocument.http) return -1;
  // An empty write would end the chunked body and with it the document.
  if (length == 0) return 0;
  auto status = cupsWriteRequestData(openDocument.http, reinterpret_cast<const char*>(bytes),
                                     static_cast<std::size_t>(length));
  return status == HTTP_STATUS_CONTINUE ? 0 : -1;
}

int32_t KVEndPrintDocument(const char* printer) {
  if (!printer || !openDocument.http) return -1;
  // Finishing ends the request body and reads the scheduler's verdict, so it needs the connection
  // still open. The connection is then closed whatever the verdict.
  ipp_status_t status = cupsFinishDocument(openDocument.http, printer);
  openDocument.abandon();
  return failed(status) ? -1 : 0;
}

int32_t KVSendPrintDocument(const char* printer, int32_t jobId, const uint8_t* bytes,
                            int32_t length, const char* format) {
  if (!bytes || length < 1 || length > maxDocument) return -1;
  if (KVBeginPrintDocument(printer, jobId, format) != 0) return -1;
  // A document of 150000 bytes goes out as 65536, 65536 and 18928. The size limit keeps offset far
  // from overflowing.
  for (int32_t offset = 0; offset < length; offset += sendPiece) {
    int32_t piece = length - offset < sendPiece ? length - offset : sendPiece;
    if (KVWritePrintBlock(bytes + offset, piece) != 0) {
      // Closes the half-sent document, so that no later write on this thread can add to it.
      openDocument.abandon();
      return -1;
    }
  }
  return KVEndPrintDocument(printer);
}

// Makes two requests, one for the job and one for its printer. Only the first sets ippStatus; a
// failure of the second shows merely as an empty printerStateReasons.
KVJobStatus KVCopyJobStatus(const char* printer, int32_t jobId) {
  KVJobStatus status{};
  char resource[256];
  char uri[1024];
  std::snprintf(resource, sizeof resource, "/jobs/%d", jobId);
  std::snprintf(uri, sizeof uri, "ipp://localhost/jobs/%d", jobId);
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, resource);
  // Read before the second request, which would replace the library's last error.
  status.ippStatus = response ? ippGetStatusCode(response) : cupsLastError();
  if (response) {
    if (ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
      status.jobState = ippGetInteger(state, 0);
    }
  }
  status.jobStateReasons = attributeText(response, "job-state-reasons");
  status.jobStateMessage = attributeText(response, "job-state-message");
  ippDelete(response);

  const char* name = printer ? printer : "";
  std::snprintf(resource, sizeof resource, "/printers/%s", name);
  std::snprintf(uri, sizeof uri, "ipp://localhost/printers/%s", name);
  request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "printer-state-reasons");
  response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, resource);
  status.printerStateReasons = attributeText(response, "printer-state-reasons");
  ippDelete(response);
  return status;
}

void KVFreeJobStatus(KVJobStatus* status) {
  if (!status) return;
  std::free(status->jobStateReasons);
  std::free(status->jobStateMessage);
  std::free(status->printerStateReasons);
  // Clearing the pointers makes a second call on the same record harmless. The record itself is
  // the caller's and is not freed.
  status->jobStateReasons = status->jobStateMessage = status->printerStateReasons = nullptr;
}

int32_t KVFindPrintJob(const char* printer, const char* title) {
  if (!printer || !title) return 0;
  cups_job_t* jobs = nullptr;
  int numJobs = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer, 0, CUPS_WHICHJOBS_ALL);
  std::int32_t found = 0;
  for (int i = 0; i < numJobs; ++i) {
    if (!jobs[i].title || std::strcmp(jobs[i].title, title) != 0) continue;
    // Job ids are positive, so 0 can stand for no match yet. If jobs 7 and 9 share the title,
    // found becomes 7 and then -1, since neither can be preferred.
    if (found != 0) {
      found = -1;
      break;
    }
    found = jobs[i].id;
  }
  cupsFreeJobs(numJobs, jobs);
  return found;
}

int32_t KVCancelPrintJob(const char* printer, int32_t jobId) {
  if (!printer) return -1;
  // Closes the stream first, so this thread does not go on feeding a job that is being cancelled.
  // Documents open on other threads are out of reach here.
  if (openDocument.http && openDocument.jobId == jobId) openDocument.abandon();
  return failed(cupsCancelJob2(CUPS_HTTP_DEFAULT, printer, jobId, 0)) ? -1 : 0;
}

uint8_t* KVCopyPrinterCapabilities(const char* printer, int32_t* length) {
  *length = 0;
  if (!printer) return nullptr;
  char resource[1024];
  char uri[1024];
  std::snprintf(resource, sizeof resource, "/printers/%s", printer);
  std::snprintf(uri, sizeof uri, "ipp://localhost/printers/%s", printer);
  // The media-col-database attribute is not part of what "all" returns, so it has to be named. The
  // count passed to ippAddStrings must match this array.
  static const char* const requested[] = {"all", "media-col-database"};
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                requested);
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, resource);
  std::uint8_t* bytes = nullptr;
  if (response && !failed(ippGetStatusCode(response))) bytes = encodeMessage(response, length);
  ippDelete(response);
  return bytes;
}

char* KVCopyQueueURI(const char* queue) {
  // The library takes a null name as a request for the default destination, which would return
  // another queue's URI.
  if (!queue) return nullptr;
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue, nullptr);
  if (!dest) return nullptr;
  // Copied before the destination is freed, because the option text belongs to it.
  char* uri = copyText(cupsGetOption("device-uri", dest->num_options, dest->options));
  cupsFreeDests(1, dest);
  return uri;
}

char* KVCreateProbeQueue(const char* queue, const char* deviceURI) {
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_CREATE_LOCAL_PRINTER);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, queue ? queue : "");
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr,
               deviceURI ? deviceURI : "");
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  // Without a response the library's last error supplies the status, so the caller gets a status
  // name in either case.
  ipp_status_t status = response ? ippGetStatusCode(response) : cupsLastError();
  ippDelete(response);
  // The library owns the status text, so the caller gets a copy that KVFreeString can release.
  return copyText(ippErrorString(status));
}

// Matches the malloc and strdup used for the returned buffers and texts. Printer arrays and job
// statuses hold further allocations and need their own functions.
void KVFreeBytes(void* pointer) {
  std::free(pointer);
}

void KVFreeString(void* pointer) {
  KVFreeBytes(pointer);
}

}  // extern "C"
