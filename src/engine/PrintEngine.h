// The print engine: the one object that owns every connection and every print
// job of the process, the printer capabilities per room and the per-room status
// tables. A service on its own serial executor: every public operation returns
// an awaitable that runs on the engine's strand, and every wait inside one (the
// relay, the direct transport, CUPS, worker tasks) lets other engine operations
// run, so jobs are looked up again by id after each wait.
//
//   auto engine = PrintEngine::create(StationStorage::root(), connections, true);
//   co_await engine->tick();                          // every 2 s
//   EngineOverview overview = co_await engine->overview();
//
// The engine owns its DirectTransport, which calls back through the four
// receiving services (ReceivingServices) while holding the engine weakly.
//
// Sources by concern: PrintEngine.cpp (creation from the storage root, the
// overview, the connection-list writer), JobStore.cpp (saving, the phase step,
// the job orders), EngineTick.cpp (tick, probe tick, purge, failure texts),
// ConnectionManagement.cpp, PeerIntake.cpp, PeerPass.cpp, HostPass.cpp,
// HostReceiving.cpp (receiving services and status reports), HostPrinting.cpp,
// CapabilityPublishing.cpp, ConnectionTest.cpp, SharesAndJoining.cpp; texts in
// EngineText.h, test hooks in EngineHooks.h.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/Bytes.h"
#include "base/Clock.h"
#include "base/DurableWrite.h"
#include "base/Runtime.h"
#include "engine/EngineHooks.h"
#include "printing/LocalPrinter.h"
#include "printing/LoopbackPortHold.h"
#include "records/FilePayload.h"
#include "records/JobPhase.h"
#include "records/PrintOptions.h"
#include "records/PrinterCapability.h"
#include "records/ReceivingServices.h"
#include "records/RelayEndpoints.h"
#include "records/TransferModels.h"
#include "transport/DirectTransport.h"

namespace kv {

class SettingsStore;

// The engine's snapshot for the application model.
struct EngineOverview {
  std::vector<PrinterConnection> connections;             // list order, revoked ones included
  std::vector<StoredPrintJob> jobs;                       // newest first by createdAt
  std::map<std::string, PrinterCapability> capabilities;  // by room
  std::map<std::string, double> lastSeen;                 // by room
  std::map<std::string, std::string> errors;              // by room

  friend bool operator==(const EngineOverview&, const EngineOverview&) = default;
};

// Report fields the phase step replaces besides the phase; absent ones stay.
struct ReportFields {
  std::optional<std::string> message;
  std::optional<std::int64_t> nativeJobID;
  std::optional<std::string> reasons;
  std::optional<std::string> printerReasons;
  std::optional<std::string> transport;
};

// Configuration; the durations are here so tests can shorten them.
struct PrintEngineOptions {
  Clock clock;
  // The per-user settings ("historyRetentionDays"); null: SettingsStore::standard().
  SettingsStore* settings = nullptr;
  // The engine's own direct transport. The default names a public STUN server;
  // tests give none.
  DirectTransportOptions direct;
  // Used for every job file and capability snapshot file (tests inject failures).
  DurableWriteOptions fileWrites;
  // Least time between two attempts to delete a removed share's room (seconds).
  double revocationSpacing = 30;
  // How long a peer job may wait for its document (Create-Job without its
  // Send-Document) before the tick ends it (seconds). Well above the longest
  // a Send-Document can take to arrive once begun (the loopback listener ends
  // a request after 900 s) and above CUPS' own retry waits (30 s between
  // attempts), so only a document that is not coming any more is given up.
  double documentWait = 3600;
  // Connection test: the peer's deadline after its upload (seconds), its pause
  // between polls, the freshness window of requests and answers on both sides
  // (seconds, strictly less), the longest nonce the host answers.
  double testDeadline = 45;
  std::chrono::milliseconds testPollInterval{2000};
  double testFreshness = 120;
  std::size_t testNonceLimit = 200;
  // Test hooks (EngineHooks.h); none in the program.
  std::shared_ptr<EngineHooks> hooks;
};

class PrintEngine : public ReceivingServices, public std::enable_shared_from_this<PrintEngine> {
 public:
  using Options = PrintEngineOptions;

