// Reaches into a DirectTransport's tables and internal steps, always on its
// own executor, for tests that must plant a session or look at what a frame
// did to the tables.
#pragma once

#include <optional>
#include <string>

#include "transport/DirectTransport.h"

namespace kv {

class DirectTransportTestAccess {
 public:
  using SessionPointer = std::shared_ptr<DirectSession>;

  // Runs fn(transport) on the transport's executor and waits for its value.
  template <class F>
  static auto onExecutor(DirectTransport& transport, F fn) {
    using T = std::invoke_result_t<F&, DirectTransport&>;
    auto* self = &transport;
    return runBlocking(transport.executor_.run([self, fn]() -> asio::awaitable<T> {
      if constexpr (std::is_void_v<T>) {
        fn(*self);
        co_return;
      } else {
        co_return fn(*self);
      }
    }));
  }

  static SessionPointer session(DirectTransport& transport, const std::string& connection) {
    return onExecutor(transport,
                      [connection](DirectTransport& t) { return t.current(connection); });
  }
  static void plant(DirectTransport& transport, SessionPointer session) {
    onExecutor(transport,
               [session](DirectTransport& t) { t.sessions_[session->connection.id] = session; });
  }
  static void setEngine(DirectTransport& transport, const std::string& connection,
                        WeakPrintEngine engine) {
    onExecutor(transport,
               [connection, engine](DirectTransport& t) { t.engines_[connection] = engine; });
  }
  // Hands a frame to receive() as the polling pass does; the failure text or "".
  static std::string receive(DirectTransport& transport, Bytes frame, SessionPointer session) {
    auto* self = &transport;
    return runBlocking(
        transport.executor_.run([self, frame, session]() -> asio::awaitable<std::string> {
          std::string failure;
          try {
            co_await self->receive(frame, session);
          } catch (const std::exception& error) {
            failure = error.what();
          }
          if (!failure.empty()) session->clearReceiving();
          co_return failure;
        }));
  }
  // Sends one request of the peer over the session; its request id.
  static std::string request(DirectTransport& transport, DirectControl control,
                             SessionPointer session) {
    auto* self = &transport;
    return runBlocking(
        transport.executor_.run([self, control, session]() -> asio::awaitable<std::string> {
          co_return co_await self->sendRequest(control, session);
        }));
  }
  // Waits for the reply to a request: "" for an ack, else the failure's text.
  static std::string awaitReply(DirectTransport& transport, std::string request,
                                SessionPointer session) {
    auto* self = &transport;
    return runBlocking(
        transport.executor_.run([self, request, session]() -> asio::awaitable<std::string> {
          try {
            co_await self->awaitReply(request, session);
          } catch (const std::exception& error) {
            co_return std::string(error.what());
          }
          co_return std::string();
        }));
  }
  static void sendFrame(DirectTransport& transport, Bytes frame, SessionPointer session) {
    auto* self = &transport;
    runBlocking(transport.executor_.run([self, frame, session]() -> asio::awaitable<void> {
      co_await self->sendBytes(frame, session);
    }));
  }
};

}  // namespace kv
