// ICE through a libnice agent: one stream with one component over UDP, full
// gathering (host candidates and, with a STUN server, server-reflexive ones),
// credentials and candidates exchanged inside complete descriptions only.
//
// The agent runs on a GLib main loop of its own thread. Received datagrams and
// state changes are handed to the callbacks on that thread. Once a pair is
// selected, datagrams travel in batches on its socket (DatagramPath) while the
// agent keeps every STUN exchange; without a pair, or when the socket cannot
// be shared, they go through the agent one by one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/Bytes.h"
#include "rtc/DatagramPath.h"
#include "rtc/StunResolver.h"

typedef struct _NiceAgent NiceAgent;
typedef struct _NiceCandidate NiceCandidate;
typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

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
    // Datagrams in arrival order; the views are valid during the call only.
    std::function<void(std::span<const ByteView>)> receive;
    std::function<void(State)> stateChanged;
    std::function<void(GatheringState)> gatheringChanged;
  };

  // Throws std::runtime_error when the agent cannot be made or the STUN server
  // is not a valid stun: URI. Its name is looked up without holding up the
  // caller for more than a moment (StunResolver).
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
  // Datagrams in order on the selected pair; false when any was not sent.
  bool send(std::span<const ByteView> datagrams);
  // True while datagrams travel on the pair's socket directly (tests).
  bool batched() const;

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
  static void onSelectedPair(NiceAgent*, unsigned stream, unsigned component, NiceCandidate* local,
                             NiceCandidate* remote, void* self);
  static int onPathReadable(int fd, unsigned condition, void* self);

  void enlargeBuffers();
  // Both on the loop thread (or after it has ended).
  void openPath(NiceCandidate* remote);
  void closePath();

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

  // Replaced on the loop thread only; senders on other threads hold the mutex
  // while they use it.
  mutable std::mutex pathMutex_;
  std::unique_ptr<DatagramPath> path_;
  GSource* pathSource_ = nullptr;
};

}  // namespace kv::rtc