  // Creation: makes the folder "jobs" below root (0700), loads every job file
  // ("<id>.json"; finished and handed-off jobs lose their sealed manifest and
  // blocks and are rewritten; a peer job still waiting for its document ends
  // failed, since no Send-Document follows a restart) and the capability
  // snapshot of each connection that opens with its key. Blocking. Throws the
  // file system's or the JSON reader's error, or TransferError "Ungültiger
  // lokaler Auftragsspeicher." for a job file whose id or room is not a UUID.
  // With persistConnections every change of the connection list is written to
  // the vault ("stations") first.
  static std::shared_ptr<PrintEngine> create(std::filesystem::path root,
                                             std::vector<PrinterConnection> connections,
                                             bool persistConnections, Options options = {},
                                             Runtime& runtime = Runtime::shared());
  ~PrintEngine() override;
  PrintEngine(const PrintEngine&) = delete;
  PrintEngine& operator=(const PrintEngine&) = delete;

  // The storage root; fixed for the engine's life.
  const std::filesystem::path& root() const { return root_; }

  // --- State and job store ---

  // Connections in list order, jobs newest first, the three room maps.
  asio::awaitable<EngineOverview> overview();
  // The capability held for the room (peer: the host's as last fetched; host:
  // the one last published), or none.
  asio::awaitable<std::optional<PrinterCapability>> capability(std::string room);
  // The job with this id, or none.
  asio::awaitable<std::optional<StoredPrintJob>> storedJob(std::string id);
  // The phase step for callers outside the engine (the loopback IPP printer,
  // the diagnostic modes): see setPhase below.
  asio::awaitable<void> changePhase(std::string id, JobPhase phase, ReportFields fields = {});
  // True for submitted, pending, printing, paused, completed and unconfirmed.
  static bool handedOff(JobPhase phase);
  // Removes the job's sealed document blocks below the root on the strand, so
  // no engine operation interleaves (the diagnostic modes after a delivery);
  // the block store's failure is thrown.
  asio::awaitable<void> releasePayload(std::string id);

  // --- Tick ---

  // The periodic pass: revocation retries (each room at most every
  // revocationSpacing seconds, as tasks of their own), the history purge, the
  // end of peer jobs that waited longer than documentWait for their document,
  // DirectTransport::reconcile, then every active connection's direct tick and
  // peer or host pass (with printing). A tick that finds one running returns at
  // once. Never fails: a pass's failure becomes the room's error text.
  asio::awaitable<void> tick();
  // The diagnostic modes' pass: forced relay use set to forceProxy, reconcile,
  // then every active connection's direct tick (not for a host while the relay
  // is forced) and pass, the host's without printing. Never fails.
  asio::awaitable<void> probeTick(bool forceProxy);
  // The text a failure is shown with: a TransferError's message, a
  // RelayFailure's text, else the exception's own description.
  static std::string describe(std::exception_ptr failure);

  // --- Connection management ---

  // Stores the name checked with PrinterDisplayName::validate (trimmed) for the
  // connection that is not revoked; "Der Drucker ist nicht mehr verbunden."
  // when there is none. Makes no relay call.
  asio::awaitable<void> renameConnection(std::string id, std::string name);
  // Marks the connection revoked (a host share also pendingRevocation), writes
  // the list, reconciles the direct transport, ends the room's unfinished jobs
  // (cancelled or uncertain) and forgets its capability, last-seen time, error
  // and snapshot file. An id without an active connection does nothing.
  asio::awaitable<void> removeConnection(std::string id);
  // The host withdraws a share at once: deletes the room at the relay, then
  // marks the connection revoked. A peer connection is refused ("Widerruf
  // erfolgt auf dem freigebenden Computer."); an unknown id does nothing.
  asio::awaitable<void> revoke(std::string id);
  // Pauses (enabled false) or resumes the host's own active share: stores
  // readOnly, clears the admitted test job, writes the list and publishes the
  // capability at once. "Keine eigene Druckerfreigabe." without such a share.
  asio::awaitable<void> setPrintingEnabled(std::string id, bool enabled);

  // --- Connection test ---

  // The peer's test of the room's connection: a sealed request through the
  // relay, polled until the host's sealed answer for it arrives (every
  // testPollInterval, at most testDeadline seconds).
  asio::awaitable<ConnectionTestResponse> testConnection(std::string room);

  // --- Shares and joining ---

