// The relay's calls: health, device enrolment, rooms with their claim, binding,
// capability, jobs and blocks, statuses, connection test and signal mailboxes.
// Every call but health must carry a valid device signature; room calls are
// allowed only to the room's host or peer token, and only from the device key
// that token was bound to. A request's nonce is remembered only once it has
// shown it may act. Bodies are read before the one lock is taken, which is held
// only to read or change state. Rooms expire: unclaimed ones after their claim
// period, claimed ones after a long time without a call.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "relay/AddressRateLimit.h"
#include "relay/HttpMessage.h"
#include "relay/RelayOptions.h"
#include "relay/RelayState.h"
#include "relay/RequestVerifier.h"

namespace kv::relay {

class RelayService {
 public:
  using Clock = std::function<double()>;  // wall-clock seconds since 1970

  RelayService(const RelayOptions& options, Clock clock);

  // request.body may be moved from.
  HttpResponse handle(HttpRequest& request);
  // Lets mailboxes, tests and transfers expire; called periodically.
  void sweep();

  // Test control: lets a job's transfer expire now. False when there is no such job.
  bool expireJob(const std::string& room, const std::string& job);

  struct Usage {
    std::size_t rooms = 0;
    std::uint64_t bytes = 0;
  };
  Usage usage();

 private:
  struct Caller;  // the verified device and its role in the room

  HttpResponse health() const;
  HttpResponse enroll(const Caller& caller, const std::string& address, double now);
  HttpResponse createRoom(const Caller& caller, double now);
  HttpResponse roomCall(HttpRequest& request, const std::vector<std::string>& parts, Caller& caller,
                        double now);
  HttpResponse claim(Room& room, Caller& caller, double now);
  HttpResponse bind(Room& room, const Caller& caller, double now);
  HttpResponse deleteRoom(const std::string& id);
  HttpResponse capability(Room& room, const HttpRequest& request, Caller& caller, double now);
  HttpResponse statuses(Room& room);
  HttpResponse jobList(Room& room);
  HttpResponse connectionTest(Room& room, const HttpRequest& request, Caller& caller, double now);
  HttpResponse connectionTestResponse(Room& room, Caller& caller);
  HttpResponse signal(Room& room, const HttpRequest& request, Caller& caller,
                      const std::string& box, double now);
  HttpResponse announce(Room& room, const std::string& job, const std::string& written,
                        Caller& caller, double now);
  HttpResponse missing(Room& room, const std::string& job);
  HttpResponse chunk(Room& room, const std::string& job, const std::string& number,
                     HttpRequest& request, const Caller& caller, double now);
  HttpResponse commit(Room& room, const std::string& job, double now);
  HttpResponse cancel(Room& room, const std::string& job, Caller& caller, double now);
  HttpResponse status(Room& room, const std::string& job, const std::string& written,
                      Caller& caller, double now);

  bool roomExpired(const Room& room, double now) const;
  void removeRoomLocked(std::map<std::string, Room>::iterator room);
  void expireRoomLocked(std::map<std::string, Room>::iterator room, double now);
  std::optional<HttpResponse> lapsedClaim(const std::string& id, Caller& caller, double now);
  void expireLocked(Room& room, double now);
  void expireTransfer(Room& room, RelayJob& job);
  void removeJob(Room& room, const std::string& id);
  // Changes what a room holds by delta bytes; false (and no change) when a cap
  // would be passed.
  bool account(Room& room, RelayJob* job, std::int64_t delta);
  bool setText(Room& room, RelayJob* job, std::optional<std::string>& slot,
               std::optional<std::string> value);
  RelayJob* jobOrNull(Room& room, const std::string& id);

  RelayOptions options_;
  Clock clock_;
  RequestVerifier verifier_;
  std::unordered_set<std::string> enrollmentTokenHashes_;
  AddressRateLimit enrollmentFailures_;

  std::mutex mutex_;
  std::unordered_set<std::string> enrolledKeys_;  // raw public keys as text
  std::map<std::string, Room> rooms_;
  std::unordered_map<std::string, std::size_t> roomsByDevice_;  // by creator key
  // Rooms that expired unclaimed, kept for another claim period so that a late
  // claim learns that the invitation expired: room id -> (invitation digest,
  // when to forget it).
  std::unordered_map<std::string, std::pair<std::string, double>> lapsedInvitations_;
  std::uint64_t totalBytes_ = 0;
};

}  // namespace kv::relay
