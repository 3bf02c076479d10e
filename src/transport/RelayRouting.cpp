/*
 * Decides whether a failed relay call may be repeated on another relay and lets that answer drive
 * room creation. The exception overload of canTryNext only unpacks the failure; the overload on
 * plain codes judges it. Joining has no such loop: it looks up one enrolment and makes at most one
 * call.
 */
#include "transport/RelayRouting.h"

#include <algorithm>
#include <array>

#include "transport/NetworkError.h"
#include "transport/RelayCalls.h"
#include "transport/RelayFailure.h"

namespace kv::RelayRouting {

bool canTryNext(std::optional<int> httpStatus, std::optional<int> networkCode) {
  // A 404 gives false here even when a network code is passed along with it.
  if (httpStatus) return *httpStatus >= 500 && *httpStatus <= 599;
  if (!networkCode) return false;
  static constexpr std::array<int, 6> unavailable = {-1001, -1003, -1004, -1005, -1006, -1009};
  return std::find(unavailable.begin(), unavailable.end(), *networkCode) != unavailable.end();
}

bool canTryNext(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const RelayFailure& refusal) {
    return canTryNext(refusal.status, std::nullopt);
  } catch (const NetworkError& error) {
    return canTryNext(std::nullopt, error.code);
  } catch (...) {
    return false;
  }
}

asio::awaitable<CreatedRoom> createRoom(std::vector<RelayEnrollment> enrollments) {
  std::exception_ptr failure;
  for (const auto& enrollment : enrollments) {
    RelayClient relay{RelayEndpoints::requireUrl(enrollment), enrollment.token};
    try {
      RoomCreated room = co_await RelayCalls::createRoom(relay);
      co_return CreatedRoom{std::move(room), relay.base};
    } catch (...) {
      // Kept past the handler because the loop may stop after this pass; a later relay's failure
      // replaces it.
      failure = std::current_exception();
    }
    if (!canTryNext(failure)) break;
  }
  // Null only for an empty list, since a pass that gets here has stored its failure; rethrowing a
  // null pointer would be undefined.
  if (!failure) throw std::invalid_argument("no relay to create a room on");
  std::rethrow_exception(failure);
}

std::optional<RelayEnrollment> enrollmentFor(const std::vector<RelayEnrollment>& enrollments,
                                             const std::string& relay) {
  for (const auto& enrollment : enrollments) {
    if (!enrollment.url.empty() && enrollment.url == relay && !enrollment.token.empty())
      return enrollment;
  }
  return std::nullopt;
}

asio::awaitable<void> enrollForJoin(std::vector<RelayEnrollment> enrollments, std::string relay) {
  if (auto enrollment = enrollmentFor(enrollments, relay))
    co_await RelayCalls::enrollDevice(RelayClient{enrollment->url, enrollment->token});
}

}  // namespace kv::RelayRouting
