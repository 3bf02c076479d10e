/*
 * Turns text commands and command line switches into calls on a print engine, so that a test can
 * steer a node from outside. Switches fill the setup, arm hooks or write to the vault. A command
 * goes through runCommand, which finds its table entry by name and passes on the remaining words;
 * the entry checks them, blocks until the engine call has ended and answers a JSON object.
 * Exceptions become answers with ok false. The JSON functions at the end drop or mask keys, tokens
 * and sealed texts before connections and jobs are shown.
 */
#include "programs/EngineNodeCommands.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/Crypto.h"
#include "base/DurableWrite.h"
#include "base/Uuid.h"
#include "engine/PrintEngineTestAccess.h"
#include "printing/SystemPrinterInstaller.h"
#include "records/ConnectionVault.h"
#include "records/PrinterAttributes.h"
#include "records/RelayEndpoints.h"
#include "records/TransferCrypto.h"
#include "transport/DirectTransportTestAccess.h"
#include "transport/RelayCalls.h"

namespace kv::node {

namespace {

using namespace std::chrono_literals;

// Both bounds are inclusive and count the words after the command name. Because a wrong count
// throws, a command that calls this first may then index its words up to `least` without further
// checks.
void need(const Words& arguments, std::size_t least, std::size_t most, std::string_view usage) {
  if (arguments.size() < least || arguments.size() > most)
    throw std::invalid_argument("usage: " + std::string(usage));
}

// An unknown name throws instead of falling back to some phase, so a misspelt test script stops at
// once.
JobPhase phaseNamed(const std::string& name) {
  auto phase = jobPhaseFromString(name);
  if (!phase) throw std::invalid_argument("unknown phase " + name);
  return *phase;
}

EngineHold holdNamed(const std::string& name) {
  auto point = EngineHooks::fromName(name);
  if (!point) throw std::invalid_argument("unknown hold point " + name);
  return *point;
}

// Only the two exact words are taken. "True" or "1" throws, so a slip cannot quietly count as
// false.
bool flag(const std::string& value) {
  if (value == "true") return true;
  if (value == "false") return false;
  throw std::invalid_argument("true or false, not " + value);
}

// The words from `first` on, joined by single blanks (a name or a message).
std::string joined(const Words& words, std::size_t first) {
  std::string text;
  // The blank goes before each word but the first one taken: {"id", "Front", "Desk"} from 1 gives
  // "Front Desk". When `first` is at or past the end the result is empty.
  for (std::size_t i = first; i < words.size(); ++i) text += (i > first ? " " : "") + words[i];
  return text;
}

// Invitation codes carry the transfer key: they go to files of the node's own.
std::filesystem::path codeFolder() {
  // Only the path is put together here; the folder is not created.
  const char* home = std::getenv("HOME");
  if (!home) throw std::runtime_error("HOME is not set");
  return std::filesystem::path(home) / "invitations";
}

// The room of the node's first active peer connection.
std::string peerRoom(EngineNode& node) {
  // The overview is asked for again on each call, so connections joined or revoked since the last
  // command count. With several active peers, the first in the overview's order is taken.
  for (const auto& connection : runBlocking(node.engine->overview()).connections)
    if (connection.role == StationRole::peer && !connection.revoked) return connection.id;
  throw std::runtime_error("no peer connection");
}

// Adds the success mark to the members given, and to an empty object when there are none. Failures
// carry the same field as false, so a reader can tell the two apart by it alone.
Json ok(Json members = Json::object()) {
  members["ok"] = true;
  return members;
}

// --- Connection management and the connection test ---

// The vault of the node with writes that can be made to fail: every update and
// add answers the status while it is not 0. Put in front of the node's store
// on first use.
class WriteFaults : public SecretStore {
 public:
  explicit WriteFaults(std::shared_ptr<SecretStore> inner) : inner_(std::move(inner)) {}
  // Atomic because a command sets it while a write may be running on another thread.
  std::atomic<int> status{0};

  // Reads are passed on even while writes fail, so a test can still look at what the vault held
  // before the failed write.
  SecretLookup copy(std::string_view service, std::string_view account) override {
    return inner_->copy(service, account);
  }
  int update(std::string_view service, std::string_view account, ByteView data) override {
    // Loaded once, so the value tested is the value returned even if the status changes in
    // between. With a fault set the inner store is not called and its data stays as it was.
    int fault = status.load();
    return fault != 0 ? fault : inner_->update(service, account, data);
  }
  int add(std::string_view service, std::string_view account, ByteView data) override {
    int fault = status.load();
    return fault != 0 ? fault : inner_->add(service, account, data);
  }

