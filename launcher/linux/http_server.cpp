// The loopback page server: one accepting thread, each connection served on a thread of its own.
#include "shell.hpp"

#include "core/http.hpp"
#include "core/startup.hpp"
#include "core/texts.hpp"
#include "page_csp.hpp"
#include "scoped_posix.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern "C" const unsigned char _binary_app_html_start[];
extern "C" const unsigned char _binary_app_html_end[];

std::atomic<unsigned short> g_port{0};
std::atomic<int> g_http_on{0};
std::atomic<int> g_srv{-1};
std::atomic<unsigned> g_connections{0};

int handle_host_command(const char *request, char *header, size_t header_cap, char *body, size_t body_cap);

unsigned read_remembered_port() {
  std::string path, text;
  return app_file(path, kPortFileName) && read_file(path, 16, text) ? parse_port(text.c_str()) : 0;
}

namespace {

class SocketConnection final : public Connection {
public:
  explicit SocketConnection(int s) : s_(s) {}
  int receive(char *buf, int cap, int timeout_ms) override {
    pollfd p{s_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
      return -1;
    ssize_t n = recv(s_, buf, static_cast<size_t>(cap), 0);
    return n < 0 ? -1 : static_cast<int>(n);
  }
  int send_some(const char *data, int n) override {
    return static_cast<int>(send(s_, data, static_cast<size_t>(n), MSG_NOSIGNAL));
  }

private:
  int s_;
};

void remember_port(unsigned port) {
  std::string path;
  char text[16];
  int n = format_port(text, sizeof text, port);
  if (app_file(path, kPortFileName))
    replace_file(path, std::string(text, static_cast<size_t>(n)), 0600);
}

// A socket listening on 127.0.0.1:port; empty on failure.
scoped_fd listen_on(unsigned port) {
  scoped_fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s)
    return s;
  // Lets a restarted shell take its old port back while closed connections linger in TIME_WAIT;
  // on Linux it never lets two sockets listen on the same port.
  int on = 1;
  setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(s.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s.get(), 8) != 0)
    s.reset();
  return s;
}

unsigned bound_port(int s) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
  return ntohs(addr.sin_port);
}

} // namespace

void close_listener() {
  const scoped_fd closing(g_srv.exchange(-1));
  if (closing)
    shutdown(closing.get(), SHUT_RDWR); // wakes a blocked accept, which close alone does not on Linux
}

void http_thread() {
  const unsigned remembered = read_remembered_port();
  scoped_fd listener = listen_page_port(remembered, listen_on);
  if (!listener)
    return;
  const unsigned port = bound_port(listener.get());
  const port_update update = after_bind(remembered, port);
  if (update.log_change)
    logf(kLogPortChanged, remembered, port);
  if (update.write_file)
    remember_port(port);
  g_port = static_cast<unsigned short>(port);
  const int s = listener.release(); // close_listener closes it, from whichever thread
  g_srv = s;
  g_http_on = 1;

  const unsigned char *page = _binary_app_html_start;
  const long long page_length = _binary_app_html_end - _binary_app_html_start;
  static ConnectionSlots slots(kMaxConnections); // outlives the detached connection threads
  auto accept_one = [s](bool &transient) {
    scoped_fd c(accept4(s, nullptr, nullptr, SOCK_CLOEXEC));
    if (!c) // a client that gave up before being accepted is no reason to stop
      transient = errno == EINTR || errno == ECONNABORTED;
    return c;
  };
  auto serve = [page, page_length](scoped_fd c) {
    std::thread([c = std::move(c), page, page_length]() mutable {
      SocketConnection conn(c.get());
      serve_connection(conn, page, page_length, kPageCsp, handle_host_command);
      ++g_connections;
      shutdown(c.get(), SHUT_RDWR);
      c.reset();
      slots.give_back();
    }).detach();
  };
  run_accept_loop(slots, g_http_on, accept_one, serve);
  close_listener();
}