  // Opens a room for the local printer at the first relay that takes it, adds
  // the host connection, publishes its first capability and returns the
  // invitation code ("KV1." + Base64 of the invitation's JSON).
  asio::awaitable<std::string> createShare(std::vector<RelayEnrollment> relays,
                                           LocalPrinter printer, std::string name, bool readOnly);
  // Reads an invitation code, claims the room at its relay and adds the peer
  // connection with the lowest free loopback port of 18640 to 18740; with
  // none free it fails before the claim. The port is held from before the
  // claim until the connection's loopback printer takes it (takePortHold).
  asio::awaitable<void> join(std::string code);
  // The hold on the port of a peer connection that join added, for the
  // loopback printer that starts to serve the connection now; none when the
  // engine holds nothing for the port (a connection from the vault: its
  // printer takes the port itself).
  asio::awaitable<std::optional<LoopbackPortHold>> takePortHold(std::uint16_t port);

  // --- Peer job intake (the loopback IPP printer and the diagnostic modes) ---

  // The room's active peer connection (the first with that id, role peer, not
  // revoked); "Keine aktive Verbindung zum Zieldrucker." otherwise.
  asio::awaitable<PrinterConnection> peer(std::string room);
  // The room's job with that local number, or none.
  asio::awaitable<std::optional<StoredPrintJob>> job(std::string room, std::int64_t number);
  // The room's jobs by local number, ascending.
  asio::awaitable<std::vector<StoredPrintJob>> roomJobs(std::string room);
  // A new job of the room waiting for its document (awaitingDocument, revision
  // 1), with the given id or a new lower-case UUID and the next local number.
  asio::awaitable<StoredPrintJob> createPending(std::string room, std::string title,
                                                PrintOptions options,
                                                std::optional<std::string> jobID = std::nullopt);
  // Cuts the spooled document into sealed blocks, seals its manifest and moves
  // the job to queued; returns the job after the change. While one attachment
  // prepares, a second one for the same job is refused ("Auftrag erwartet
  // keine Dokumentdaten.").
  asio::awaitable<StoredPrintJob> attachFile(std::string room, std::int64_t number,
                                             std::filesystem::path file, std::string format);
  // Ends a job that nothing of has left this computer, or stores a sealed
  // cancellation for the peer pass to deliver.
  asio::awaitable<void> cancel(std::string room, std::int64_t number);
  // After a failed attachFile (the loopback IPP printer): a job still waiting
  // for its document moves to failed with the message through the phase step,
  // and its blocks are released unless it has moved on to queued or beyond
  // meanwhile. A job whose document another attachment is preparing is left
  // alone. Never fails.
  asio::awaitable<void> abandonDocument(std::string id, std::string message);
  // attachFile for a job just made by createPending; when it fails the job is
  // abandoned (above) and the failure thrown on.
  asio::awaitable<StoredPrintJob> attachFileOrAbandon(StoredPrintJob job,
                                                      std::filesystem::path file,
                                                      std::string format);

  // --- Host receiving (the direct transport and the host pass) ---

  asio::awaitable<FileManifest> receiveManifest(std::string ciphertext, std::string id,
                                                PrinterConnection connection) override;
  asio::awaitable<bool> hasReceived(std::string id, std::string room) override;
  asio::awaitable<void> receiveChunk(Bytes data, std::int64_t index, std::string job,
                                     std::string room) override;
  asio::awaitable<void> finishReceiving(std::string id, std::string room,
                                        std::string transport) override;

 private:
  friend class PrintEngineTestAccess;

  PrintEngine(std::filesystem::path root, std::vector<PrinterConnection> connections,
              bool persistConnections, Options options, Runtime& runtime);

  // --- Creation ---
  void loadJobs();
  void loadCapabilities();

  // --- Job store and phases (none of these suspends) ---

