/*
 * Holds rooms in memory through which one host and one peer exchange encrypted texts and the
 * blocks of jobs. handle() splits the path, has the request verified and reads a record body
 * before roomCall() takes mutex_, finds the room, settles the caller's role and passes the call to
 * one handler. Those handlers and the helpers below them rely on that lock being held. Stored
 * bytes are charged through account(), so a change to stored text or blocks must be matched there.
 * Content expires both when a room is called and in sweep(), and a request's nonce is remembered
 * after the caller has shown its right to act.
 */
#include "relay/RelayService.h"

#include <openssl/crypto.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/Base64.h"
#include "base/Crypto.h"
#include "base/Uuid.h"
#include "relay/RecordBody.h"
#include "relay/RelayTexts.h"

namespace kv::relay {

using nlohmann::json;

namespace {

constexpr std::int64_t blockSize = 1048576;
constexpr std::int64_t blockOverhead = 28;
constexpr int maxBlocks = 1024;
// 1048576 * 1024 = 1073741824 bytes, the largest size announce() accepts. It counts the document
// without the blockOverhead that each uploaded block adds.
constexpr std::int64_t largestDocument = blockSize * maxBlocks;
// Wrong enrolment tokens one address may offer per minute.
constexpr unsigned enrollmentFailuresPerMinute = 10;

// The text goes to the client once; the room stores its digest, so a secret that is lost cannot be
// read back from here.
std::string newSecret() {
  return base64UrlEncode(randomBytes(32));
}

// CRYPTO_memcmp takes the same time wherever the first difference lies. It reads a.size() bytes
// from both texts, so the sizes have to be compared first.
bool sameSecret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

HttpResponse ok() {
  return HttpResponse::json(200, R"({"ok":true})");
}
HttpResponse invalid() {
  return HttpResponse::error(400, texts::invalidRecord);
}

// Member readers following the records' rules: null counts as absent.
bool present(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && !found->is_null();
}

// Moves the text out of the body: each member is read once.
std::optional<std::string> text(json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return std::move(found->get_ref<std::string&>());
}

// Accepts a float that holds a whole number, so 3.0 reads as 3 while 3.5 gives nullopt. The bound
// of 9e15 lies below 2^53, where a double still represents each integer exactly, and it keeps the
// cast within range.
std::optional<std::int64_t> integer(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (found->is_number_float()) {
    double value = found->get<double>();
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9e15)
      return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

std::optional<bool> boolean(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

// Skips the first character, which is taken to be the slash. "/v2/rooms" gives "v2" and "rooms";
// "/v2/rooms/" adds an empty third part, which handle() answers with 404.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::optional<int> blockNumber(const std::string& text) {
  if (text.empty() || text.size() > 4 || (text.size() > 1 && text.front() == '0'))
    return std::nullopt;
  int value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value >= maxBlocks)
    return std::nullopt;
  return value;
}

// Must add up the same texts that connectionTest() and connectionTestResponse() charge to the
// room, because replacing or expiring a test gives back this amount.
std::size_t testBytes(const Room& room) {
  if (!room.test) return 0;
  return room.test->requestID.size() + room.test->request.size() +
         (room.test->response ? room.test->response->size() : 0);
}

// For a size of 2500000 there are three blocks: blocks 0 and 1 must have 1048604 bytes, and block
// 2 has 2500000 - 2097152 + 28 = 402876. The index must be below job.chunks, or the remainder is
// no longer positive.
std::int64_t expectedBlockLength(const RelayJob& job, int index) {
  return std::min(blockSize, job.size - index * blockSize) + blockOverhead;
}

}  // namespace

// What is known of one request as it passes from handle() to a handler. The role means nothing
// until roomCall() has matched the token; enrolment, room creation and claims come before that and
// do not use it. Handlers take texts out of the body by moving them, so it serves one handler
// once.
struct RelayService::Caller {
  VerifiedDevice device;
  Role role = Role::host;
  // The body read as a record before the lock was taken; nullopt when it is
  // not a JSON object (or the call takes no record).
  std::optional<json> body;
};

RelayService::RelayService(const RelayOptions& options, Clock clock)
    : options_(options),
      clock_(std::move(clock)),
      verifier_(options.times.replayWindow, options.limits.maxNoncesPerKey,
                options.limits.maxNonces),
      enrollmentFailures_(enrollmentFailuresPerMinute, 60) {
  // Tokens are kept as digests, and an offered token is hashed before the lookup. The copy of the
  // options held here drops the clear texts afterwards.
  for (const auto& token : options_.enrollmentTokens)
    enrollmentTokenHashes_.insert(hexDigest(asBytes(token)));
  options_.enrollmentTokens.clear();
}

HttpResponse RelayService::health() const {
  return HttpResponse::json(
      200, json{{"ok", true}, {"protocolVersion", 2}, {"node", options_.node}}.dump());
}

// The order of the steps matters. Health needs no signature, an address with too many wrong
// enrolment tokens is turned away before its signature is checked, and everything else needs a
// verified device. The clock is read once, so the expiry checks within one request agree with each
// other.
HttpResponse RelayService::handle(HttpRequest& request) {
  if (request.path == "/health") {
    if (request.method != "GET") return HttpResponse::error(405, texts::methodNotAllowed);
    return health();
  }
  auto parts = splitPath(request.path);
  if (parts.size() < 2 || parts[0] != "v2" ||
      std::any_of(parts.begin(), parts.end(), [](const auto& part) { return part.empty(); }))
    return HttpResponse::error(404, texts::unknownPath);

  double now = clock_();
  bool enrolment = parts.size() == 3 && parts[1] == "devices" && parts[2] == "enroll";
  // An address that keeps offering wrong enrolment tokens is not heard for a
  // while: its attempts cost nothing but this count.
  if (enrolment && !enrollmentFailures_.allowed(request.peerAddress, now))
    return HttpResponse::error(429, texts::tooManyAttempts);
  // check() yields either a refusal or the device. The nonce is not recorded at this point; each
  // handler path calls remember() when the caller's right is established.
  auto verified = verifier_.check(request, now);
  if (auto* refusal = std::get_if<HttpResponse>(&verified)) return std::move(*refusal);
  Caller caller;
  caller.device = std::move(std::get<VerifiedDevice>(verified));

  if (enrolment) {
    if (request.method != "POST") return HttpResponse::error(405, texts::methodNotAllowed);
    return enroll(caller, request.peerAddress, now);
  }
  if (parts[1] != "rooms") return HttpResponse::error(404, texts::unknownPath);
  if (parts.size() == 2) {
    if (request.method != "POST") return HttpResponse::error(405, texts::methodNotAllowed);
    return createRoom(caller, now);
  }
  // Records are read here, before the lock: a large body must not hold up the
  // other rooms. Blocks are bytes, not records.
  bool block = parts.size() == 7 && parts[3] == "jobs" && parts[5] == "chunks";
  if ((request.method == "PUT" || request.method == "POST") && !block)
    caller.body = readRecordBody(request.body);
  return roomCall(request, parts, caller, now);
}

// A wrong token counts against the address, and a right one does not. The digests are read without
// mutex_, which holds as long as nothing changes them after the constructor.
HttpResponse RelayService::enroll(const Caller& caller, const std::string& address, double now) {
  if (!enrollmentTokenHashes_.contains(hexDigest(asBytes(caller.device.token)))) {
    enrollmentFailures_.fail(address, now);
    return HttpResponse::error(403, texts::enrollmentRefused);
  }
  if (auto refusal = verifier_.remember(caller.device, now)) return std::move(*refusal);
  std::lock_guard lock(mutex_);
  std::string key = toString(caller.device.publicKey);
  // A key that is already enrolled gets the same success again, even when the relay has no place
  // for new devices.
  if (!enrolledKeys_.contains(key)) {
    if (enrolledKeys_.size() >= options_.limits.maxEnrolledDevices)
      return HttpResponse::error(503, texts::relayFull);
    enrolledKeys_.insert(key);
  }
  return ok();
}

// The device needs both an enrolled key and a token that is still accepted, so an enrolled key
// alone does not open rooms. The nonce is recorded after these two checks and before the limits,
// so a request refused for a limit has used up its nonce.
HttpResponse RelayService::createRoom(const Caller& caller, double now) {
  std::lock_guard lock(mutex_);
  // An unknown key is told 403 first: that is what makes a client enrol.
  if (!enrolledKeys_.contains(toString(caller.device.publicKey)))
    return HttpResponse::error(403, texts::deviceNotEnrolled);
  if (!enrollmentTokenHashes_.contains(hexDigest(asBytes(caller.device.token))))
    return HttpResponse::error(403, texts::enrollmentRefused);
  if (auto refusal = verifier_.remember(caller.device, now)) return std::move(*refusal);
  std::string creator = toString(caller.device.publicKey);
  auto held = roomsByDevice_.find(creator);
  // A device at its own limit is told 429, a full relay answers 503. At the default of 50, the
  // request for the 51st room is refused.
  if (held != roomsByDevice_.end() && held->second >= options_.limits.maxRoomsPerDevice)
    return HttpResponse::error(429, texts::tooManyRooms);
  if (rooms_.size() >= options_.limits.maxRooms) return HttpResponse::error(503, texts::relayFull);

  Room room;
  room.id = Uuid::random().lower();
  room.creatorKey = creator;
  room.lastUsed = now;
  std::string hostToken = newSecret();
  std::string invitation = newSecret();
  room.hostTokenHash = hexDigest(asBytes(hostToken));
  room.invitationHash = hexDigest(asBytes(invitation));
  room.claimExpires = now + options_.times.claimTtl;
  // Built before the room is moved into the map, since its id is moved away there. This reply is
  // where the two secrets leave in clear; the room holds their digests.
  json reply{{"room", room.id},
             {"hostToken", hostToken},
             {"invitation", invitation},
             {"expires", room.claimExpires}};
  rooms_.emplace(room.id, std::move(room));
  // Counted down again in removeRoomLocked(). The two must stay paired, or a device would run into
  // its limit with no rooms left.
  ++roomsByDevice_[creator];
  return HttpResponse::json(200, reply.dump());
}

// Holds mutex_ from the lookup until the handler returns, so handlers may keep references into the
// room. Access is settled in steps: a claim needs the invitation, a bind needs a room token, and
// the remaining calls need the token together with the key pinned to it.
HttpResponse RelayService::roomCall(HttpRequest& request, const std::vector<std::string>& parts,
                                    Caller& caller, double now) {
  auto roomId = Uuid::parse(parts[2]);
  if (!roomId) return HttpResponse::error(400, texts::invalidId);

  std::lock_guard lock(mutex_);
  auto found = rooms_.find(roomId->lower());
  // Checked here as well as in sweep(), so a room that is past its time is gone for callers even
  // if the sweep has not reached it yet.
  if (found != rooms_.end() && roomExpired(found->second, now)) {
    expireRoomLocked(found, now);
    found = rooms_.end();
  }
  if (found == rooms_.end()) {
    // A claim that comes too late is told that its invitation expired, as long as the digest is
    // remembered; other calls on a removed room get 404.
    if (parts.size() == 4 && parts[3] == "claim" && request.method == "POST") {
      if (auto lapsed = lapsedClaim(roomId->lower(), caller, now)) return std::move(*lapsed);
    }
    return HttpResponse::error(404, texts::roomNotFound);
  }
  Room& room = found->second;
  // Outdated content is dropped before a handler looks at the room. This may remove jobs but not
  // the room, so the reference stays valid.
  expireLocked(room, now);
  const std::string& method = request.method;
  auto methodIs = [&](const char* expected) { return method == expected; };
  auto wrongMethod = [] { return HttpResponse::error(405, texts::methodNotAllowed); };

  // Comes before the token check because the claimant has no room token yet; claim() checks the
  // invitation instead.
  if (parts.size() == 4 && parts[3] == "claim") {
    if (!methodIs("POST")) return wrongMethod();
    return claim(room, caller, now);
  }

  std::string tokenHash = hexDigest(asBytes(caller.device.token));
  if (sameSecret(tokenHash, room.hostTokenHash)) {
    caller.role = Role::host;
  } else if (room.peerTokenHash && sameSecret(tokenHash, *room.peerTokenHash)) {
    caller.role = Role::peer;
  } else {
    return HttpResponse::error(403, texts::accessDenied);
  }

  // Comes before the test for a pinned key because bind() is the call that pins it.
  if (parts.size() == 4 && parts[3] == "bind") {
    if (!methodIs("POST")) return wrongMethod();
    return bind(room, caller, now);
  }
  const auto& pinned = caller.role == Role::host ? room.hostKey : room.peerKey;
  if (!pinned) return HttpResponse::error(403, texts::tokenNotBound);
  if (*pinned != caller.device.publicKey)
    return HttpResponse::error(403, texts::tokenBoundElsewhere);
  // The caller has shown it may act in this room: only now is its nonce worth
  // remembering.
  if (auto refusal = verifier_.remember(caller.device, now)) return std::move(*refusal);
  room.lastUsed = now;

  auto only = [&](Role role) { return caller.role == role; };
  auto wrongRole = [] { return HttpResponse::error(403, texts::wrongRole); };

  if (parts.size() == 3) {
    if (!methodIs("DELETE")) return wrongMethod();
    if (!only(Role::host)) return wrongRole();
    // The id lives inside the room being erased. deleteRoom() uses it for the lookup, before the
    // erase, and room must not be touched after this call.
    return deleteRoom(room.id);
  }
  const std::string& resource = parts[3];
  if (parts.size() == 4) {
    if (resource == "capability") return capability(room, request, caller, now);
    if (resource == "statuses") {
      if (!methodIs("GET")) return wrongMethod();
      if (!only(Role::peer)) return wrongRole();
      return statuses(room);
    }
    if (resource == "jobs") {
      if (!methodIs("GET")) return wrongMethod();
      if (!only(Role::host)) return wrongRole();
      return jobList(room);
    }
    if (resource == "connection-test") return connectionTest(room, request, caller, now);
    return HttpResponse::error(404, texts::unknownPath);
  }
  if (parts.size() == 5 && resource == "signal")
    return signal(room, request, caller, parts[4], now);
  if (parts.size() == 5 && resource == "connection-test" && parts[4] == "response") {
    if (!methodIs("PUT")) return wrongMethod();
    if (!only(Role::host)) return wrongRole();
    return connectionTestResponse(room, caller);
  }
  if (resource != "jobs") return HttpResponse::error(404, texts::unknownPath);

  auto jobId = Uuid::parse(parts[4]);
  if (!jobId) return HttpResponse::error(400, texts::invalidId);
  std::string job = jobId->lower();
  if (parts.size() == 5) {
    if (!methodIs("PUT")) return wrongMethod();
    if (!only(Role::peer)) return wrongRole();
    // Both spellings are passed on: the lower-case one is the map key, and the one from the path
    // is stored as the id that listings give back.
    return announce(room, job, parts[4], caller, now);
  }
  const std::string& action = parts[5];
  if (parts.size() == 6) {
    if (action == "missing") {
      if (!methodIs("GET")) return wrongMethod();
      if (!only(Role::peer)) return wrongRole();
      return missing(room, job);
    }
    if (action == "commit") {
      if (!methodIs("POST")) return wrongMethod();
      if (!only(Role::peer)) return wrongRole();
      return commit(room, job, now);
    }
    if (action == "cancel") {
      if (!methodIs("PUT")) return wrongMethod();
      if (!only(Role::peer)) return wrongRole();
      return cancel(room, job, caller, now);
    }
    if (action == "status") {
      if (!methodIs("PUT")) return wrongMethod();
      if (!only(Role::host)) return wrongRole();
      return status(room, job, parts[4], caller, now);
    }
    return HttpResponse::error(404, texts::unknownPath);
  }
  if (parts.size() == 7 && action == "chunks") {
    if (!methodIs("GET") && !methodIs("PUT")) return wrongMethod();
    // The role depends on the method here, since the host reads blocks and the peer writes them,
    // so chunk() checks it.
    return chunk(room, job, parts[6], request, caller, now);
  }
  return HttpResponse::error(404, texts::unknownPath);
}

// The invitation is checked before anything about the room's state is told, so a caller without it
// learns neither that the room was claimed nor that the invitation expired.
HttpResponse RelayService::claim(Room& room, Caller& caller, double now) {
  auto& body = caller.body;
  if (!body) return invalid();
  auto code = text(*body, "invitation");
  if (!code) return invalid();
  if (!sameSecret(hexDigest(asBytes(*code)), room.invitationHash))
    return HttpResponse::error(403, texts::invitationInvalid);
  if (auto refusal = verifier_.remember(caller.device, now)) return std::move(*refusal);
  if (room.peerTokenHash) return HttpResponse::error(409, texts::invitationUsed);
  if (now >= room.claimExpires) return HttpResponse::error(410, texts::invitationExpired);
  std::string peerToken = newSecret();
  // Having this digest is what marks the room as claimed. From now on roomExpired() goes by
  // lastUsed instead of claimExpires, which is why lastUsed is set along with it.
  room.peerTokenHash = hexDigest(asBytes(peerToken));
  room.lastUsed = now;
  return HttpResponse::json(200, json{{"peerToken", peerToken}}.dump());
}

// The first key to bind a token owns it. Binding the same key again succeeds, another key gets
// 403, and a refused nonce leaves the token unbound.
HttpResponse RelayService::bind(Room& room, const Caller& caller, double now) {
  auto& pinned = caller.role == Role::host ? room.hostKey : room.peerKey;
  if (pinned && *pinned != caller.device.publicKey)
    return HttpResponse::error(403, texts::tokenBoundElsewhere);
  if (auto refusal = verifier_.remember(caller.device, now)) return std::move(*refusal);
  if (!pinned) pinned = caller.device.publicKey;
  room.lastUsed = now;
  return ok();
}

HttpResponse RelayService::deleteRoom(const std::string& id) {
  auto found = rooms_.find(id);
  if (found != rooms_.end()) removeRoomLocked(found);
  return ok();
}

// Gives back the room's texts and the bytes of its jobs, so they are summed before the erase. The
// subtraction is capped because totalBytes_ is unsigned and would wrap below zero. The iterator is
// invalid afterwards, while iterators to other rooms stay usable.
void RelayService::removeRoomLocked(std::map<std::string, Room>::iterator found) {
  std::uint64_t held = found->second.textBytes;
  for (const auto& [jobId, job] : found->second.jobs) held += job.bytes;
  totalBytes_ -= std::min(totalBytes_, held);
  auto creator = roomsByDevice_.find(found->second.creatorKey);
  if (creator != roomsByDevice_.end() && --creator->second == 0) roomsByDevice_.erase(creator);
  rooms_.erase(found);
}

// An unclaimed room leaves its invitation digest behind for one more claim period, so a late claim
// can be told the reason. With the default of 86400 s, a room made at 0 lapses at 86400 and its
// digest is kept until 172800. The digest has to be stored before removeRoomLocked() destroys the
// room it is read from.
void RelayService::expireRoomLocked(std::map<std::string, Room>::iterator found, double now) {
  const Room& room = found->second;
  if (!room.peerTokenHash) {
    // The list is held to maxRooms entries. Outdated ones go first; if that frees nothing, the
    // entry closest to its end makes way.
    if (lapsedInvitations_.size() >= options_.limits.maxRooms) {
      std::erase_if(lapsedInvitations_,
                    [&](const auto& each) { return now >= each.second.second; });
    }
    if (lapsedInvitations_.size() >= options_.limits.maxRooms) {
      lapsedInvitations_.erase(std::min_element(
          lapsedInvitations_.begin(), lapsedInvitations_.end(),
          [](const auto& a, const auto& b) { return a.second.second < b.second.second; }));
    }
    lapsedInvitations_[room.id] = {room.invitationHash,
                                   room.claimExpires + options_.times.claimTtl};
  }
  removeRoomLocked(found);
}

// Returns nullopt when nothing is remembered for the id, and roomCall() then answers 404. The
// invitation must match before the caller is told that it expired.
std::optional<HttpResponse> RelayService::lapsedClaim(const std::string& id, Caller& caller,
                                                      double now) {
  auto found = lapsedInvitations_.find(id);
  if (found == lapsedInvitations_.end()) return std::nullopt;
  if (now >= found->second.second) {
    lapsedInvitations_.erase(found);
    return std::nullopt;
  }
  // The same answers as a claim on the room before it was removed.
  auto& body = caller.body;
  if (!body) return invalid();
  auto code = text(*body, "invitation");
  if (!code) return invalid();
  if (!sameSecret(hexDigest(asBytes(*code)), found->second.first))
    return HttpResponse::error(403, texts::invitationInvalid);
  return HttpResponse::error(410, texts::invitationExpired);
}

bool RelayService::roomExpired(const Room& room, double now) const {
  // Nobody can join an unclaimed room once its invitation has expired.
  if (!room.peerTokenHash) return now >= room.claimExpires;
  return now >= room.lastUsed + options_.times.roomIdleTtl;
}

// The host stores its text here and the peer reads it, with the revision and the time of the last
// write.
HttpResponse RelayService::capability(Room& room, const HttpRequest& request, Caller& caller,
                                      double now) {
  if (request.method == "GET") {
    if (caller.role != Role::peer) return HttpResponse::error(403, texts::wrongRole);
    json reply{{"revision", room.capabilityRevision}};
    if (room.capability) reply["ciphertext"] = *room.capability;
    if (room.capabilitySeen) reply["lastSeen"] = *room.capabilitySeen;
    return HttpResponse::json(200, reply.dump());
  }
  if (request.method != "PUT") return HttpResponse::error(405, texts::methodNotAllowed);
  if (caller.role != Role::host) return HttpResponse::error(403, texts::wrongRole);
  auto& body = caller.body;
  if (!body) return invalid();
  auto ciphertext = text(*body, "ciphertext");
  if (!ciphertext) return invalid();
  std::optional<std::int64_t> revision;
  if (present(*body, "revision")) {
    revision = integer(*body, "revision");
    if (!revision || *revision < 0) return invalid();
  }
  // Stored before the revision and the time change, so a write refused for lack of space leaves
  // all three as they were.
  if (!setText(room, nullptr, room.capability, std::move(*ciphertext)))
    return HttpResponse::error(507, texts::storageFull);
  // A revision sent by the host is taken as it is, even if it is lower than the stored one.
  // Without one, the stored value goes up by one, from 7 to 8 for example.
  room.capabilityRevision = revision ? *revision : room.capabilityRevision + 1;
  room.capabilitySeen = now;
  return ok();
}

// Goes by jobOrder to list jobs in the order they were added; at() relies on jobOrder and jobs
// holding the same ids. Expired jobs and jobs known just from the host's reports are included.
HttpResponse RelayService::statuses(Room& room) {
  json jobs = json::array();
  for (const auto& id : room.jobOrder) {
    const RelayJob& job = room.jobs.at(id);
    json item{{"id", job.id}, {"revision", job.revision}};
    if (job.status) item["ciphertext"] = *job.status;
    if (job.expired) item["expired"] = 1;
    jobs.push_back(std::move(item));
  }
  return HttpResponse::json(200, json{{"jobs", std::move(jobs)}}.dump());
}

HttpResponse RelayService::jobList(Room& room) {
  json jobs = json::array();
  for (const auto& id : room.jobOrder) {
    const RelayJob& job = room.jobs.at(id);
    // A record that status() made without an announcement has no manifest or size to offer.
    // Consumed jobs stay listed, marked as such.
    if (!job.announced || job.expired) continue;
    json item{
        {"id", job.id},         {"ciphertext", job.manifest}, {"size", job.size},
        {"chunks", job.chunks}, {"ready", job.ready ? 1 : 0}, {"consumed", job.consumed ? 1 : 0}};
    if (job.command) item["command"] = *job.command;
    jobs.push_back(std::move(item));
  }
  return HttpResponse::json(200, json{{"jobs", std::move(jobs)}}.dump());
}

// The peer writes a test and later reads the answer; the host reads the test and answers through
// connectionTestResponse(). A room has one test at a time, and a new one replaces the old together
// with its answer.
HttpResponse RelayService::connectionTest(Room& room, const HttpRequest& request, Caller& caller,
                                          double now) {
  if (request.method == "GET") {
    if (caller.role == Role::host) {
      // A test is pending for the host until it has been answered.
      if (!room.test || room.test->response) return HttpResponse::error(404, texts::noTestPending);
      return HttpResponse::json(
          200,
          json{{"requestID", room.test->requestID}, {"ciphertext", room.test->request}}.dump());
    }
    json reply = json::object();
    if (room.test) {
      reply["requestID"] = room.test->requestID;
      if (room.test->response) reply["ciphertext"] = *room.test->response;
    }
    return HttpResponse::json(200, reply.dump());
  }
  if (request.method != "PUT") return HttpResponse::error(405, texts::methodNotAllowed);
  if (caller.role != Role::peer) return HttpResponse::error(403, texts::wrongRole);
  auto& body = caller.body;
  if (!body) return invalid();
  auto requestID = text(*body, "requestID");
  auto ciphertext = text(*body, "ciphertext");
  if (!requestID || !ciphertext) return invalid();
  if (!isUuid(*requestID)) return HttpResponse::error(400, texts::invalidId);
  // The room is charged the difference to the test being replaced. If the old one held 36 + 100 +
  // 50 bytes and the new one has 36 + 200, the delta is 50.
  std::int64_t delta = static_cast<std::int64_t>(requestID->size() + ciphertext->size()) -
                       static_cast<std::int64_t>(testBytes(room));
  if (!account(room, nullptr, delta)) return HttpResponse::error(507, texts::storageFull);
  room.test = ConnectionTest{*requestID, *ciphertext, std::nullopt, now};
  return ok();
}

HttpResponse RelayService::connectionTestResponse(Room& room, Caller& caller) {
  auto& body = caller.body;
  if (!body) return invalid();
  auto requestID = text(*body, "requestID");
  auto ciphertext = text(*body, "ciphertext");
  if (!requestID || !ciphertext) return invalid();
  // The answer must name the current test, so one that arrives after the peer has started another
  // test gets 404.
  if (!room.test || room.test->requestID != *requestID)
    return HttpResponse::error(404, texts::testNotFound);
  if (!setText(room, nullptr, room.test->response, std::move(*ciphertext)))
    return HttpResponse::error(507, texts::storageFull);
  return ok();
}

HttpResponse RelayService::signal(Room& room, const HttpRequest& request, Caller& caller,
                                  const std::string& box, double now) {
  Role owner;
  if (box == "host") {
    owner = Role::host;
  } else if (box == "peer") {
    owner = Role::peer;
  } else {
    return HttpResponse::error(404, texts::unknownPath);
  }
  // The role's numeric value is the index into signals, so the values of Role and the size of that
  // array belong together.
  SignalBox& mailbox = room.signals[static_cast<int>(owner)];
  if (request.method == "GET") {
    // Each side reads the other side's mailbox.
    if (caller.role == owner) return HttpResponse::error(403, texts::wrongRole);
    json reply = json::object();
    if (mailbox.session) reply["session"] = *mailbox.session;
    if (mailbox.ciphertext) reply["ciphertext"] = *mailbox.ciphertext;
    return HttpResponse::json(200, reply.dump());
  }
  if (request.method != "PUT") return HttpResponse::error(405, texts::methodNotAllowed);
  // ... and writes only its own.
  if (caller.role != owner) return HttpResponse::error(403, texts::wrongRole);
  auto& body = caller.body;
  if (!body) return invalid();
  // A member that is absent or null stays nullopt, and storing that clears what the mailbox held.
  // A write therefore replaces both texts.
  std::optional<std::string> session, ciphertext;
  if (present(*body, "session")) {
    session = text(*body, "session");
    if (!session) return invalid();
    if (!isUuid(*session)) return HttpResponse::error(400, texts::invalidId);
  }
  if (present(*body, "ciphertext")) {
    ciphertext = text(*body, "ciphertext");
    if (!ciphertext) return invalid();
  }
  if (!setText(room, nullptr, mailbox.session, std::move(session)) ||
      !setText(room, nullptr, mailbox.ciphertext, std::move(ciphertext)))
    return HttpResponse::error(507, texts::storageFull);
  mailbox.writtenAt = now;
  return ok();
}

// Registers a job's manifest and size before its blocks arrive. Repeating the same announcement
// succeeds, which lets a peer retry after a lost reply; different content under the same id gets
// 409, and an expired job 410.
HttpResponse RelayService::announce(Room& room, const std::string& id, const std::string& written,
                                    Caller& caller, double now) {
  auto& body = caller.body;
  if (!body) return invalid();
  auto ciphertext = text(*body, "ciphertext");
  auto size = integer(*body, "size");
  auto chunks = integer(*body, "chunks");
  if (!ciphertext || !size || !chunks) return invalid();
  // The division rounds up: 1048576 bytes make one block and 1048577 make two. The size is tested
  // first, so the addition cannot overflow and the count is at most 1024.
  if (*size < 1 || *size > largestDocument || *chunks != (*size + blockSize - 1) / blockSize)
    return invalid();

  RelayJob* existing = jobOrNull(room, id);
  if (existing && existing->announced) {
    if (existing->expired) return HttpResponse::error(410, texts::jobExpired);
    if (existing->manifest == *ciphertext && existing->size == *size && existing->chunks == *chunks)
      return ok();
    return HttpResponse::error(409, texts::jobIdInUse);
  }
  bool created = false;
  // A record without an announcement may already exist, made by status(); it is filled in below
  // and keeps its report and its consumed mark.
  if (!existing) {
    if (room.jobs.size() >= options_.limits.maxJobsPerRoom)
      return HttpResponse::error(429, texts::tooManyJobs);
    room.jobOrder.push_back(id);
    existing = &room.jobs[id];
    existing->id = written;
    created = true;
  }
  // Charges the manifest alone; blocks are charged as they arrive. If there is no space, a record
  // made just above is taken out again, while one that held reports stays.
  if (!account(room, existing, static_cast<std::int64_t>(ciphertext->size()))) {
    if (created) removeJob(room, id);
    return HttpResponse::error(507, texts::storageFull);
  }
  RelayJob& job = *existing;
  job.announced = true;
  job.manifest = std::move(*ciphertext);
  job.size = *size;
  job.chunks = static_cast<int>(*chunks);
  // One empty slot for each block; a slot that is still null marks a block not yet received.
  job.blocks.assign(job.chunks, nullptr);
  job.announcedAt = now;
  job.updatedAt = now;
  return ok();
}

// Lists the blocks that have arrived, from which the peer works out what to send. A consumed job
// has released its blocks, so its list is empty and the consumed flag tells the peer not to start
// over.
HttpResponse RelayService::missing(Room& room, const std::string& id) {
  RelayJob* job = jobOrNull(room, id);
  if (!job || !job->announced) return HttpResponse::error(404, texts::jobNotFound);
  if (job->expired) return HttpResponse::error(410, texts::jobExpired);
  json received = json::array();
  for (int index = 0; index < static_cast<int>(job->blocks.size()); ++index) {
    if (job->blocks[index]) received.push_back(index);
  }
  return HttpResponse::json(
      200, json{{"received", std::move(received)}, {"consumed", job->consumed}}.dump());
}

HttpResponse RelayService::chunk(Room& room, const std::string& id, const std::string& number,
                                 HttpRequest& request, const Caller& caller, double now) {
  auto index = blockNumber(number);
  if (!index) return HttpResponse::error(400, texts::invalidBlock);
  RelayJob* job = jobOrNull(room, id);
  if (!job || !job->announced) return HttpResponse::error(404, texts::jobNotFound);
  if (job->expired) return HttpResponse::error(410, texts::jobExpired);
  if (*index >= job->chunks) return HttpResponse::error(400, texts::invalidBlockSize);

  if (request.method == "GET") {
    if (caller.role != Role::host) return HttpResponse::error(403, texts::wrongRole);
    // The host gets no block before commit(), even if the one it asks for has arrived.
    if (!job->ready) return HttpResponse::error(409, texts::jobNotReady);
    const auto& block = job->blocks[*index];
    // A ready job has an empty slot once the host has reported the document as received.
    if (!block) return HttpResponse::error(410, texts::blockGone);
    return HttpResponse::binary(block);  // shared, not copied under the lock
  }
  if (caller.role != Role::peer) return HttpResponse::error(403, texts::wrongRole);
  if (job->consumed) return HttpResponse::error(409, texts::jobConsumed);
  if (static_cast<std::int64_t>(request.body.size()) != expectedBlockLength(*job, *index))
    return HttpResponse::error(400, texts::invalidBlockSize);
  auto& slot = job->blocks[*index];
  // Sending the same bytes again succeeds, also after the commit, so a peer may repeat an upload
  // whose reply was lost.
  if (slot && *slot == request.body) return ok();
  // Once committed the host may be reading the job: its blocks no longer change.
  if (slot && job->ready) return HttpResponse::error(409, texts::conflictingBlock);
  // A first upload is charged in full, 1048604 bytes for a full block. A replacement has the same
  // required length, so its delta is 0.
  std::int64_t delta = static_cast<std::int64_t>(request.body.size()) -
                       static_cast<std::int64_t>(slot ? slot->size() : 0);
  if (!account(room, job, delta)) return HttpResponse::error(507, texts::storageFull);
  // Stores a new string instead of changing the old one, which a reply may still share.
  slot = std::make_shared<const std::string>(std::move(request.body));
  job->updatedAt = now;
  return ok();
}

HttpResponse RelayService::commit(Room& room, const std::string& id, double now) {
  RelayJob* job = jobOrNull(room, id);
  if (!job || !job->announced) return HttpResponse::error(404, texts::jobNotFound);
  if (job->expired) return HttpResponse::error(410, texts::jobExpired);
  // A consumed job has empty slots because its blocks were released, not because they are missing,
  // so a repeated commit still succeeds.
  if (!job->consumed) {
    for (const auto& block : job->blocks) {
      if (!block) return HttpResponse::error(409, texts::blocksMissing);
    }
  }
  job->ready = true;
  job->updatedAt = now;
  return ok();
}

// Stores the peer's encrypted command for the host to find in the job list. The job itself is not
// stopped here, and its blocks stay.
HttpResponse RelayService::cancel(Room& room, const std::string& id, Caller& caller, double now) {
  auto& body = caller.body;
  if (!body) return invalid();
  auto ciphertext = text(*body, "ciphertext");
  if (!ciphertext) return invalid();
  RelayJob* job = jobOrNull(room, id);
  // 404 tells the peer that nothing of the job is held here.
  if (!job || !job->announced || job->expired) return HttpResponse::error(404, texts::jobNotFound);
  if (!setText(room, job, job->command, std::move(*ciphertext)))
    return HttpResponse::error(507, texts::storageFull);
  job->updatedAt = now;
  return ok();
}

// Takes the host's report on a job for the peer to read in statuses(). A report can also say that
// the document was received, which releases the blocks.
HttpResponse RelayService::status(Room& room, const std::string& id, const std::string& written,
                                  Caller& caller, double now) {
  auto& body = caller.body;
  if (!body) return invalid();
  auto ciphertext = text(*body, "ciphertext");
  auto revision = integer(*body, "revision");
  auto terminal = boolean(*body, "terminal");
  auto received = boolean(*body, "received");
  auto handedOff = boolean(*body, "handedOff");
  if (!ciphertext || !revision || *revision < 0 || !terminal || !received || !handedOff)
    return invalid();

  RelayJob* job = jobOrNull(room, id);
  if (!job) {
    // A job that went over the direct channel, or whose announcement has
    // already been let go, still gets its reports to the peer.
    if (room.jobs.size() >= options_.limits.maxJobsPerRoom)
      return HttpResponse::error(429, texts::tooManyJobs);
    room.jobOrder.push_back(id);
    job = &room.jobs[id];
    job->id = written;
  }
  // A late upload of an older report does not replace a newer one.
  if (*revision >= job->revision) {
    if (!setText(room, job, job->status, std::move(*ciphertext)))
      return HttpResponse::error(507, texts::storageFull);
    job->revision = *revision;
  }
  if (*received && !job->consumed) {
    // The host holds the document: the blocks are no longer needed here.
    job->consumed = true;
    // The pointers are reset and not the vector, so the slots still match job->chunks for later
    // calls. Giving bytes back cannot be refused, hence the ignored result of account().
    std::int64_t freed = 0;
    for (auto& block : job->blocks) {
      if (block) freed += static_cast<std::int64_t>(block->size());
      block.reset();
    }
    account(room, job, -freed);
  }
  job->updatedAt = now;
  return ok();
}

// Expects the lower-case id. The pointer stays valid while other jobs are added or removed, until
// this job itself is erased.
RelayJob* RelayService::jobOrNull(Room& room, const std::string& id) {
  auto found = room.jobs.find(id);
  return found == room.jobs.end() ? nullptr : &found->second;
}

// Charges delta bytes to the job, or to the room's texts when job is null, and to the total. It
// returns false and changes nothing if growth would pass the room's or the relay's limit;
// shrinking is accepted even above a limit. A full document takes 1073741824 + 1024 * 28 =
// 1073770496 bytes, which fits the default room limit of 1153433600.
bool RelayService::account(Room& room, RelayJob* job, std::int64_t delta) {
  std::uint64_t roomBytes = room.textBytes;
  for (const auto& [id, each] : room.jobs) roomBytes += each.bytes;
  if (delta > 0) {
    auto grow = static_cast<std::uint64_t>(delta);
    if (roomBytes + grow > options_.limits.maxRoomBytes ||
        totalBytes_ + grow > options_.limits.maxTotalBytes)
      return false;
  }
  auto apply = [delta](std::uint64_t& value) {
    if (delta >= 0) {
      value += static_cast<std::uint64_t>(delta);
    } else {
      // Capped at the current value, so an unsigned count ends at 0 instead of wrapping.
      value -= std::min(value, static_cast<std::uint64_t>(-delta));
    }
  };
  apply(job ? job->bytes : room.textBytes);
  apply(totalBytes_);
  return true;
}

// Replaces a stored text and charges the difference: from 300 to 500 bytes costs 200. A nullopt
// value clears the slot and gives its bytes back. On false the old text is still there. The job
// must be the one that owns the slot, or null for a text of the room.
bool RelayService::setText(Room& room, RelayJob* job, std::optional<std::string>& slot,
                           std::optional<std::string> value) {
  std::int64_t delta = static_cast<std::int64_t>(value ? value->size() : 0) -
                       static_cast<std::int64_t>(slot ? slot->size() : 0);
  if (!account(room, job, delta)) return false;
  slot = std::move(value);
  return true;
}

// Drops the content of a job but keeps its record and the host's last report, so the peer can
// still learn that it expired. The sizes are summed before the texts and blocks are cleared, and
// what stays charged to the job is its status text.
void RelayService::expireTransfer(Room& room, RelayJob& job) {
  std::int64_t freed = static_cast<std::int64_t>(job.manifest.size()) +
                       static_cast<std::int64_t>(job.command ? job.command->size() : 0);
  for (auto& block : job.blocks) {
    if (block) freed += static_cast<std::int64_t>(block->size());
  }
  account(room, &job, -freed);
  job.expired = true;
  job.ready = false;
  job.manifest.clear();
  job.command.reset();
  job.blocks.clear();
}

// Takes the job out of both the map and jobOrder, which must hold the same ids. The id is used
// again after the erase, so it must not refer to the map's own key.
void RelayService::removeJob(Room& room, const std::string& id) {
  auto found = room.jobs.find(id);
  if (found == room.jobs.end()) return;
  account(room, &found->second, -static_cast<std::int64_t>(found->second.bytes));
  room.jobs.erase(found);
  room.jobOrder.erase(std::remove(room.jobOrder.begin(), room.jobOrder.end(), id),
                      room.jobOrder.end());
}

// A job goes in two stages. An announced one that is not consumed loses its content jobTtl after
// the announcement, and its record goes another jobTtl later: with 86400 s, a job announced at 0
// expires at 86400 and is removed at 172800 if nothing updates it. In between, the peer is told
// that it expired.
void RelayService::expireLocked(Room& room, double now) {
  const auto& times = options_.times;
  for (auto& box : room.signals) {
    if ((box.session || box.ciphertext) && now >= box.writtenAt + times.signalTtl) {
      setText(room, nullptr, box.session, std::nullopt);
      setText(room, nullptr, box.ciphertext, std::nullopt);
    }
  }
  if (room.test && now >= room.test->createdAt + times.testTtl) {
    // Has to come before the reset, because testBytes() measures the test that is still stored.
    account(room, nullptr, -static_cast<std::int64_t>(testBytes(room)));
    room.test.reset();
  }
  // Ids are collected first, since erasing a job inside the loop would invalidate the iterator the
  // loop stands on.
  std::vector<std::string> finished;
  for (auto& [id, job] : room.jobs) {
    // Counted from the announcement, so uploading blocks does not extend the time.
    if (job.announced && !job.consumed && !job.expired && now >= job.announcedAt + times.jobTtl) {
      expireTransfer(room, job);
      job.updatedAt = now;
    } else if ((job.expired || job.consumed || !job.announced) &&
               now >= job.updatedAt + times.jobTtl) {
      finished.push_back(id);
    }
  }
  for (const auto& id : finished) removeJob(room, id);
}

// Clears what no call has touched, so memory comes back without the help of clients. The verifier
// is swept before mutex_ is taken, which keeps that work from holding up the rooms.
void RelayService::sweep() {
  double now = clock_();
  verifier_.sweep(now);
  std::lock_guard lock(mutex_);
  std::erase_if(lapsedInvitations_, [&](const auto& each) { return now >= each.second.second; });
  for (auto it = rooms_.begin(); it != rooms_.end();) {
    // Taken before the room may be erased, since erasing invalidates the iterator to it.
    auto next = std::next(it);
    if (roomExpired(it->second, now)) {
      expireRoomLocked(it, now);
    } else {
      expireLocked(it->second, now);
    }
    it = next;
  }
}

// Expires a job at once, whatever its age. It returns false for a malformed or unknown id and for
// a job that was not announced; a job that has already expired gives true. The new updatedAt keeps
// the record for a full jobTtl from now.
bool RelayService::expireJob(const std::string& roomText, const std::string& jobText) {
  auto roomId = Uuid::parse(roomText);
  auto jobId = Uuid::parse(jobText);
  if (!roomId || !jobId) return false;
  std::lock_guard lock(mutex_);
  auto room = rooms_.find(roomId->lower());
  if (room == rooms_.end()) return false;
  RelayJob* job = jobOrNull(room->second, jobId->lower());
  if (!job || !job->announced) return false;
  if (!job->expired) expireTransfer(room->second, *job);
  job->updatedAt = clock_();
  return true;
}

RelayService::Usage RelayService::usage() {
  // One lock covers both figures, so they describe the same moment.
  std::lock_guard lock(mutex_);
  return {rooms_.size(), totalBytes_};
}

}  // namespace kv::relay