 private:
  std::shared_ptr<SecretStore> inner_;
};

WriteFaults& vaultWrites() {
  // The static is set up once, even when first calls come at the same time. The present store is
  // taken before useStore replaces it; the other way round the wrapper would get itself as its
  // inner store. The static pointer also keeps the returned reference valid.
  static std::shared_ptr<WriteFaults> faults = [] {
    auto made = std::make_shared<WriteFaults>(ConnectionVault::store());
    ConnectionVault::useStore(made);
    return made;
  }();
  return *faults;
}

std::vector<PrinterConnection> connectionsIn(const std::string& file) {
  std::ifstream in(file);
  // A missing file throws instead of giving an empty list, which --seed-vault would then store as
  // the node's connections.
  if (!in) throw std::runtime_error("cannot read " + file);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<PrinterConnection> list;
  for (const auto& item : parseJson(text.str())) list.push_back(PrinterConnection::fromJson(item));
  return list;
}

// The first connection of the node's list with the id and the role.
PrinterConnection connectionOf(EngineNode& node, const std::string& id, StationRole role) {
  for (const auto& connection : PrintEngineTestAccess::connections(*node.engine))
    if (connection.id == id && connection.role == role) return connection;
  throw std::invalid_argument("no " + std::string(toString(role)) + " connection " + id);
}

// The engine's idea of now, in seconds, for times planted by commands. With an offset of 3600,
// something made 60 seconds ago gets the system time plus 3540.
double nodeNow(const EngineNode& node) {
  return Clock::systemNow() + node.clockOffset->load();
}

// Sealed texts are shown by their digest only: enough to tell two apart.
std::string digestOf(const std::string& sealed) {
  return hexDigest(asBytes(sealed));
}

// --- Switches ---

const std::vector<NodeSwitch> switchTable = {
    {"--connections", "FILE", "the connection list (JSON array), kept in memory only",
     [](NodeSetup& setup, EngineNode&, const std::string& value) {
       // Just the path is noted; the file is not opened at this point.
       setup.connectionsFile = value;
     }},
    {"--persist", "", "the connection list from and to the vault's \"stations\"",
     [](NodeSetup& setup, EngineNode&, const std::string&) { setup.persist = true; }},
    {"--root", "DIR", "the storage root (default: the station's own)",
     [](NodeSetup& setup, EngineNode&, const std::string& value) { setup.root = value; }},
    {"--crash-after", "PHASE", "kill the node right after a job file in PHASE is written",
     [](NodeSetup&, EngineNode& node, const std::string& value) {
       // Looked up before the hook is set, so a wrong name fails while the switch is applied and
       // not at some later job write.
       JobPhase phase = phaseNamed(value);
       node.hooks->jobWritten = [phase](const StoredPrintJob& job) {
         if (job.report.phase != phase) return;
         // SIGKILL cannot be caught and runs no exit handlers or destructors, much like a sudden
         // crash. It also drops buffered output, so answers printed earlier are flushed first.
         std::fflush(stdout);
         ::kill(::getpid(), SIGKILL);
       };
     }},
    {"--crash-at", "NAME[:SUBJECT]", "kill the node when an operation reaches the hold point",
     [](NodeSetup&, EngineNode& node, const std::string& value) {
       // The split is at the first colon, so the subject may contain more of them. Without a colon
       // the subject is empty, and substr(0, npos) keeps the whole value as the name.
       auto colon = value.find(':');
       std::string subject = colon == std::string::npos ? "" : value.substr(colon + 1);
       EngineHold point = holdNamed(value.substr(0, colon));
       // The operation waits at the point, so nothing after it happens.
       node.hooks->arm(point, subject);
       // A thread of its own watches the point, because the caller has to go on and start the
       // node. It captures the hooks and the point by value and not the node reference. Detached,
       // it ends with the process, or after a day without a hit.
       std::thread([hooks = node.hooks, point] {
         if (!hooks->waitHeld(point, std::chrono::hours(24))) return;
         std::fflush(stdout);
         ::kill(::getpid(), SIGKILL);
       }).detach();
     }},
    {"--hold", "NAME[:SUBJECT]", "arm a hold point from the start",
     [](NodeSetup&, EngineNode& node, const std::string& value) {
       // Same form as for --crash-at: "NAME:abc" gives the name NAME and the subject abc.
       auto colon = value.find(':');
       std::string subject = colon == std::string::npos ? "" : value.substr(colon + 1);
       node.hooks->arm(holdNamed(value.substr(0, colon)), subject);
     }},
    {"--relay-token", "TOKEN", "the enrolment token of both built-in relays, stored in the vault",
     [](NodeSetup&, EngineNode&, const std::string& value) {
       ConnectionVault::EnrollmentTokens tokens;
       // Each built-in relay gets the same token under its own id, and the map is written to the
       // vault as one item.
       for (auto id : RelayEndpoints::ids) tokens[std::string(id)] = value;
       ConnectionVault::write(tokens, ConnectionVault::relayEnrollmentAccount);
     }},
    {"--open-wait", "MILLISECONDS", "how long a direct send waits for an open channel",
     [](NodeSetup& setup, EngineNode&, const std::string& value) {
       // std::stoll throws on text that does not begin with a number but ignores what follows one,
       // so "250ms" reads as 250.
       setup.options.direct.openWait = std::chrono::milliseconds(std::stoll(value));
     }},
    {"--revocation-spacing", "SECONDS", "least time between two room deletion attempts",
     [](NodeSetup& setup, EngineNode&, const std::string& value) {
       // Read as a floating point number, so tests can ask for fractions such as 0.2 seconds.
       setup.options.revocationSpacing = std::stod(value);
     }},
    {"--seed-vault", "FILE",
     "as --persist; when the vault holds no \"stations\" yet, FILE's list is stored there first",
     [](NodeSetup& setup, EngineNode&, const std::string& value) {
       // Set whether or not the list is stored below, so a second start with this switch works
       // from the vault as well.
       setup.persist = true;
       using Connections = ConnectionVault::Connections;
       // The vault is asked first, so a node started again with the same switch keeps the
       // connections stored since and does not go back to FILE. In that case FILE is not even
       // opened.
       if (!ConnectionVault::read<Connections>(ConnectionVault::stationsAccount))
         ConnectionVault::write(connectionsIn(value), ConnectionVault::stationsAccount);
     }},
    {"--test-deadline", "SECONDS", "how long a connection test waits for the answer",
     [](NodeSetup& setup, EngineNode&, const std::string& value) {
       setup.options.testDeadline = std::stod(value);
     }},
    {"--test-poll", "MILLISECONDS", "the pause between two polls of a connection test",
     [](NodeSetup& setup, EngineNode&, const std::string& value) {
       setup.options.testPollInterval = std::chrono::milliseconds(std::stoll(value));
     }},
    {"--test-freshness", "SECONDS", "how far apart a test record's time and now may lie",
     [](NodeSetup& setup, EngineNode&, const std::string& value) {
       // put-test-request with an AGE beyond this value makes a request that lies outside the
       // window.
       setup.options.testFreshness = std::stod(value);
     }},
    {"--test-nonce-limit", "CHARACTERS", "the longest nonce the host answers",
     [](NodeSetup& setup, EngineNode&, const std::string& value) {
       setup.options.testNonceLimit = std::stoul(value);
     }},
};

// --- Commands ---

const std::vector<NodeCommand> commandTable = {
    {"tick", "", "one engine tick",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 0, 0, "tick");
       // The answer comes after the tick has ended, so the next command sees what the tick did.
       runBlocking(node.engine->tick());
       return ok();
     }},
    {"probe-tick", "true|false", "one probe tick with forced relay use or not",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 1, "probe-tick true|false");
       runBlocking(node.engine->probeTick(flag(arguments[0])));
       return ok();
     }},
    {"overview", "", "the engine's overview",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 0, 0, "overview");
       return ok({{"overview", overviewJson(runBlocking(node.engine->overview()))}});
     }},
    {"clock-offset", "SECONDS", "the engine's wall clock runs this far from the system's",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 1, "clock-offset SECONDS");
       // The offset replaces the one before: 60 and then 30 leaves 30. A negative value sets the
       // engine's clock back.
       node.clockOffset->store(std::stod(arguments[0]));
       return ok();
     }},
    {"hold", "NAME [SUBJECT]", "operations reaching the hold point wait there",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 2, "hold NAME [SUBJECT]");
       // A command whose own engine call reaches the armed point does not return until the point
       // is released. It has to be started with async, or the release could not be given.
       node.hooks->arm(holdNamed(arguments[0]), arguments.size() > 1 ? arguments[1] : "");
       return ok();
     }},
    {"release", "NAME", "disarm the hold point and let the waiting operations go on",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 1, "release NAME");
       node.hooks->release(holdNamed(arguments[0]));
       return ok();
     }},
    {"held", "NAME", "how many operations wait at the hold point",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 1, "held NAME");
       // A count at this moment, without waiting. wait-held suits an operation that may still be
       // on its way.
       return ok({{"held", node.hooks->held(holdNamed(arguments[0]))}});
     }},
    {"wait-held", "NAME [COUNT]", "wait up to 20 s until COUNT (1) operations wait there",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 2, "wait-held NAME [COUNT]");
       std::size_t count = arguments.size() > 1 ? std::stoul(arguments[1]) : 1;
       // waitHeld gives false when the 20 seconds pass with too few operations there; the throw
       // makes that an error answer, so a test does not go on under a wrong assumption.
       if (!node.hooks->waitHeld(holdNamed(arguments[0]), 20s, count))
         throw std::runtime_error("nothing held at " + arguments[0]);
       return ok();
     }},
    {"arrivals", "NAME [SUBJECT]", "how often operations reached the hold point",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 2, "arrivals NAME [SUBJECT]");
       return ok({{"arrivals", node.hooks->arrivals(holdNamed(arguments[0]),
                                                    arguments.size() > 1 ? arguments[1] : "")}});
     }},
    // --- Connection management ---
    {"rename", "ID NAME...", "rename the connection (\\s in NAME stands for a blank)",
     [](EngineNode& node, const Words& arguments) {
       // Checked by hand because there is no upper bound: the name may have any number of words.
       if (arguments.size() < 2) throw std::invalid_argument("usage: rename ID NAME...");
       // The command line is split at blanks, so blanks at the name's ends
       // are written as \s.
       std::string name = joined(arguments, 1);
       // Each round swaps the first remaining two-character mark for one blank. A blank cannot
       // form a new mark, so the loop ends. "\sDesk\s" becomes "Desk" with a blank at both ends,
       // and the name goes to the engine untrimmed.
       for (std::size_t at; (at = name.find("\\s")) != std::string::npos;) name.replace(at, 2, " ");
       runBlocking(node.engine->renameConnection(arguments[0], name));
       return ok();
     }},
    {"remove", "ID", "remove the connection",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 1, "remove ID");
       runBlocking(node.engine->removeConnection(arguments[0]));
       return ok();
     }},
    {"revoke", "ID", "withdraw the share at once (host)",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 1, "revoke ID");
       runBlocking(node.engine->revoke(arguments[0]));
       return ok();
     }},
    {"set-printing", "ID true|false", "resume (true) or pause (false) the share",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 2, 2, "set-printing ID true|false");
       // The flag is read before the engine is called, so a bad word changes nothing.
       runBlocking(node.engine->setPrintingEnabled(arguments[0], flag(arguments[1])));
       return ok();
     }},
    {"revocation", "ROOM", "the room's deletion: under way now, and when last attempted",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 1, "revocation ROOM");
       auto& engine = *node.engine;
       // A copy is taken, so the iterator below stays valid whatever the engine does meanwhile.
       // The set of running deletions is read afterwards, in a separate call, so the two values
       // may come from slightly different moments.
       auto attempted = PrintEngineTestAccess::revocationAttempted(engine);
       auto found = attempted.find(arguments[0]);
       return ok(
           {{"retrying", PrintEngineTestAccess::revocationRetrying(engine).contains(arguments[0])},
            {"attempted", found == attempted.end() ? Json(nullptr) : Json(found->second)}});
     }},
    {"vault-fault", "STATUS|off", "the vault's writes answer STATUS (off: they work)",
     [](EngineNode&, const Words& arguments) {
       need(arguments, 1, 1, "vault-fault STATUS|off");
       // The first use of this command puts the failing wrapper in place, even for "off". The
       // status then holds for later writes until the command changes it, so a test has to turn it
       // off again.
       vaultWrites().status = arguments[0] == "off" ? 0 : std::stoi(arguments[0]);
       return ok();
     }},
    {"vault-stations", "", "the connection list stored in the vault (null: none)",
     [](EngineNode&, const Words& arguments) {
       need(arguments, 0, 0, "vault-stations");
       auto stored =
           ConnectionVault::read<ConnectionVault::Connections>(ConnectionVault::stationsAccount);
       // Null stays for a vault with no stored list; a stored but empty list comes out as []. The
       // two must differ, since --seed-vault fills the vault in the first case.
       Json list = nullptr;
       if (stored) {
         list = Json::array();
         for (const auto& connection : *stored) list.push_back(connectionJson(connection));
       }
       return ok({{"stations", list}});
     }},
    {"direct-session", "ID", "whether the direct transport holds a session for the connection",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 1, "direct-session ID");
       auto direct = PrintEngineTestAccess::directTransport(*node.engine);
       // Tells only that a session exists. Whether a channel can be had from it is what
       // direct-open asks.
       return ok(
           {{"session", DirectTransportTestAccess::session(*direct, arguments[0]) != nullptr}});
     }},
    {"direct-open", "ID", "whether the connection's direct channel is open now",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 1, "direct-open ID");
       auto direct = PrintEngineTestAccess::directTransport(*node.engine);
       return ok({{"open", runBlocking(direct->openSession(arguments[0])).has_value()}});
     }},
    {"plant-job-with", "ROOM PHASE [FIELD=VALUE...]",
     "save a job; fields age (seconds), uploadAttempted, nativeJobID, blocks (count of block "
     "files), manifest (a sealed manifest), direction",
     [](EngineNode& node, const Words& arguments) {
       if (arguments.size() < 2)
         throw std::invalid_argument("usage: plant-job-with ROOM PHASE [FIELD=VALUE...]");
       auto& engine = *node.engine;
       StoredPrintJob job;
       job.id = Uuid::random().lower();
       job.room = arguments[0];
       // The engine is asked for the number, so the command does not have to make one up.
       job.localNumber = PrintEngineTestAccess::nextLocalNumber(engine);
       job.title = "Testauftrag";
       // Taken from the shifted clock, so ages stay right after clock-offset.
       job.createdAt = nodeNow(node);
       job.report.phase = phaseNamed(arguments[1]);
       job.payloadVersion = 2;
       int blocks = 0;
       for (std::size_t i = 2; i < arguments.size(); ++i) {
         // Split at the first equals sign, so the value may contain others.
         auto equals = arguments[i].find('=');
         if (equals == std::string::npos)
           throw std::invalid_argument("FIELD=VALUE, not " + arguments[i]);
         std::string field = arguments[i].substr(0, equals),
                     value = arguments[i].substr(equals + 1);
         if (field == "age") {
           // Subtracts from the time set so far, so repeated fields add up: age=60 age=30 makes
           // the job 90 seconds old.
           job.createdAt -= std::stod(value);
         } else if (field == "uploadAttempted") {
           job.uploadAttempted = flag(value);
         } else if (field == "nativeJobID") {
           job.report.nativeJobID = std::stoll(value);
         } else if (field == "blocks") {
           // Only the count is kept here. The files are written after the loop, so a bad field
           // further on throws before anything is on disk.
           blocks = std::stoi(value);
         } else if (field == "manifest") {
           // A placeholder text that merely fills the field. It is not the result of sealing, so
           // it cannot be opened. false leaves the field as it was.
           if (flag(value)) job.ciphertext = "sealed manifest";
         } else if (field == "direction") {
           auto direction = jobDirectionFromString(value);
           if (!direction) throw std::invalid_argument("unknown direction " + value);
           job.direction = *direction;
         } else {
           throw std::invalid_argument("unknown field " + field);
         }
       }
       // Set after the loop because age moves createdAt. Copied earlier, an aged job would seem to
       // have been updated at planting time.
       job.report.updatedAt = job.createdAt;
       // blocks=3 writes 0.bin, 1.bin and 2.bin under the job's payload folder; zero or less
       // writes none.
       for (int index = 0; index < blocks; ++index) {
         auto file = engine.root() / "payloads" / job.id / (std::to_string(index) + ".bin");
         std::filesystem::create_directories(file.parent_path());
         // The unnamed stream is closed at the end of the statement, so the file is complete
         // before the next step.
         std::ofstream(file) << "sealed block";
       }
       // Saved last, so the engine does not meet a job whose block files are still missing.
       PrintEngineTestAccess::save(engine, job);
       return ok({{"job", job.id}});
     }},

    // --- Connection test ---
    {"test-connection", "ROOM", "the peer's connection test; answers the host's answer",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 1, "test-connection ROOM");
       auto answer = runBlocking(node.engine->testConnection(arguments[0]));
       return ok({{"answer", answer.toJson()}});
     }},
    {"test-reply", "ROOM", "the host's kept answer: request id and digest of the sealed text",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 1, "test-reply ROOM");
       auto replies = PrintEngineTestAccess::testReplies(*node.engine);
       auto found = replies.find(arguments[0]);
       // A null reply is a normal answer here, not an error, so a test can check that nothing is
       // kept.
       if (found == replies.end()) return ok({{"reply", nullptr}});
       // The kept pair holds the request id first and the sealed answer second. read-test shows a
       // digest made the same way, so the host's kept text can be compared with the one at the
       // relay.
       return ok({{"reply",
                   {{"requestID", found->second.first},
                    {"answerDigest", digestOf(found->second.second)}}}});
     }},
    {"put-test-request", "ROOM NONCE-LENGTH [AGE]",
     "the peer puts a sealed test request of its own making (nonce of that many characters, "
     "made AGE seconds ago)",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 2, 3, "put-test-request ROOM NONCE-LENGTH [AGE]");
       auto connection = connectionOf(node, arguments[0], StationRole::peer);
       double age = arguments.size() > 2 ? std::stod(arguments[2]) : 0;
       // Only the nonce's length matters, so it is filled with one letter: 100 gives a hundred of
       // them. The length can go past --test-nonce-limit, and a positive age puts the request's
       // time in the past.
       ConnectionTestRequest request{std::string(std::stoul(arguments[1]), 'N'),
                                     nodeNow(node) - age};
       // Made once because it is used twice: in the upload itself and in the context text the
       // request is sealed with.
       std::string requestID = Uuid::random().lower();
       ConnectionTestUpload upload{
           requestID, TransferCrypto::seal(request, connection, "test/request/" + requestID)};
       // Goes to the relay directly and past the engine's testConnection, so this node does not
       // wait for an answer. The returned id lets read-test and test-reply be matched with this
       // request.
       runBlocking(RelayCalls::requestConnectionTest(
           RelayClient{connection.relay, connection.token}, connection.id, upload));
       return ok({{"requestID", requestID}});
     }},
    {"read-test", "ROOM", "the peer's read of the room's connection test at the relay",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 1, "read-test ROOM");
       auto connection = connectionOf(node, arguments[0], StationRole::peer);
       auto packet = runBlocking(RelayCalls::readConnectionTest(
           RelayClient{connection.relay, connection.token}, connection.id));
       // Until an answer is there, answered is false and the digest is left out. The request id is
       // null when the relay names none.
       Json shown{{"requestID", packet.requestID ? Json(*packet.requestID) : Json(nullptr)},
                  {"answered", packet.ciphertext.has_value()}};
       if (packet.ciphertext) shown["answerDigest"] = digestOf(*packet.ciphertext);
       return ok({{"test", shown}});
     }},
    {"plant-job", "ROOM PHASE [AGE]", "save a job of ROOM in PHASE, created AGE seconds ago",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 2, 3, "plant-job ROOM PHASE [AGE]");
       auto& engine = *node.engine;
       // The short form of plant-job-with: the age comes by position and no other field can be
       // set. As there, the time follows the node's shifted clock.
       double now = Clock::systemNow() + node.clockOffset->load();
       StoredPrintJob job;
       job.id = Uuid::random().lower();
       job.room = arguments[0];
       job.localNumber = PrintEngineTestAccess::nextLocalNumber(engine);
       job.title = "Testauftrag";
       job.createdAt = now - (arguments.size() > 2 ? std::stod(arguments[2]) : 0);
       job.report.phase = phaseNamed(arguments[1]);
       // Both times are equal, so the job looks untouched since it was created.
       job.report.updatedAt = job.createdAt;
       job.payloadVersion = 2;
       PrintEngineTestAccess::save(engine, job);
       return ok({{"job", job.id}});
     }},
    {"set-phase", "ID PHASE [MESSAGE...]", "the engine's phase step for the job",
     [](EngineNode& node, const Words& arguments) {
       if (arguments.size() < 2)
         throw std::invalid_argument("usage: set-phase ID PHASE [MESSAGE...]");
       ReportFields fields;
       // Without further words the message stays unset, which differs from setting an empty one.
       if (arguments.size() > 2) fields.message = joined(arguments, 2);
       // plant-job saves a job in a phase directly; this takes an existing job through the
       // engine's own step.
       runBlocking(node.engine->changePhase(arguments[0], phaseNamed(arguments[1]), fields));
       return ok();
     }},
    {"share", "QUEUE READONLY NAME...",
     "share the queue at the built-in relays; the code goes to a 0600 file, never to the output",
     [](EngineNode& node, const Words& arguments) {
       if (arguments.size() < 3) throw std::invalid_argument("usage: share QUEUE READONLY NAME...");
       LocalPrinter printer;
       // The queue's name serves as both the printer's id and its name.
       printer.id = arguments[0];
       printer.name = arguments[0];
       auto code = runBlocking(node.engine->createShare(
           ConnectionVault::relayEnrollments(), printer, joined(arguments, 2), flag(arguments[1])));
       // createShare gives back just the code, so the room is read out of it. It names the file,
       // which keeps the codes of several shares apart, and lets later commands address the
       // connection.
       auto room = PairingInvitation::parse(code).room;
       auto file = codeFolder() / (room + ".code");
       durableWrite(asBytes(code), file);
       // The answer holds the path and not the code; another node's join is given that path.
       return ok({{"room", room}, {"codeFile", file.string()}});
     }},
    {"join", "FILE", "join with the invitation code in FILE",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 1, "join FILE");
       std::ifstream in(arguments[0]);
       if (!in) throw std::runtime_error("cannot read " + arguments[0]);
       // All bytes are taken as they stand, line ends included. The file written by share holds
       // the code and nothing else.
       std::string code(std::istreambuf_iterator<char>(in), {});
       runBlocking(node.engine->join(code));
       return ok();
     }},
    {"print", "FILE [FORMAT]",
     "a job of the peer connection made as the loopback printer makes it (created, then the "
     "document attached; format application/pdf unless given)",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 2, "print FILE [FORMAT]");
       auto room = peerRoom(node);
       // The title is the last part of the path: "docs/letter.pdf" gives "letter.pdf".
       auto title = std::filesystem::path(arguments[0]).filename().string();
       auto job = runBlocking(node.engine->createPending(room, title, PrintOptions{}));
       // The local number from the first step ties the file to the pending job. The result
       // replaces `job`, so the answer is built from the state after attaching.
       job = runBlocking(node.engine->attachFile(
           room, job.localNumber, arguments[0],
           arguments.size() > 1 ? arguments[1] : std::string("application/pdf")));
       return ok({{"job", job.id}, {"number", job.localNumber}});
     }},
    {"cancel", "NUMBER", "cancel the peer connection's job with that local number",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 1, "cancel NUMBER");
       // A job is addressed by room and local number together, so the room has to be found first.
       runBlocking(node.engine->cancel(peerRoom(node), std::stoll(arguments[0])));
       return ok();
     }},
    {"job", "ID", "the stored job",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 1, "job ID");
       auto job = runBlocking(node.engine->storedJob(arguments[0]));
       // An unknown id is an error answer, so a test cannot mistake it for a job with empty
       // fields.
       if (!job) throw std::runtime_error("no job " + arguments[0]);
       return ok({{"job", jobJson(*job)}});
     }},
    {"serve-ipp", "[ROOM]",
     "serve the loopback IPP printer of ROOM (or of every active peer connection); answers the "
     "ports by room",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 0, 1, "serve-ipp [ROOM]");
       auto printers = node.printers;
       Json ports = Json::object();
       for (const auto& connection : runBlocking(node.engine->overview()).connections) {
         if (connection.role != StationRole::peer || connection.revoked) continue;
         // With a room given the others are passed over. Since host and revoked connections are
         // skipped above, naming one of those ends in the error below.
         if (!arguments.empty() && connection.id != arguments[0]) continue;
         std::shared_ptr<PrintIPPService> service;
         {
           // The lock covers just the lookup. Starting a service while holding it could block for
           // good, because the observer takes the same mutex when an operation is answered.
           std::lock_guard lock(printers->mutex);
           if (printers->services.count(connection.id))
             service = printers->services.at(connection.id);
         }
         // A service already running is used again, so a second serve-ipp for the room answers its
         // port and does not start another printer.
         if (!service) {
           PrintIPPServiceOptions options;
           // Runs after this command has returned, possibly on another thread. That is why it
           // captures its own copy of the `printers` handle and locks for each entry.
           options.observer = [printers](std::uint16_t operation, std::uint16_t status) {
             std::lock_guard lock(printers->mutex);
             printers->answered.emplace_back(operation, status);
           };
           service = PrintIPPService::create(connection, node.engine, options);
           runBlocking(service->start());
           // Entered after start has succeeded. A failed start throws before this line and leaves
           // no entry, so the command can be given again.
           std::lock_guard lock(printers->mutex);
           printers->services[connection.id] = service;
         }
         // Asked for once the service has started; 0 stands for a service that reports no port.
         ports[connection.id] = runBlocking(service->listeningPort()).value_or(0);
       }
       if (ports.empty()) throw std::runtime_error("no active peer connection to serve");
       return ok({{"ports", ports}});
     }},
    {"ipp-log", "", "every operation the loopback IPP printers answered, with its status",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 0, 0, "ipp-log");
       Json log = Json::array();
       // Held through the whole loop, since a printer may add an entry at the same time and the
       // growing list could move in memory. Entries come oldest first and reading does not clear
       // them, so a later call shows the earlier ones too.
       std::lock_guard lock(node.printers->mutex);
       for (const auto& [operation, status] : node.printers->answered)
         log.push_back({{"operation", operation}, {"status", status}});
       return ok({{"log", log}});
     }},
    {"install-queue", "ROOM", "install the room's CUPS queue for the capability held now",
     [](EngineNode& node, const Words& arguments) {
       need(arguments, 1, 1, "install-queue ROOM");
       auto connection = runBlocking(node.engine->peer(arguments[0]));
       auto capability = runBlocking(node.engine->capability(arguments[0]));
       // Without a capability there are no attributes to describe the queue with, so nothing is
       // installed.
       if (!capability) throw std::runtime_error("no capability for " + arguments[0]);
       PrinterAttributes attributes{IPPMessage::parse(capability->ipp)};
       SystemPrinterInstaller installer;
       // The configuration id and the attributes come from the same parsed message, so both
       // describe the same state of the printer.
       auto queue =
           runBlocking(installer.install(connection, attributes.configurationID(), attributes));
       return ok({{"queue", queue}});
     }},
};

}  // namespace

