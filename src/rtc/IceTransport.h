// ICE through a libnice agent: one stream with one component over UDP, full
// gathering (host candidates and, with a STUN server, server-reflexive ones),
// credentials and candidates exchanged inside complete descriptions only.
//
// The agent runs on a GLib main loop of its own thread. Received datagrams and
// state changes are handed to the callbacks on that thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Bytes.h"

typedef struct _NiceAgent NiceAgent;
typedef struct _GMainContext GMainContext;

namespace kv::rtc {

class IceTransport {
 public:
  enum class State { connecting, connected, disconnected, failed };
  enum class GatheringState { idle, inProgress, complete };

  struct Config {
    // "stun:host[:port]"; empty for none.
    std::string stunServer;
    // Gather on this address only (e.g. "127.0.0.1"); empty for every interface.
    std::string bindAddress;
  };
  struct Callbacks {
    std::function<void(ByteView)> receive;
    std::function<void(State)> stateChanged;
    std::function<void(GatheringState)> gatheringChanged;
  };

  // Throws std::runtime_error when the agent cannot be made or the STUN server
  // is not a valid stun: URI that resolves.
  IceTransport(Config config, Callbacks callbacks);
  ~IceTransport();
  IceTransport(const IceTransport&) = delete;
  IceTransport& operator=(const IceTransport&) = delete;

  // The offerer controls. Set before gathering.
  void setControlling(bool controlling);
  void gather();
  GatheringState gatheringState() const { return gathering_.load(); }

  std::string localUfrag() const;
  std::string localPwd() const;
  // "candidate:…" values of the gathered local candidates.
  std::vector<std::string> localCandidates() const;

  // Starts the checks; candidates libnice cannot read (e.g. mDNS names) are
  // skipped. Returns false when the credentials are refused.
  bool setRemote(const std::string& ufrag, const std::string& pwd,
                 const std::vector<std::string>& candidates);

  // One datagram on the selected pair; false when there is none or it failed.
  bool send(ByteView datagram);

  // The context of the agent's loop, for timers of the layers above.
  GMainContext* context() const { return context_; }
  bool onLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Stops receiving and ends the loop thread; no callback runs afterwards.
  void stop();

 private:
  static void onReceive(NiceAgent*, unsigned stream, unsigned component, unsigned length,
                        char* buffer, void* self);
  static void onGatheringDone(NiceAgent*, unsigned stream, void* self);
  static void onComponentState(NiceAgent*, unsigned stream, unsigned component, unsigned state,
                               void* self);

  Callbacks callbacks_;
  GMainContext* context_ = nullptr;
  NiceAgent* agent_ = nullptr;
  unsigned stream_ = 0;
  std::thread thread_;
  std::mutex stopMutex_;
  bool stopped_ = false;
  std::atomic<GatheringState> gathering_{GatheringState::idle};
  std::atomic<bool> connected_{false};
  std::atomic<bool> quit_{false};
};

}  // namespace kv::rtc