  // The one way a job is written: its file first (durableWrite), then the
  // table. "Ungültige Auftragskennung." for an id that is not a UUID.
  void save(const StoredPrintJob& job);
  // The phase step: when the report with the new phase and fields differs from
  // the current one, revision + 1, updatedAt now, statusCiphertext dropped, job
  // saved; for a finished or handed-off phase the blocks are then released and
  // a sealed manifest dropped with a second save. "Auftrag fehlt im lokalen
  // Speicher." for an unknown id.
  void setPhase(const std::string& id, JobPhase phase, const ReportFields& fields = {});
  // Removes the job's blocks; a failure is ignored.
  void releaseBlocksQuietly(const std::string& id) const;
  // The relay let the job's transfer expire: an unfinished job ends failed
  // ("Übertragung abgelaufen. ...") and its blocks go (a failure of that
  // release is thrown). A finished or missing job is left as it is.
  void endExpiredTransfer(const std::string& id);
  // A job this computer sends (the peer's side). Jobs of older files without a
  // direction count by their room's connection.
  bool outgoing(const StoredPrintJob& job) const;
  // The peer's jobs still waiting for their document that were created before
  // cutoff end failed with the message, except one whose document is being
  // prepared now. The first failure is thrown.
  void failWaitingForDocument(double cutoff, const std::string& message);
  // For a job that has just ended or been handed over: removes its blocks (a
  // failure is thrown) and then saves it without its sealed manifest when it
  // still holds one.
  void dropDocument(const std::string& id);
  FilePayloadStore payloadStore() const { return FilePayloadStore(root_, options_.clock); }
  std::filesystem::path jobFile(const std::string& id) const;
  std::filesystem::path snapshotFile(const std::string& room) const;

  enum class JobOrder {
    newestFirst,    // createdAt descending: the overview
    oldestFirst,    // createdAt ascending: uploads and host printing
    byLocalNumber,  // localNumber ascending (stable): a room's jobs for IPP
  };
  // Copies of the jobs that keep passes, in the order; loop over their ids and
  // look each up again after every wait.
  std::vector<StoredPrintJob> listJobs(
      JobOrder order, const std::function<bool(const StoredPrintJob&)>& keep = {}) const;
  // The highest local number of all jobs plus 1 (1 for none).
  std::int64_t nextLocalNumber() const;
  // A new job waiting for its document: the next local number, revision 1 in
  // awaitingDocument, created and updated now, payload version 2. Not saved.
  StoredPrintJob newJob(std::string id, std::string room, std::string title, PrintOptions options,
                        JobDirection direction) const;

  // --- Connection list ---

  // Writes the whole new list to the vault ("stations", only with
  // persistConnections) and only then makes it the engine's list. Throws the
  // vault's error with the list unchanged. Never suspends.
  void writeConnections(std::vector<PrinterConnection> list);
  // The first connection with the id (any role, revoked or not).
  const PrinterConnection* findConnection(const std::string& id) const;
  // The first connection with the id that is not revoked and has the role.
  const PrinterConnection* activeConnection(const std::string& id, StationRole role) const;
  std::set<std::string> activeIDs() const;
  // True when the list holds the connection and it is revoked now: a pass or
  // publication that waited ends quietly then, so it brings back nothing its
  // removal forgot (snapshot file, capability, last-seen time, job phases).
  bool revokedMeanwhile(const std::string& id) const;

  // --- Peer job intake ---
  // The room's active peer connection; "Keine aktive Verbindung zum
  // Zieldrucker." when there is none.
  const PrinterConnection& activePeer(const std::string& room) const;
  std::optional<StoredPrintJob> roomJob(const std::string& room, std::int64_t number) const;
  // The sender of new jobs: the setting "senderDisplayName" of the engine's
  // settings, else the user's and the computer's names.
  PrintSender currentSender() const;

  // --- Tick ---
  void startRevocationRetries();
  void purge();
  // Peer jobs that waited longer than documentWait for their document end
  // failed; a failure to save one leaves it for the next tick.
  void endOverdueDocuments();
  // One pass over the connections as the list stands now: the direct tick
  // (skipped for hosts when skipHostDirectTick) and each active connection's pass.
  asio::awaitable<void> passAll(bool printJobs, bool skipHostDirectTick);
  asio::awaitable<void> pass(PrinterConnection connection, bool printJobs);

  // --- Connection management ---
  // Deletes a removed share's room at its relay (DELETE "v2/rooms/<id>"); a
  // reply, 404 or 410 clears pendingRevocation. Never fails; one per room at a
  // time.
  asio::awaitable<void> retryRevocation(std::string id);

  // --- Peer pass: capability, uploads, cancellations, status reports ---
  asio::awaitable<void> peerTick(PrinterConnection connection);
  // Stage 2 for one job: announced, offered to the direct channel, else its
  // missing blocks and the commit through the relay; then marked delivered.
  // Throws the relay's failures (410: the relay let the transfer expire).
  asio::awaitable<void> deliver(PrinterConnection connection, std::string id);

