// The loopback IPP printer of one peer connection: the printer that the
// connection's CUPS queue sees. It serves the connection's loopback listener,
// turns Print-Job, Create-Job, Send-Document and Cancel-Job into engine calls
// on the connection's room, answers job queries from the engine's jobs and
// Get-Printer-Attributes from the host's published capability. It keeps no job
// state of its own; every reply is built from the engine at that moment.
//
//   auto service = PrintIPPService::create(connection, engine);
//   co_await service->start();   // listens on connection.localPort
//   ...
//   co_await service->stop();    // when the remote printer is removed or renamed
//
// A service on its own serial executor. The listener's handler holds the
// service weakly: a request that arrives after the service is gone gets the
// codec's fixed refusal with status 0x0501. Sources: PrintIPPService.cpp
// (requests and jobs), PrintIPPPrinterAttributes.cpp (the printer's attributes).
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "base/Runtime.h"
#include "engine/PrintEngine.h"
#include "printing/IncomingPrintSpool.h"
#include "printing/LoopbackPrintListener.h"
#include "records/IPPMessage.h"
#include "records/TransferModels.h"

namespace kv {

struct PrintIPPServiceOptions {
  LoopbackPrintListener::Options listener;
  // Sees every request's operation and its reply's status, after the reply is
  // built (tests and the test node); none in the program.
  std::function<void(std::uint16_t operation, std::uint16_t status)> observer;
};

class PrintIPPService : public std::enable_shared_from_this<PrintIPPService> {
 public:
  using Options = PrintIPPServiceOptions;

  // IPP operation codes the printer serves.
  enum Operation : std::uint16_t {
    printJob = 0x0002,
    validateJob = 0x0004,
    createJob = 0x0005,
    sendDocument = 0x0006,
    cancelJob = 0x0008,
    getJobAttributes = 0x0009,
    getJobs = 0x000A,
    getPrinterAttributes = 0x000B,
  };
  // IPP status codes it answers with.
  enum Status : std::uint16_t {
    successfulOk = 0x0000,
    badRequest = 0x0400,
    forbidden = 0x0401,
    notFound = 0x0406,
    documentFormatNotSupported = 0x040A,
    attributesNotSupported = 0x040B,
    operationNotSupported = 0x0501,
    serviceUnavailable = 0x0502,
  };

  // The five document formats, in the order the printer lists them.
  static const std::vector<std::string_view>& documentFormats();
  // The longest status message taken from a failure, in characters.
  static constexpr std::size_t failureMessageLimit = 300;
  // The longest text taken from remote data into an attribute, in bytes.
  static constexpr std::size_t remoteTextLimit = 1023;

  // A service for a copy of the peer connection; does not listen yet.
  static std::shared_ptr<PrintIPPService> create(PrinterConnection connection,
                                                 std::shared_ptr<PrintEngine> engine,
                                                 Options options = {},
                                                 Runtime& runtime = Runtime::shared());
  PrintIPPService(const PrintIPPService&) = delete;
  PrintIPPService& operator=(const PrintIPPService&) = delete;

  // The connection as it was when the service was made; never changes.
  const PrinterConnection& connection() const { return connection_; }

  // Makes a listener on the connection's localPort (on the sockets the engine
  // holds for the port since the join, when it does) and keeps it once it
  // listens; a failure to listen is thrown and keeps the listener as it was.
  asio::awaitable<void> start();
  // Stops the listener and lets it go; never fails.
  asio::awaitable<void> stop();
  // The port of the listener that start made, or none before start.
  asio::awaitable<std::optional<std::uint16_t>> listeningPort();
  // The listener's handler: the service's reply while it exists, the codec's
  // refusal with status 0x0501 once it is gone.
  static LoopbackPrintListener::Handler handler(std::weak_ptr<PrintIPPService> service);

  // The encoded IPP reply to one request; never fails.
  asio::awaitable<Bytes> handle(IncomingPrintRequest request);

  // The request's print options, checked against the room's capability.
  asio::awaitable<PrintOptions> options(IPPMessage request);
  // The reply to Get-Printer-Attributes: the host printer's own attributes
  // with its endpoint and job handling replaced by this printer's.
  asio::awaitable<Bytes> printerResponse(IPPMessage request);

  // The ten job attributes of a job (a job group first).
  std::vector<IPPMessage::Part> jobAttributes(const StoredPrintJob& job) const;
  // The request's "document-format", else "application/octet-stream".
  static std::string format(const IPPMessage& request);
  // The job's local number: "job-id" when at least 1, else the last piece of
  // "job-uri" when it is a positive number; TransferError "Auftragskennung
  // fehlt." otherwise.
  static std::int64_t jobNumber(const IPPMessage& request);
  // The IPP job-state of a phase.
  static std::int32_t jobState(JobPhase phase);
  // Text from the remote computer as an attribute may carry it: control
  // characters become spaces, cut to remoteTextLimit bytes on a code-point
  // boundary.
  static std::string remoteText(std::string_view text);

 private:
  PrintIPPService(PrinterConnection connection, std::shared_ptr<PrintEngine> engine,
                  Options options, Runtime& runtime);

  static asio::awaitable<Bytes> dispatch(std::weak_ptr<PrintIPPService> service,
                                         IncomingPrintRequest request);
  // The operation's reply; failures are thrown to handle's failure path.
  asio::awaitable<Bytes> serve(IPPMessage request, IncomingPrintRequest incoming);
  asio::awaitable<Bytes> submit(IPPMessage request, IncomingPrintRequest incoming);
  asio::awaitable<Bytes> attachDocument(IPPMessage request, IncomingPrintRequest incoming);
  asio::awaitable<Bytes> listJobs(IPPMessage request);
  // The reply to a failure: 0x0400 with the failure's text, or the codec's
  // refusal when the request does not parse.
  Bytes failureReply(const Bytes& attributes, std::exception_ptr failure) const;

  std::string printerURI() const;

  const PrinterConnection connection_;
  const std::shared_ptr<PrintEngine> engine_;
  const Options options_;
  Runtime& runtime_;
  SerialExecutor executor_;
  std::shared_ptr<LoopbackPrintListener> listener_;  // touched on the strand only
};

}  // namespace kv
