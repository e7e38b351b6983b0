#include "http/stream.hpp"

#include <boost/asio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vs {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

std::chrono::milliseconds heartbeat_every() {
  static const std::chrono::milliseconds every = [] {
    const char *t = std::getenv("VELLORA_STREAM_HEARTBEAT_MS");
    long v = t ? std::atol(t) : 0;
    return std::chrono::milliseconds(v > 0 ? v : 25000);
  }();
  return every;
}

class Stream;

// Every open stream of this process, by user. Streams live on the connection threads; news
// comes from any thread (a push's commit, the database's notices), so the index is locked and
// each stream is reached through its own executor.
struct Hub {
  struct Entry {
    Stream *raw;
    std::weak_ptr<Stream> stream;
  };
  std::mutex m;
  std::unordered_map<int64_t, std::vector<Entry>> by_user;
};

Hub &hub() {
  static Hub h;
  return h;
}

class Stream : public std::enable_shared_from_this<Stream> {
public:
  Stream(tcp::socket sock, Service &svc, const Reply &r)
      : sock_(std::move(sock)), timer_(sock_.get_executor()), svc_(svc), user_(r.stream_user),
        token_hash_(r.stream_token) {}

  ~Stream() {
    std::lock_guard<std::mutex> lock(hub().m);
    auto it = hub().by_user.find(user_);
    if (it == hub().by_user.end())
      return;
    auto &v = it->second;
    v.erase(std::remove_if(v.begin(), v.end(), [this](const Hub::Entry &e) { return e.raw == this; }),
            v.end());
    if (v.empty())
      hub().by_user.erase(it);
  }

  void start() {
    std::shared_ptr<Stream> oldest;
    {
      std::lock_guard<std::mutex> lock(hub().m);
      auto &v = hub().by_user[user_];
      v.push_back(Hub::Entry{this, weak_from_this()});
      if (v.size() > kStreamsPerUser)
        oldest = v.front().stream.lock();
    }
    if (oldest)
      asio::post(oldest->sock_.get_executor(), [oldest] { oldest->end(); });
    // Read once listening: a commit before this is in the counter, one after it is news.
    int64_t top = -1;
    try {
      top = svc_.session_top(token_hash_);
    } catch (const std::exception &) {
      top = 0; // the database cannot say now: the first news will
    }
    if (top < 0)
      return close(); // signed out since the request was answered
    out_ = "HTTP/1.1 200 OK\r\n"
           "Content-Type: text/event-stream; charset=utf-8\r\n"
           "Cache-Control: no-store\r\n"
           "Access-Control-Allow-Origin: *\r\n"
           "X-Accel-Buffering: no\r\n" // nginx: pass each event on at once
           "Transfer-Encoding: chunked\r\n\r\n";
    want_top_ = std::max(want_top_, top);
    pump();
    watch();
    arm();
  }

  // On the stream's executor.
  void news(int64_t top) {
    want_top_ = std::max(want_top_, top);
    pump();
  }

  // Ends the stream with the last chunk; the client learns that it ended, not that it broke.
  void end() {
    if (closed_ || ending_)
      return;
    ending_ = true;
    pump();
  }

  const asio::any_io_executor &executor() { return exec_; }

private:
  static void chunk(std::string &out, const std::string &data) {
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    out += size;
    out += data;
    out += "\r\n";
  }

  // Writes what is due, one write at a time: the newest revision (older news is superseded),
  // a heartbeat, or the end.
  void pump() {
    if (closed_ || writing_)
      return;
    if (want_top_ > sent_top_) {
      chunk(out_, "data: {\"top\":" + std::to_string(want_top_) + "}\n\n");
      sent_top_ = want_top_;
    } else if (beat_due_) {
      chunk(out_, ":\n\n");
    }
    beat_due_ = false;
    const bool last = ending_;
    if (last)
      out_ += "0\r\n\r\n";
    if (out_.empty())
      return;
    writing_ = true;
    asio::async_write(sock_, asio::buffer(out_),
                      [self = shared_from_this(), last](boost::system::error_code ec, size_t) {
                        self->writing_ = false;
                        self->stalled_ = 0;
                        self->out_.clear();
                        if (ec || last)
                          return self->close();
                        self->pump();
                      });
  }

  // The client sends nothing more; a read ends when it goes away.
  void watch() {
    sock_.async_read_some(asio::buffer(rd_),
                          [self = shared_from_this()](boost::system::error_code ec, size_t) {
                            if (ec)
                              return self->close();
                            self->watch();
                          });
  }

  void arm() {
    timer_.expires_after(heartbeat_every());
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->closed_)
        return;
      // A client that has not taken a write for two heartbeats is gone, or as good as.
      if (self->writing_ && ++self->stalled_ >= 2)
        return self->close();
      if (!self->svc_.session_alive(self->token_hash_))
        return self->end();
      self->beat_due_ = true;
      self->pump();
      self->arm();
    });
  }

  void close() {
    if (closed_)
      return;
    closed_ = true;
    boost::system::error_code ec;
    timer_.cancel();
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
  }

  tcp::socket sock_;
  asio::steady_timer timer_;
  asio::any_io_executor exec_{sock_.get_executor()};
  Service &svc_;
  int64_t user_;
  int64_t want_top_ = -1;
  int64_t sent_top_ = -1;
  std::string token_hash_;
  std::string out_;
  char rd_[16];
  int stalled_ = 0; // heartbeats passed while a write waited
  bool writing_ = false, beat_due_ = false, ending_ = false, closed_ = false;
};

} // namespace

void publish_change(int64_t user_id, int64_t top) {
  std::vector<std::shared_ptr<Stream>> to;
  {
    std::lock_guard<std::mutex> lock(hub().m);
    auto it = hub().by_user.find(user_id);
    if (it == hub().by_user.end())
      return;
    for (auto &e : it->second)
      if (auto s = e.stream.lock())
        to.push_back(std::move(s));
  }
  for (auto &s : to)
    asio::post(s->executor(), [s, top] { s->news(top); });
}

void start_event_stream(tcp::socket sock, Service &svc, const Reply &r) {
  auto s = std::make_shared<Stream>(std::move(sock), svc, r);
  asio::post(s->executor(), [s] { s->start(); });
}

} // namespace vs
