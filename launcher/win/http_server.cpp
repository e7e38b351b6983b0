// The loopback page server: one accepting thread, each connection served on a thread of its own.
#include "shell.hpp"

#include "core/http.hpp"
#include "core/startup.hpp"
#include "core/texts.hpp"
#include "page_csp.hpp"
#include "scoped_win.hpp"

#include <ws2tcpip.h>

#include <cstdio>
#include <thread>

extern "C" const unsigned char _binary_app_html_start[];
extern "C" const unsigned char _binary_app_html_end[];

// Port the page is served on; 0 until the listener is bound, and waits in other threads poll it.
std::atomic<unsigned short> g_port{0};
std::atomic<int> g_http_on{0};
// The listening socket, taken by close_listener from whichever thread calls it first.
std::atomic<SOCKET> g_srv{INVALID_SOCKET};

int handle_host_command(const char *request, char *header, size_t header_cap, char *body, size_t body_cap);

namespace {

class SocketConnection final : public Connection {
public:
  explicit SocketConnection(SOCKET s) : s_(s) {}
  int receive(char *buf, int cap, int timeout_ms) override {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s_, &readable);
    // Splits the milliseconds, e.g. 2500 gives 2 seconds and 500000 microseconds.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // Winsock ignores select's first argument; a timeout (0) or an error both read as -1, while
    // recv's 0 for a closed peer passes through.
    if (select(0, &readable, nullptr, nullptr, &tv) <= 0)
      return -1;
    int n = recv(s_, buf, cap, 0);
    return n < 0 ? -1 : n;
  }
  int send_some(const char *data, int n) override { return send(s_, data, n, 0); }

private:
  SOCKET s_;
};

} // namespace

unsigned read_remembered_port() {
  wchar_t path[kPathChars];
  if (!app_file(path, kPortFileName))
    return 0;
  scoped_file f(_wfopen(path, L"rb"));
  if (!f)
    return 0;
  // The zeroed buffer and the one byte kept back leave the text terminated whatever fread reads.
  char text[16] = {};
  std::fread(text, 1, sizeof text - 1, f.get());
  return parse_port(text);
}

namespace {

void remember_port(unsigned port) {
  wchar_t path[kPathChars];
  if (!app_file(path, kPortFileName))
    return;
  char text[16];
  int n = format_port(text, sizeof text, port);
  if (scoped_file f{_wfopen(path, L"wb")})
    std::fwrite(text, 1, static_cast<size_t>(n), f.get());
}

// A socket listening on 127.0.0.1:port; empty on failure.
scoped_socket listen_on(unsigned port) {
  scoped_socket s(socket(AF_INET, SOCK_STREAM, 0));
  if (!s)
    return s;
  BOOL exclusive = TRUE; // nobody else may take over the page's address while we hold it
  setsockopt(s.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&exclusive),
             sizeof exclusive);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  // On any failure the socket is closed and the empty owner is returned.
  if (bind(s.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s.get(), 8) != 0)
    s.reset();
  return s;
}

// Reads back the port actually bound, which the system chose if port 0 was asked for; a failed
// getsockname leaves 0.
unsigned bound_port(SOCKET s) {
  sockaddr_in addr{};
  int len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
  return ntohs(addr.sin_port);
}

} // namespace

// The exchange hands the socket to exactly one caller; later calls get INVALID_SOCKET, which the
// owner treats as empty.
void close_listener() { const scoped_socket closing(g_srv.exchange(INVALID_SOCKET)); }

DWORD WINAPI http_thread(LPVOID) {
  const com_apartment com; // the install command creates shortcuts through COM
  const winsock_session winsock;
  if (!winsock.ready())
    return 1;

  const unsigned remembered = read_remembered_port();
  scoped_socket listener = listen_page_port(remembered, listen_on);
  if (!listener)
    return 0;
  const unsigned port = bound_port(listener.get());
  const port_update update = after_bind(remembered, port);
  if (update.log_change)
    logf(kLogPortChanged, remembered, port);
  if (update.write_file)
    remember_port(port);
  // Published only once the socket listens, so a browser started on this port finds it accepting.
  g_port = static_cast<unsigned short>(port);
  const SOCKET s = listener.release(); // close_listener closes it, from whichever thread
  g_srv = s;
  g_http_on = 1;

  const unsigned char *page = _binary_app_html_start;
  const long long page_length = _binary_app_html_end - _binary_app_html_start;
  static ConnectionSlots slots(kMaxConnections); // outlives the detached connection threads
  auto accept_one = [s](bool &transient) {
    scoped_socket c(accept(s, nullptr, nullptr));
    // An interrupted call or a client reset counts as transient; any other accept error sets the
    // flag false.
    if (!c) {
      const int error = WSAGetLastError();
      // WSAECONNRESET: a client that gave up before it was accepted
      transient = error == WSAEINTR || error == WSAECONNRESET;
    }
    return c;
  };
  auto serve = [page, page_length](scoped_socket c) {
    // The connection's thread takes the socket; page and length point at the embedded page, which
    // lives as long as the process.
    std::thread([c = std::move(c), page, page_length]() mutable {
      {
        const com_apartment thread_com; // the install command may run on this thread
        SocketConnection conn(c.get());
        serve_connection(conn, page, page_length, kPageCsp, handle_host_command);
        shutdown(c.get(), SD_BOTH);
        c.reset();
      }
      // Given back after the inner block, so the thread's COM, connection and socket are all
      // released before a new connection may take the slot.
      slots.give_back();
    }).detach();
  };
  run_accept_loop(slots, g_http_on, accept_one, serve);
  // The loop has ended; the listener is closed here unless another thread already took it.
  close_listener();
  return 0;
}
