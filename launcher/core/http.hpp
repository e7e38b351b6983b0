// The page server's per-connection work on plain values: reading a request, choosing the reply,
// sending it. The platform layers own the sockets and hand each accepted one over as a Connection.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

inline constexpr int kRequestBufferSize = 4096; // at most 4095 received bytes and a terminating zero
inline constexpr int kHeaderBufferSize = 1024;  // the page header carries its policy
inline constexpr int kJsonBodySize = 1024;
inline constexpr int kFirstBytesWaitMs = 2000; // a silent client's connection ends after this
inline constexpr int kMaxConnections = 16;     // connections served at the same moment

struct Connection {
  // Waits at most `timeout_ms` for data; returns the count received, 0 when the peer closed, or -1
  // on error or time-out.
  virtual int receive(char *buf, int cap, int timeout_ms) = 0;
  // Sends some of `data`; returns the count sent, or 0 or less on failure.
  virtual int send_some(const char *data, int n) = 0;

protected:
  ~Connection() = default;
};

enum class RequestKind { HostCommand, Favicon, Page };

// Classifies by the first 12 bytes, case-sensitively; everything that is neither a host command
// nor a favicon request gets the page.
RequestKind classify_request(const char *request);

// True once the request headers are complete (an empty line) or a buffer of `cap` bytes is full
// (it holds cap - 1 bytes and the terminating zero).
bool request_complete(const char *request, int length, int cap);

// Reads one request into `buf` of `cap` bytes (kRequestBufferSize for the server), zero-terminated,
// until its headers are complete, the buffer is full, the peer stops sending, or `wait_ms` have
// passed since the start. Returns the number of bytes read (0 for an empty request).
int read_request(Connection &conn, char *buf, int cap, int wait_ms);

// What every reply carries: a loopback page must not be framed, sniffed or leak its address.
#define VL_SECURITY_HEADERS                                                                                  \
  "X-Frame-Options: DENY\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"

// Formats the page response header for a body of `length` bytes with the page's
// Content-Security-Policy `csp` (null for none); returns its length, or -1 when it does not fit.
int format_page_header(char *out, int cap, long long length, const char *csp);

inline constexpr char kFaviconResponse[] =
    "HTTP/1.1 204 No Content\r\n" VL_SECURITY_HEADERS "Connection: close\r\n\r\n";

// Fills `header` (`header_cap` bytes) and `body` (`body_cap` bytes) for a host-command request
// and returns the body's length.
using HostCommandHandler = int (*)(const char *request, char *header, size_t header_cap, char *body,
                                   size_t body_cap);

// Sends all `n` bytes unless a send fails; returns true when everything was sent.
bool send_all(Connection &conn, const char *data, long long n);

// Serves one accepted connection: reads the request, answers it (the page straight from `page`,
// never copied), then discards what else the client already sent, so that closing the socket
// does not reset a connection whose reply is still in flight.
void serve_connection(Connection &conn, const unsigned char *page, long long page_length,
                      const char *page_csp, HostCommandHandler host_command);

// The bounded set of connections served at once, each on a thread of its own, so that a silent
// or slow client never delays another. The accept loop takes a slot before it accepts (and waits
// while all are taken); the connection's thread gives it back when done.
class ConnectionSlots {
public:
  explicit ConnectionSlots(int count) : free_(count) {}
  void take() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return free_ > 0; });
    --free_;
  }
  int available() {
    std::lock_guard<std::mutex> lock(m_);
    return free_;
  }
  void give_back() {
    {
      std::lock_guard<std::mutex> lock(m_);
      ++free_;
    }
    cv_.notify_one();
  }

private:
  std::mutex m_;
  std::condition_variable cv_;
  int free_;
};

// After a failed accept: go on when the server still runs and the failure was transient (a signal,
// or a client that gave up before it was accepted); anything else would only fail again.
bool keep_accepting(bool running, bool transient);

// The page server's accept loop, until `running` is cleared or accepting fails for good. A slot is
// taken before each accept (waiting while all are taken) and given back when the accept fails;
// an accepted connection goes to `serve` together with the duty to give its slot back.
// `accept_one(transient)` returns an owner of the accepted socket, false on failure, and then sets
// `transient` for a failure worth another try.
template <typename Accept, typename Serve>
void run_accept_loop(ConnectionSlots &slots, const std::atomic<int> &running, Accept accept_one,
                     Serve serve) {
  while (running) {
    slots.take();
    bool transient = false;
    auto conn = accept_one(transient);
    if (!conn) {
      slots.give_back();
      if (keep_accepting(running != 0, transient))
        continue;
      return;
    }
    serve(std::move(conn));
  }
}