// The reference stays valid until the program ends. The table is filled during start-up, so it
// must not be used from a static initializer in another source file, where the order is not fixed.
const std::vector<NodeSwitch>& switches() {
  return switchTable;
}
const std::vector<NodeCommand>& commands() {
  return commandTable;
}

// Built from the two tables, so a new entry shows up here by itself. An entry without a value or
// arguments gets no extra blank: "  tick  one engine tick". async, await and stop are not in the
// command table and are therefore added by hand.
std::string usage() {
  std::string text = "usage: kv-engine-node [switches]; commands on standard input\nswitches:\n";
  for (const auto& each : switchTable)
    text += "  " + std::string(each.name) + (each.value.empty() ? "" : " ") +
            std::string(each.value) + "  " + std::string(each.meaning) + "\n";
  text += "commands:\n";
  for (const auto& each : commandTable)
    text += "  " + std::string(each.name) + (each.arguments.empty() ? "" : " ") +
            std::string(each.arguments) + "  " + std::string(each.meaning) + "\n";
  text +=
      "  async COMMAND...  run COMMAND in the background; answers its task number\n"
      "  await TASK  the answer of that task, once it has one\n"
      "  stop  end the node\n";
  return text;
}

Json runCommand(EngineNode& node, const Words& words) {
  try {
    if (words.empty()) throw std::invalid_argument("empty command");
    // Names are compared whole and the first match runs, so "plant-job" does not catch
    // "plant-job-with". A second entry with the same name would not be reached.
    for (const auto& command : commandTable) {
      if (command.name != words[0]) continue;
      // The name is cut off, so arguments[0] is the first word after it: "cancel 7" passes on
      // {"7"}.
      return command.run(node, Words(words.begin() + 1, words.end()));
    }
    throw std::invalid_argument("unknown command " + words[0]);
  } catch (...) {
    // Everything thrown is caught, from a wrong word or a number that cannot be read to a failed
    // engine call, so one bad command does not end the node. The current exception exists only
    // inside the handler, so it is described here.
    return Json{{"ok", false}, {"error", PrintEngine::describe(std::current_exception())}};
  }
}

