// The relay's calls: health, device enrolment, rooms with their claim, binding,
// capability, jobs and blocks, statuses, connection test and signal mailboxes.
// Every call but health must carry a valid device signature; room calls are
// allowed only to the room's host or peer token, and only from the device key
// that token was bound to.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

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
  HttpResponse enroll(const Caller& caller);
  HttpResponse createRoom(const Caller& caller, double now);
  HttpResponse roomCall(HttpRequest& request, const std::vector<std::string>& parts,
                        Caller& caller, double now);
  HttpResponse claim(Room& room, const HttpRequest& request, double now);
  HttpResponse bind(Room& room, const Caller& caller);
  HttpResponse deleteRoom(const std::string& id);
  HttpResponse capability(Room& room, const HttpRequest& request, const Caller& caller,
                          double now);
  HttpResponse statuses(Room& room);
  HttpResponse jobList(Room& room);
  HttpResponse connectionTest(Room& room, const HttpRequest& request, const Caller& caller,
                              double now);
  HttpResponse connectionTestResponse(Room& room, const HttpRequest& request);
  HttpResponse signal(Room& room, const HttpRequest& request, const Caller& caller,
                      const std::string& box, double now);
  HttpResponse announce(Room& room, const std::string& job, const HttpRequest& request,
                        double now);
  HttpResponse missing(Room& room, const std::string& job);
  HttpResponse chunk(Room& room, const std::string& job, const std::string& number,
                     HttpRequest& request, const Caller& caller, double now);
  HttpResponse commit(Room& room, const std::string& job, double now);
  HttpResponse cancel(Room& room, const std::string& job, const HttpRequest& request,
                      double now);
  HttpResponse status(Room& room, const std::string& job, const HttpRequest& request,
                      double now);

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

  std::mutex mutex_;
  std::unordered_set<std::string> enrolledKeys_;  // raw public keys as text
  std::map<std::string, Room> rooms_;
  std::uint64_t totalBytes_ = 0;
};

}  // namespace kv::relay
