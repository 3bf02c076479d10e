// The loopback IPP printer's requests and jobs: dispatch by operation, the
// engine calls behind each, the job attributes CUPS reads, and the failure
// replies.
#include "engine/PrintIPPService.h"

#include <charconv>
#include <cmath>

#include "base/Utf8.h"
#include "engine/EngineText.h"
#include "records/IPPError.h"
#include "records/PrinterJobSettings.h"
#include "records/TransferError.h"

namespace kv {

namespace {

// Bytes 2 and 3 hold the operation in a request and the status in a reply, high byte first: 0x04
// 0x01 gives 0x0401. The header must have at least four bytes, since nothing is checked here.
std::uint16_t operationOf(const Bytes& header) {
  return static_cast<std::uint16_t>(header[2] << 8 | header[3]);
}

// Operations that must not carry document data.
void requireNoDocument(const IncomingPrintRequest& incoming) {
  // The throw is caught in handle and becomes a failure reply, so callers need no result to test.
  if (incoming.documentBytes != 0) throw IPPError::malformed();
}

// Only single-document jobs: the request must say this is the last document.
bool lastDocument(const IPPMessage& request) {
  // The value must be a boolean of exactly one byte, 0x01. A request that leaves the attribute out
  // counts as not last.
  for (const auto& part : request.parts)
    if (!part.isDelimiter() && part.tag == ipptag::boolean &&
        toString(part.name) == "last-document" && part.value == Bytes{0x01})
      return true;
  return false;
}

// The whole text must be a number above zero. "12" and "+12" give 12, while "", "+", "0", "-3",
// "12a" and a number too large for 64 bits give nothing.
std::optional<std::int64_t> positiveNumber(std::string_view text) {
  // std::from_chars does not accept a leading plus sign, so one is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value <= 0)
    return std::nullopt;
  return value;
}

}  // namespace

const std::vector<std::string_view>& PrintIPPService::documentFormats() {
  // The views point at string literals and the vector is static, so the returned reference stays
  // valid for callers to keep.
  static const std::vector<std::string_view> formats = {
      "application/pdf", "image/pwg-raster", "image/urf", "image/jpeg", "application/octet-stream"};
  return formats;
}

// The methods call shared_from_this, which works only when a shared_ptr already owns the object,
// so instances are made here.
std::shared_ptr<PrintIPPService> PrintIPPService::create(PrinterConnection connection,
                                                         std::shared_ptr<PrintEngine> engine,
                                                         Options options, Runtime& runtime) {
  return std::shared_ptr<PrintIPPService>(
      new PrintIPPService(std::move(connection), std::move(engine), std::move(options), runtime));
}

PrintIPPService::PrintIPPService(PrinterConnection connection, std::shared_ptr<PrintEngine> engine,
                                 Options options, Runtime& runtime)
    : connection_(std::move(connection)),
      engine_(std::move(engine)),
      options_(std::move(options)),
      runtime_(runtime),
      executor_(runtime) {}

asio::awaitable<void> PrintIPPService::start() {
  return executor_.run([self = shared_from_this()]() -> asio::awaitable<void> {
    // A connection joined in this process: its port is held since the join.
    auto taking = self->engine_->takePortHold(self->connection_.localPort);
    auto held = co_await std::move(taking);
    // The handler receives self as a weak pointer, so the running listener does not keep the
    // service alive.
    auto listener = std::make_shared<LoopbackPrintListener>(
        self->connection_.localPort, handler(self), self->options_.listener, self->runtime_);
    auto starting = listener->start(std::move(held));
    co_await std::move(starting);
    // Stored only once start has succeeded. If starting throws, listener_ is left as it was and
    // listeningPort does not report a port that never opened.
    self->listener_ = std::move(listener);
  });
}

asio::awaitable<void> PrintIPPService::stop() {
  return executor_.run([self = shared_from_this()]() -> asio::awaitable<void> {
    // Taken out of the member before waiting, so during the shutdown listeningPort already gives
    // nothing and a second stop finds nothing to do.
    auto listener = std::move(self->listener_);
    self->listener_.reset();
    if (listener) co_await listener->stop();
  });
}

asio::awaitable<std::optional<std::uint16_t>> PrintIPPService::listeningPort() {
  return executor_.run(
      [self = shared_from_this()]() -> asio::awaitable<std::optional<std::uint16_t>> {
        // Empty before start has finished and after stop has begun.
        if (!self->listener_) co_return std::nullopt;
        co_return self->listener_->port();
      });
}

// The service owns the listener, which is given this handler. A strong pointer in it would close a
// cycle and neither would be freed.
LoopbackPrintListener::Handler PrintIPPService::handler(std::weak_ptr<PrintIPPService> service) {
  return [service](IncomingPrintRequest request) { return dispatch(service, std::move(request)); };
}

asio::awaitable<Bytes> PrintIPPService::dispatch(std::weak_ptr<PrintIPPService> service,
                                                 IncomingPrintRequest request) {
  // The locked pointer keeps the service alive until the reply is ready. If the service is already
  // gone, the request is still answered, with a rejection built from its raw bytes.
  if (auto strong = service.lock()) co_return co_await strong->handle(std::move(request));
  co_return IPPMessage::rejection(request.attributes, operationNotSupported);
}

// Parsing and serving share one try block, so a malformed message, a missing job number or an
// engine error all become an IPP reply instead of reaching the listener as an exception.
asio::awaitable<Bytes> PrintIPPService::handle(IncomingPrintRequest request) {
  return executor_.run([self = shared_from_this(), request]() -> asio::awaitable<Bytes> {
    Bytes reply;
    std::exception_ptr failure;
    try {
      auto message = IPPMessage::parse(request.attributes);
      reply = co_await self->serve(std::move(message), request);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) reply = self->failureReply(request.attributes, failure);
    // operationOf reads bytes 2 and 3, so the observer is skipped when either message is shorter
    // than four bytes. It receives the operation asked for and the status answered.
    if (self->options_.observer && request.attributes.size() >= 4 && reply.size() >= 4)
      self->options_.observer(operationOf(request.attributes), operationOf(reply));
    co_return reply;
  });
}

asio::awaitable<Bytes> PrintIPPService::serve(IPPMessage request, IncomingPrintRequest incoming) {
  const auto operation = operationOf(request.header);
  // These three operations create a job or feed one, so a read-only printer refuses them before
  // any job is stored. Cancelling and queries still work. With no capability yet, nothing is
  // refused at this point.
  if (operation == printJob || operation == createJob || operation == sendDocument) {
    auto capability = co_await engine_->capability(connection_.id);
    if (capability && capability->readOnly == true)
      co_return request.reply(forbidden, {}, EngineText::ippPrintingLocked);
  }
  switch (operation) {
    case printJob:
    case createJob:
      co_return co_await submit(std::move(request), std::move(incoming));
    case validateJob: {
      requireNoDocument(incoming);
      // The result is not used. Should working out the options throw, validation fails through
      // handle's failure reply.
      co_await options(request);
      auto declared = request.string("document-format");
      const auto& formats = documentFormats();
      // A request that names no format passes. The comparison is exact, so letter case matters.
      if (declared && std::find(formats.begin(), formats.end(), *declared) == formats.end())
        co_return request.reply(documentFormatNotSupported, {}, EngineText::ippUnsupportedFormat);
      co_return request.reply(successfulOk, {});
    }
    case sendDocument:
      co_return co_await attachDocument(std::move(request), std::move(incoming));
    case cancelJob: {
      requireNoDocument(incoming);
      // jobNumber throws when the request names no job, so the engine is then never asked to
      // cancel.
      co_await engine_->cancel(connection_.id, jobNumber(request));
      co_return request.reply(successfulOk, {});
    }
    case getJobAttributes: {
      requireNoDocument(incoming);
      auto job = co_await engine_->job(connection_.id, jobNumber(request));
      if (!job) co_return request.reply(notFound, {});
      co_return request.reply(successfulOk, jobAttributes(*job));
    }
    case getJobs:
      requireNoDocument(incoming);
      co_return co_await listJobs(std::move(request));
    case getPrinterAttributes:
      requireNoDocument(incoming);
      co_return co_await printerResponse(std::move(request));
    default:
      co_return request.reply(operationNotSupported, {}, EngineText::ippOperationNotSupported);
  }
}

// Print-Job (with its document) and Create-Job (without).
asio::awaitable<Bytes> PrintIPPService::submit(IPPMessage request, IncomingPrintRequest incoming) {
  const bool withDocument = operationOf(request.header) == printJob;
  // Checked before createPending, so a Print-Job without a document leaves no job record behind.
  if (withDocument && !incoming.document) co_return request.reply(badRequest, {});
  if (!withDocument) requireNoDocument(incoming);
  std::string title = request.string("job-name").value_or(EngineText::defaultJobTitle);
  std::string declared = format(request);
  PrintOptions printOptions = co_await options(request);
  // Both operations first store a job without a document. Create-Job answers with it at once, and
  // the job-id in that answer is what the client's later Send-Document refers to.
  StoredPrintJob job =
      co_await engine_->createPending(connection_.id, title, printOptions, std::nullopt);
  if (!withDocument) co_return request.reply(successfulOk, jobAttributes(job));

  // The engine's returned job replaces the pending one, so the reply describes the state after the
  // document was attached.
  job = co_await engine_->attachFileOrAbandon(job, *incoming.document, declared);
  co_return request.reply(successfulOk, jobAttributes(job));
}

// Second half of the Create-Job path. The checks come before the engine is touched, so a refused
// request leaves the waiting job as it was and the client can send again.
asio::awaitable<Bytes> PrintIPPService::attachDocument(IPPMessage request,
                                                       IncomingPrintRequest incoming) {
  if (!lastDocument(request))
    co_return request.reply(attributesNotSupported, {}, EngineText::ippSingleDocumentOnly);
  const std::int64_t number = jobNumber(request);
  if (!incoming.document) co_return request.reply(badRequest, {});

  StoredPrintJob job;
  // C++ does not allow co_await inside a catch block, so the exception is kept and the job is
  // abandoned after the block ends.
  std::exception_ptr failure;
  try {
    job = co_await engine_->attachFile(connection_.id, number, *incoming.document, format(request));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A job left waiting for its document would keep CUPS polling it for good.
    if (auto waiting = co_await engine_->job(connection_.id, number))
      co_await engine_->abandonDocument(waiting->id, PrintEngine::describe(failure));
    // Thrown again so that handle builds the reply; by then the job, if it was found, has been
    // abandoned with the same failure's description.
    std::rethrow_exception(failure);
  }
  co_return request.reply(successfulOk, jobAttributes(job));
}

asio::awaitable<Bytes> PrintIPPService::listJobs(IPPMessage request) {
  auto which = request.string("which-jobs");
  auto jobs = co_await engine_->roomJobs(connection_.id);
  std::vector<IPPMessage::Part> parts;
  for (const auto& job : jobs) {
    bool finished = job.report.phase.terminal();
    // No which-jobs, or "not-completed", keeps unfinished jobs; "completed" keeps those in a
    // terminal phase; any other value keeps them all.
    bool keep = !which || *which == "not-completed" ? !finished
                : *which == "completed"             ? finished
                                                    : true;
    if (!keep) continue;
    auto attributes = jobAttributes(job);
    // The attributes of each job begin with their own job delimiter, so jobs stay separate groups.
    // With no match the reply is still successful and has no job group.
    parts.insert(parts.end(), attributes.begin(), attributes.end());
  }
  co_return request.reply(successfulOk, parts);
}

// Called from serve, which already runs inside handle's executor_.run, so the executor must accept
// a run started from within another. The capability may be empty here and is passed on as it is.
asio::awaitable<PrintOptions> PrintIPPService::options(IPPMessage request) {
  return executor_.run([self = shared_from_this(), request]() -> asio::awaitable<PrintOptions> {
    auto capability = co_await self->engine_->capability(self->connection_.id);
    co_return PrinterJobSettings::options(request, capability);
  });
}

// Falls back in steps. A request that cannot be parsed gets a plain badRequest rejection from its
// raw bytes; a parsed one gets badRequest with a description of the failure; if building that
// throws too, a bare rejection is sent.
Bytes PrintIPPService::failureReply(const Bytes& attributes, std::exception_ptr failure) const {
  std::optional<IPPMessage> request;
  try {
    request = IPPMessage::parse(attributes);
  } catch (...) {
    return IPPMessage::rejection(attributes, badRequest);
  }
  try {
    auto text = PrintEngine::describe(failure);
    // The status is the same for every kind of failure, so only the text tells them apart. It is
    // cut by code points, which never splits a character.
    return request->reply(badRequest, {},
                          std::string(utf8::cutCodePoints(text, failureMessageLimit)));
  } catch (...) {
    return IPPMessage::rejection(attributes, operationNotSupported);
  }
}

std::string PrintIPPService::printerURI() const {
  return "ipp://127.0.0.1:" + std::to_string(connection_.localPort) + "/ipp/print";
}

// Shared by the replies on single jobs and by listJobs. The delimiter must stay first, because
// listJobs joins these lists end to end. The creation time loses its fraction: 1700000000.9 is
// sent as 1700000000.
std::vector<IPPMessage::Part> PrintIPPService::jobAttributes(const StoredPrintJob& job) const {
  const auto& report = job.report;
  std::string message(report.phase.label());
  // The reasons are added only when present, so the label never ends in a loose separator.
  if (!report.printerReasons.empty()) message += " · " + report.printerReasons;
  const auto number = job.localNumber;
  return {
      IPPMessage::Part::delimiter(ipptag::jobGroup),
      IPPMessage::integerAttr("job-id", number, ipptag::integer),
      IPPMessage::attr("job-uri", printerURI() + "/jobs/" + std::to_string(number), ipptag::uri),
      IPPMessage::attr("job-printer-uri", printerURI(), ipptag::uri),
      IPPMessage::attr("job-name", job.title, ipptag::nameWithoutLanguage),
      IPPMessage::integerAttr("job-state", jobState(report.phase), ipptag::enumeration),
      IPPMessage::attr("job-state-reasons", report.phase.terminal() ? "none" : "job-queued",
                       ipptag::keyword),
      IPPMessage::attr("job-state-message", remoteText(message), ipptag::textWithoutLanguage),
      IPPMessage::integerAttr("time-at-creation",
                              static_cast<std::int64_t>(std::trunc(job.createdAt)),
                              ipptag::integer),
      IPPMessage::integerAttr("job-media-sheets-completed", 0, ipptag::integer),
  };
}

// In IPP, states 7, 8 and 9 are final, and a client may stop polling once it sees one. A phase
// that ends a job therefore needs a case here, or the default reports it as pending.
std::int32_t PrintIPPService::jobState(JobPhase phase) {
  switch (phase) {
    case JobPhase::printing:
      return 5;  // processing
    case JobPhase::paused:
      return 6;  // processing-stopped
    case JobPhase::completed:
    // Reported as completed, while uncertain below is reported as aborted; either way the client
    // gets a final state.
    case JobPhase::unconfirmed:
      return 9;  // completed
    case JobPhase::cancelled:
      return 7;  // canceled
    case JobPhase::failed:
    case JobPhase::uncertain:
      // Aborted, not stopped: the job never moves again, and CUPS' backend
      // keeps polling a stopped job.
      return 8;
    default:
      return 3;  // pending: on its way or waiting in the host's queue
  }
}

// The fallback is itself in documentFormats, and it is IPP's general type for data whose format is
// not stated.
std::string PrintIPPService::format(const IPPMessage& request) {
  return request.string("document-format").value_or("application/octet-stream");
}

std::int64_t PrintIPPService::jobNumber(const IPPMessage& request) {
  // A usable job-id wins over job-uri. An id below 1 is ignored, not refused, and the URI is tried
  // next.
  if (auto id = request.integer("job-id"); id && *id >= 1) return *id;
  if (auto uri = request.string("job-uri")) {
    std::string_view rest = *uri;
    std::string_view last;
    // Finds the last non-empty piece between slashes, so a trailing slash does no harm:
    // "/ipp/print/jobs/12/" gives "12". This reads back the job-uri that jobAttributes builds.
    while (!rest.empty()) {
      auto slash = rest.find('/');
      auto piece = rest.substr(0, slash);
      if (!piece.empty()) last = piece;
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    // A URI ending in something else, such as "/ipp/print", yields no number and falls through to
    // the throw.
    if (auto number = positiveNumber(last)) return *number;
  }
  throw TransferError(EngineText::jobNumberMissing);
}

std::string PrintIPPService::remoteText(std::string_view text) {
  // Repaired first because the loop works on bytes: it takes the byte after 0xC2 to be a
  // continuation byte and so tests only its upper bound.
  std::string repaired = utf8::repair(text);
  std::string clean;
  clean.reserve(repaired.size());
  for (std::size_t i = 0; i < repaired.size(); ++i) {
    auto byte = static_cast<unsigned char>(repaired[i]);
    // Tabs, line breaks and other control characters become spaces, so "A", a tab and "B" give "A
    // B".
    if (byte < 0x20 || byte == 0x7F) {
      clean += ' ';
    } else if (byte == 0xC2 && i + 1 < repaired.size() &&
               static_cast<unsigned char>(repaired[i + 1]) <= 0x9F) {
      clean += ' ';  // U+0080 to U+009F
      // Skips the second byte of the pair, so 0xC2 0x85 becomes one space. 0xC2 0xA0, a no-break
      // space, lies outside the range and is kept.
      ++i;
    } else {
      clean += repaired[i];
    }
  }
  // Cut last, and by bytes, unlike the failure text, which is limited by code points.
  return std::string(utf8::cutBytes(clean, remoteTextLimit));
}

}  // namespace kv