  // --- Host pass: connection test, capability, cancellations, receiving,
  // printing (only with printJobs), reports, test-job admission ---
  asio::awaitable<void> hostTick(PrinterConnection connection, bool printJobs);

  // --- Host receiving and reports ---
  // The bodies of the receiving services, run on the strand without a wait
  // (the host pass calls them directly). The room's active host connection,
  // as the engine holds it, opens and checks everything.
  FileManifest acceptManifest(const std::string& ciphertext, const std::string& id,
                              const std::string& room);
  void acceptChunk(ByteView data, std::int64_t index, const std::string& id,
                   const std::string& room);
  // The whole-document check on a worker, then received (with the transport)
  // and the report published; nothing when the job has left awaitingDocument.
  asio::awaitable<void> completeReceiving(std::string id, std::string room, std::string transport);
  // Seals the job's report once per revision and puts it to the relay unless
  // the relay already holds that revision.
  asio::awaitable<void> publishReport(std::string id, PrinterConnection connection);

  // --- Host printing ---
  // Moves one received job through CUPS: creation, verification, hand-over of
  // the document and the CUPS job's status.
  asio::awaitable<void> processHostJob(std::string id, PrinterConnection connection,
                                       std::string queue);
  // Its steps. Each ends quietly when the job has left the phase the step
  // left it in during a wait for CUPS.
  asio::awaitable<bool> createNativeJob(std::string id, std::string queue);
  asio::awaitable<void> recoverCreation(std::string id, std::string queue);
  asio::awaitable<void> handOver(std::string id, PrinterConnection connection, std::string queue);
  asio::awaitable<void> followNativeJob(std::string id, std::string queue);
  asio::awaitable<void> cancelNativeJob(std::string queue, std::int64_t native);
  // The phase a CUPS job-state (3 to 9) stands for; none for any other value.
  static std::optional<JobPhase> nativePhase(std::int32_t state, std::string_view reasons);
  // The job after a wait; "Auftrag fehlt im lokalen Speicher." when it is gone.
  const StoredPrintJob& jobAfterWait(const std::string& id) const;

  // --- Shares and joining ---
  // The peers' loopback IPP ports, both ends included.
  static constexpr std::uint16_t firstLoopbackPort = 18640;
  static constexpr std::uint16_t lastLoopbackPort = 18740;
  // The lowest port of that range no connection in the list holds (revoked
  // ones included) and nobody listens on now, held from now on; none when
  // there is none.
  std::optional<LoopbackPortHold> holdFreeLoopbackPort() const;

  // --- Capability publishing ---
  // Reads the shared queue's attributes and state, seals the capability with
  // the next revision, stores snapshot file and table, puts it to the relay and
  // records the time as lastSeen.
  asio::awaitable<void> publishCapability(PrinterConnection connection);

  // --- Connection test ---
  // The host's answer to the room's pending connection test, kept per request
  // and sent again while the relay holds the request.
  asio::awaitable<void> answerConnectionTest(PrinterConnection connection, std::string queue);

  // --- State (touched only on the strand) ---
  const std::filesystem::path root_;
  Options options_;
  SettingsStore* settings_;
  std::shared_ptr<EngineHooks> hooks_;
  SerialExecutor executor_;
  Runtime& runtime_;  // its worker pool runs the blocking calls (CUPS, files, hashing)

  std::vector<PrinterConnection> connections_;
  std::map<std::string, StoredPrintJob> jobs_;
  std::map<std::string, PrinterCapability> capabilities_;
  std::map<std::string, double> lastSeen_;
  std::map<std::string, std::string> errors_;
  bool ticking_ = false;
  std::shared_ptr<DirectTransport> directTransport_;
  const bool persistConnections_;
  std::map<std::string, std::pair<std::string, std::string>> testReplies_;  // request id, answer
  std::set<std::string> revocationRetrying_;
  // Shares whose room the user's revocation is deleting now.
  std::set<std::string> revoking_;
  std::map<std::string, double> revocationAttempted_;  // seconds since 1970
  // Jobs whose document attachFile is preparing now: a second attachment of
  // the same job is refused meanwhile, and nothing else ends them for want of
  // a document.
  std::set<std::string> preparing_;
  // Ports of active peer connections that join added, held until their
  // loopback printer takes them; a port whose connection is revoked is let go.
  std::map<std::uint16_t, LoopbackPortHold> portHolds_;
};

}  // namespace kv
