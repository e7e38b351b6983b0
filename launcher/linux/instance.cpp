/*
 * Keeps one shell per user and data folder: the first start holds an exclusive flock on a file in
 * the data folder and listens on an abstract Unix socket named from that folder and the user id. A
 * later start connects there and sends one "open" line. Both ends refuse a peer with another user
 * id, read through SO_PEERCRED.
 */
#include "instance.hpp"

#include "core/startup.hpp"
#include "core/texts.hpp"

#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

static const char kOpenRequest[] = "open\n";

// An abstract socket: its name always fits, whatever the data folder's length, and it vanishes
// with the shell. Abstract names carry no permissions, so both ends check the other's user.
static socklen_t socket_address(const std::string &app_dir, sockaddr_un &addr) {
  const std::string name = instance_socket_name(app_dir.c_str(), static_cast<unsigned>(getuid()));
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size()); // sun_path[0] == 0: abstract
  // The length counts the leading zero byte and the name but no terminator, because abstract names
  // are compared byte for byte.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

static bool peer_is_us(int s) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

instance_lock_state take_instance_lock(const std::string &app_dir, scoped_fd &lock) {
  const std::string path = app_dir + "/" + kInstanceLockName;
  scoped_fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd)
    return instance_lock_state::missing;
  // LOCK_NB makes a held lock fail at once instead of waiting; on failure fd closes on return, so
  // only the holder's descriptor keeps the lock.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return instance_lock_state::taken;
  lock = std::move(fd);
  return instance_lock_state::held;
}

scoped_fd listen_for_later_starts(const std::string &app_dir) {
  sockaddr_un addr;
  const socklen_t len = socket_address(app_dir, addr);
  scoped_fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s && (bind(s.get(), reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(s.get(), 8) != 0))
    s.reset();
  return s;
}

bool notify_running_shell(const std::string &app_dir) {
  sockaddr_un addr;
  const socklen_t len = socket_address(app_dir, addr);
  const scoped_fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return s && connect(s.get(), reinterpret_cast<sockaddr *>(&addr), len) == 0 && peer_is_us(s.get()) &&
         send(s.get(), kOpenRequest, sizeof kOpenRequest - 1, MSG_NOSIGNAL) == sizeof kOpenRequest - 1;
}

bool read_open_request(int connection) {
  if (!peer_is_us(connection))
    return false;
  char buf[16] = {};
  pollfd p{connection, POLLIN, 0};
  if (poll(&p, 1, 1000) <= 0)
    return false;
  ssize_t n = recv(connection, buf, sizeof buf - 1, 0);
  // Only the first four bytes are compared, so "open" counts with or without its newline or
  // anything after it; buf is zero-filled and read one byte short, so it stays terminated.
  return n > 0 && std::strncmp(buf, kOpenRequest, 4) == 0;
}
