/*
 * Finds out whether a display answers by connecting to it and closing the connection at once. The
 * platform chosen for Qt is looked at first, then X, and the Wayland socket only if X fails. An
 * empty environment variable counts as unset.
 */
#include "ui/DisplayCheck.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace kv::ui {

namespace {

const char* variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

bool xServerReachable() {
  if (!variable("DISPLAY")) return false;
  // The connection Qt's xcb platform makes, authentication included.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  bool reachable = xcb_connection_has_error(connection) == 0;
  // xcb_connect() returns an object even when it fails, so it is released on both outcomes.
  xcb_disconnect(connection);
  return reachable;
}

bool compositorReachable() {
  const char* name = variable("WAYLAND_DISPLAY");
  if (!name) return false;
  std::string path = name;
  // A name such as wayland-0 is relative to XDG_RUNTIME_DIR; an absolute path is already the
  // socket.
  if (name[0] != '/') {
    const char* runtime = variable("XDG_RUNTIME_DIR");
    if (!runtime) return false;
    path = std::string(runtime) + "/" + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit as well: of Linux's 108 bytes, a path may use 107.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool reachable = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return reachable;
}

}  // namespace

bool displayNamed() {
  return variable("DISPLAY") || variable("WAYLAND_DISPLAY");
}

bool displayReachable() {
  if (const char* platform = variable("QT_QPA_PLATFORM")) {
    std::string_view first(platform);
    // Only the first entry of a fallback list counts: "wayland;xcb" gives "wayland". Without a
    // semicolon find() returns npos and the whole text stays.
    first = first.substr(0, first.find(';'));
    if (!first.starts_with("xcb") && !first.starts_with("wayland")) return true;
  }
  return xServerReachable() || compositorReachable();
}

}  // namespace kv::ui