Json connectionJson(const PrinterConnection& connection) {
  auto json = connection.toJson();
  // The key and the token are taken out altogether, since these answers go to the output. The
  // signing key is replaced by true, so a test can still see that there is one.
  json.erase("key");
  json.erase("token");
  if (json.contains("receiverSigningPublicKey")) json["receiverSigningPublicKey"] = true;
  return json;
}

Json jobJson(const StoredPrintJob& job) {
  auto json = job.toJson();
  // A sealed text becomes true when there is one and stays absent otherwise, so tests can follow
  // which texts a job has without their content being shown.
  for (const char* sealed : {"ciphertext", "statusCiphertext", "cancelCiphertext"})
    if (json.contains(sealed)) json[sealed] = true;
  return json;
}

Json capabilityJson(const PrinterCapability& capability) {
  auto json = capability.toJson();
  // The message is replaced by its size in bytes, which keeps the answer short and still shows
  // whether one is held.
  json["ipp"] = capability.ipp.size();
  if (json.contains("nativeDestination")) json["nativeDestination"] = true;
  return json;
}

Json overviewJson(const EngineOverview& overview) {
  Json json = Json::object();
  // The lists and the capability map are created before their loops, so an engine with nothing in
  // them answers [] and {} instead of leaving the fields out. Connections, jobs and capabilities
  // go through the masking functions above; the last two fields are copied as they are.
  json["connections"] = Json::array();
  for (const auto& connection : overview.connections)
    json["connections"].push_back(connectionJson(connection));
  json["jobs"] = Json::array();
  for (const auto& job : overview.jobs) json["jobs"].push_back(jobJson(job));
  json["capabilities"] = Json::object();
  for (const auto& [room, capability] : overview.capabilities)
    json["capabilities"][room] = capabilityJson(capability);
  json["lastSeen"] = overview.lastSeen;
  json["errors"] = overview.errors;
  return json;
}

}  // namespace kv::node
