// The sixteen phases of a print job. The order is part of the contract: the
// print engine selects phases by position, and the last five are terminal.
// The JSON form of a phase is its case name.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kv {

class JobPhase {
 public:
  enum Value : int {
    awaitingDocument,
    queued,
    atRelay,
    received,
    creating,
    created,
    sending,
    submitted,
    pending,
    printing,
    paused,
    completed,
    unconfirmed,
    cancelled,
    failed,
    uncertain,
  };
  static constexpr int count = 16;

  constexpr JobPhase(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }
  constexpr int position() const { return value_; }

  // completed, unconfirmed, cancelled, failed and uncertain: the job is finished.
  constexpr bool terminal() const { return value_ >= completed; }
  // The German text the user sees.
  std::string_view label() const;
  static std::array<JobPhase, count> all();

 private:
  Value value_;
};

// The case name, which is also the JSON form.
std::string_view toString(JobPhase phase);
// The case whose name equals text exactly (case-sensitive); nullopt otherwise.
std::optional<JobPhase> jobPhaseFromString(std::string_view text);

}  // namespace kv
