// Relay health: every built-in relay's health endpoint asked at once, each
// outcome recorded as it comes.
#include "app/ModelSupport.h"
#include "app/WaitGroup.h"
#include "transport/RelayCalls.h"

namespace kv {

namespace {

// The protocol this program speaks with its relays.
constexpr std::int64_t relayProtocol = 2;

}  // namespace

asio::awaitable<void> ApplicationModel::checkRelays() {
  auto body = [this] { return checkRelaysHere(); };
  return onHome(std::move(body));
}

asio::awaitable<void> ApplicationModel::checkRelaysHere() {
  // Up to the first wait nothing suspends: a second call while a check runs
  // finds the marks and returns without a request.
  for (const auto& relay : relays_)
    if (relay.checking) co_return;
  assign(lastRelayCheck_, clock_.now(), lastRelayCheckChanged, Field::lastRelayCheck);
  auto marked = relays_;
  for (auto& relay : marked) relay.checking = true;
  assignAlways(relays_, std::move(marked), relaysChanged, Field::relays);

  WaitGroup group(home_);
  auto self = shared_from_this();
  for (const auto& relay : relays_) {
    group.add();
    auto finished = [self, id = relay.id, group](std::exception_ptr failure,
                                                 RelayOutcome outcome) mutable {
      if (failure) outcome = RelayOutcome{false, userText(failure)};
      self->applyRelayOutcome(id, std::move(outcome));
      group.done();
    };
    asio::co_spawn(home_, askRelay(relay), asio::bind_executor(home_, std::move(finished)));
  }
  co_await group.wait();
}

asio::awaitable<ApplicationModel::RelayOutcome> ApplicationModel::askRelay(RelayHealth relay) {
  try {
    RelayClient client{RelayEndpoints::requireUrl(relay.id, relay.url), ""};
    HealthReply reply = co_await RelayCalls::health(std::move(client));
    if (reply.ok && reply.node == relay.id && reply.protocolVersion == relayProtocol)
      co_return RelayOutcome{true, AppText::reachableOverHttps};
    co_return RelayOutcome{false, AppText::unexpectedService};
  } catch (const std::exception& failure) {
    co_return RelayOutcome{false, failure.what()};
  }
}

void ApplicationModel::applyRelayOutcome(const std::string& id, RelayOutcome outcome) {
  auto relays = relays_;
  for (auto& relay : relays) {
    if (relay.id != id) continue;
    relay.checking = false;
    relay.reachable = outcome.reachable;
    relay.detail = std::move(outcome.detail);
    assignAlways(relays_, std::move(relays), relaysChanged, Field::relays);
    return;
  }
}

}  // namespace kv
