// The choice of relay: the fall-over rule, room creation tried on the relay
// endpoints (RelayEndpoints::all(), with their tokens from
// ConnectionVault::relayEnrollments()) in order, and the enrolment sent before
// joining a share. Once a
// share exists both computers keep its relay; nothing here moves a connection.
#pragma once

#include <asio.hpp>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "records/RelayEndpoints.h"
#include "transport/RelayRecords.h"

namespace kv::RelayRouting {

// True when a failure shows the relay unavailable: a status decides alone
// (500-599); without one, the network codes -1001, -1003, -1004, -1005, -1006
// and -1009.
bool canTryNext(std::optional<int> httpStatus, std::optional<int> networkCode);
// The same rule for a caught failure (RelayFailure's status, NetworkError's
// code, neither for anything else).
bool canTryNext(std::exception_ptr failure);

struct CreatedRoom {
  RoomCreated room;
  std::string relay;  // the base URL of the relay that holds the room
};

// Creates the room on the first relay that accepts it, each tried with its own
// enrolment token in order; the next one only when canTryNext says so.
// Otherwise the failure is thrown (for the last one: its failure). An
// endpoint without a usable URL ends the creation with that error.
asio::awaitable<CreatedRoom> createRoom(std::vector<RelayEnrollment> enrollments);

// The enrolment whose URL equals relay (text equality) and whose token is not
// empty: only then does joining enrol first.
std::optional<RelayEnrollment> enrollmentFor(const std::vector<RelayEnrollment>& enrollments,
                                             const std::string& relay);
// Enrols at the invitation's relay when enrollmentFor finds one; a failure
// ends the join.
asio::awaitable<void> enrollForJoin(std::vector<RelayEnrollment> enrollments, std::string relay);

}  // namespace kv::RelayRouting
