#include "http/server.hpp"

#include "core/texts.hpp"
#include "http/stream.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace vs {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

Reply error_reply(unsigned status, const char *text) {
  Reply r;
  r.status = status;
  r.body = std::string("{\"ok\":false,\"error\":\"") + text + "\"}";
  return r;
}

// The site's page and files may be neither framed nor sniffed and send no referrer. The page is
// one document of inline scripts and styles (a published update has other inline scripts than
// the built one, so hashes cannot name them): the shells' own policy (scripts/page-csp.mjs; a
// test holds the two equal), its own origin serving the site's files and the API. The API's
// JSON, never a document, is only kept from being sniffed as one: its replies stay small (a
// poll's header is most of it).
constexpr const char *kSitePolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; manifest-src 'self'; worker-src 'self'; connect-src 'self' https: http:; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// What all loops share: the counts that cap connections and the bodies held in memory.
struct Shared {
  std::atomic<size_t> connections{0};
  std::atomic<size_t> body_bytes{0};
  std::vector<asio::ip::address> trusted;

  // Takes `n` bytes of the body budget; false when they do not fit.
  bool reserve(size_t n, size_t cap) {
    size_t cur = body_bytes.load();
    do {
      if (n > cap - std::min(cap, cur))
        return false;
    } while (!body_bytes.compare_exchange_weak(cur, cur + n));
    return true;
  }

  // Gives bytes back. Once the last large body of a burst is gone, the freed memory goes back
  // to the system instead of staying with the allocator.
  void release(size_t n) {
    if (n == 0)
      return;
    if (body_bytes.fetch_sub(n) == n && n >= (1u << 20))
      malloc_trim(0);
  }
};

// An IPv4 peer seen through an IPv6 socket counts as its IPv4 address.
asio::ip::address plain(const asio::ip::address &a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

class Session;

// One event loop per thread, as many as cores: a connection lives on one loop for its whole
// life, so its handlers never run concurrently and need no strand or lock. Each loop keeps its
// connections' deadlines (checked by one sweep timer instead of a timer per read and write) and
// gathers its revision polls into batches.
struct Loop {
  Loop(Service &service, Shared &all, Clock::duration sweep_every)
      : svc(service), shared(all), every(sweep_every), sweep(ioc) {}

  // Revision polls wait here for one database read shared by all that arrive together: the
  // first schedules the read behind the handlers already queued (the other connections'
  // requests that came in with it). A lone poll still goes out at once; every answer still
  // comes from the database, so a session ended through any instance is refused at the next
  // read.
  void add_poll(PollAsk ask, std::shared_ptr<Session> s);
  void flush_polls();
  void start_sweep();

  Service &svc;
  Shared &shared;
  Clock::duration every;
  // Where the rest of a refused request is read to and dropped; the loop's one thread runs
  // each read in turn, so its connections can share it.
  std::array<char, 16384> drain{};
  asio::io_context ioc{1};
  asio::steady_timer sweep;
  std::vector<std::weak_ptr<Session>> sessions;
  std::vector<PollAsk> asks;
  std::vector<std::shared_ptr<Session>> waiting;
  bool flush_posted = false;
};

class Session : public std::enable_shared_from_this<Session> {
public:
  // `counted`: the connection holds one of the places; false when it came past the cap.
  Session(tcp::socket sock, Loop &loop, asio::thread_pool &pool, const ServerConfig &cfg, bool counted)
      : sock_(std::move(sock)), loop_(loop), svc_(loop.svc), pool_(pool), cfg_(cfg), counted_(counted) {}

  ~Session() {
    loop_.shared.release(reserved_);
    if (counted_)
      loop_.shared.connections.fetch_sub(1);
  }

  void start() {
    loop_.sessions.push_back(weak_from_this());
    beast::error_code ec;
    sock_.set_option(tcp::no_delay(true), ec);
    auto ep = sock_.remote_endpoint(ec);
    if (ec) {
      remote_ = "?";
    } else {
      auto addr = plain(ep.address());
      remote_ = addr.to_string();
      const auto &t = loop_.shared.trusted;
      proxied_ = std::find(t.begin(), t.end(), addr) != t.end();
    }
    if (!counted_)
      return send(error_reply(503, txt::kBusy), false);
    next_request();
  }

  // From the sweep: ends a connection whose read or write ran past its deadline.
  void check(Clock::time_point now) {
    if (now >= deadline_)
      close();
  }

  // The reply to the request just read.
  void answer(Reply r) { send(std::move(r), keep_alive_); }

  void send(Reply r, bool keep_alive) {
    head_out_.clear();
    head_out_ += "HTTP/1.1 ";
    head_out_ += std::to_string(r.status);
    head_out_ += ' ';
    auto reason = http::obsolete_reason(http::int_to_status(r.status));
    head_out_.append(reason.data(), reason.size());
    head_out_ += "\r\nAccess-Control-Allow-Origin: *\r\n"
                 "X-Content-Type-Options: nosniff\r\n";
    if (site_) {
      head_out_ += "X-Frame-Options: DENY\r\n"
                   "Referrer-Policy: no-referrer\r\n";
      header("Content-Security-Policy", kSitePolicy);
    }
    if (preflight_)
      head_out_ += "Access-Control-Allow-Methods: GET, POST, PUT, OPTIONS\r\n"
                   "Access-Control-Allow-Headers: Authorization, Content-Type\r\n"
                   "Access-Control-Max-Age: 86400\r\n";
    if (!r.content_type.empty())
      header("Content-Type", r.content_type);
    if (!r.cache_control.empty() && !preflight_)
      header("Cache-Control", r.cache_control);
    if (!r.location.empty())
      header("Location", r.location);
    // No body, and no length, where HTTP allows none.
    bool bodiless = r.status < 200 || r.status == 204 || r.status == 304;
    if (!bodiless)
      header("Content-Length", std::to_string(r.body.size()));
    if (!keep_alive)
      head_out_ += "Connection: close\r\n";
    head_out_ += "\r\n";
    body_out_ = (head_ || bodiless) ? std::string() : std::move(r.body);
    deadline_ = Clock::now() + cfg_.body_timeout;
    std::array<asio::const_buffer, 2> bufs{asio::buffer(head_out_), asio::buffer(body_out_)};
    asio::async_write(sock_, bufs, [self = shared_from_this(), keep_alive](beast::error_code ec, size_t) {
      self->body_out_ = std::string();
      self->loop_.shared.release(std::exchange(self->reserved_, 0));
      if (ec)
        return self->close();
      if (!keep_alive)
        return self->linger();
      self->head_ = false;
      self->preflight_ = false;
      self->site_ = false;
      self->next_request();
    });
  }

private:
  void header(const char *name, const std::string &value) {
    head_out_ += name;
    head_out_ += ": ";
    head_out_ += value;
    head_out_ += "\r\n";
  }

  // A reply that ends the connection has been sent: what the client still sends (the rest of a
  // refused body) is read and dropped for a short while, never kept, so that closing with
  // unread bytes does not reset the connection before the client has read the reply.
  void linger() {
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec)
      return close();
    if (!lingering_) {
      lingering_ = true;
      deadline_ = Clock::now() + cfg_.linger_timeout;
    }
    sock_.async_read_some(asio::buffer(loop_.drain),
                          [self = shared_from_this()](beast::error_code rec, size_t) {
                            if (rec || self->closed_)
                              return self->close();
                            self->linger();
                          });
  }

  // Between requests the connection may idle long; once a request has begun, its header must
  // arrive within the header timeout.
  void next_request() {
    if (closed_)
      return;
    if (buf_.capacity() > 65536 && buf_.size() < 65536) {
      // A large body passed through: keep only what is still unread.
      beast::flat_buffer rest;
      rest.commit(asio::buffer_copy(rest.prepare(buf_.size()), buf_.data()));
      buf_ = std::move(rest);
    }
    parser_.emplace();
    // The route's own limit is applied once the header names the route.
    parser_->body_limit(std::max(cfg_.body_limit, cfg_.small_body_limit));
    parser_->header_limit(16 * 1024);
    if (buf_.size() > 0) {
      read_header();
      return;
    }
    deadline_ = Clock::now() + cfg_.idle_timeout;
    sock_.async_read_some(buf_.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec)
        return self->close();
      self->buf_.commit(n);
      self->read_header();
    });
  }

  // A read that ended in an error: the reply that says why (too large, malformed), or the close
  // of a connection the client ended. False when the read went well.
  bool read_failed(beast::error_code ec) {
    if (!ec)
      return false;
    if (ec == http::error::body_limit)
      send(error_reply(413, txt::kTooLarge), false);
    else if (ec == http::error::header_limit)
      send(error_reply(431, txt::kBadBody), false);
    else if (ec == http::error::end_of_stream || ec == asio::error::eof ||
             ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
      close();
    else
      send(error_reply(400, txt::kBadBody), false);
    return true;
  }

  // What the buffer already holds is parsed at once: a request that came whole (the usual case,
  // a poll on a kept-alive connection) is answered without further trips through the loop, each
  // of which waits behind every other connection's ready handler.
  void read_header() {
    if (parse_buffered())
      return;
    if (parser_->is_header_done())
      return after_header();
    deadline_ = Clock::now() + cfg_.header_timeout;
    http::async_read_header(sock_, buf_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (self->closed_ || self->read_failed(ec))
        return;
      self->after_header();
    });
  }

  // The header is in and a body follows: it is read only when the request may have it. A call
  // that needs a token is refused without one before a byte of its body is read; a body past its
  // route's limit, or past what all connections may hold at once, is refused too.
  void after_header() {
    if (parser_->is_done())
      return dispatch();
    auto &msg = parser_->get();
    Request head;
    head.method = std::string(msg.method_string());
    head.target = std::string(msg.target());
    head.authorization = std::string(msg[http::field::authorization]);
    const size_t limit = svc_.takes_large_body(head) ? cfg_.body_limit : cfg_.small_body_limit;
    const auto length = parser_->content_length();
    if (length && *length > limit)
      return send(error_reply(413, txt::kTooLarge), false);
    site_ = head.target.compare(0, 13, "/vellora/api/") != 0;
    if (auto refusal = svc_.before_body(head))
      return send(std::move(*refusal), false);
    parser_->body_limit(limit);
    const size_t need = length ? static_cast<size_t>(*length) : limit;
    if (!loop_.shared.reserve(need, cfg_.max_body_memory))
      return send(error_reply(503, txt::kBusy), false);
    reserved_ = need;
    if (beast::iequals(msg[http::field::expect], "100-continue")) {
      static const char go_on[] = "HTTP/1.1 100 Continue\r\n\r\n";
      deadline_ = Clock::now() + cfg_.body_timeout;
      asio::async_write(sock_, asio::buffer(go_on, sizeof go_on - 1),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (ec)
                            return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    if (parser_->is_done())
      return dispatch();
    deadline_ = Clock::now() + cfg_.body_timeout;
    http::async_read(sock_, buf_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (self->closed_ || self->read_failed(ec))
        return;
      self->dispatch();
    });
  }

  // Feeds the buffered bytes to the parser up to the end of the header. True when that ended the
  // reading of the request: it was whole and is dispatched, or it was malformed and is answered.
  bool parse_buffered() {
    while (buf_.size() > 0 && !parser_->is_header_done()) {
      beast::error_code ec;
      size_t used = parser_->put(buf_.data(), ec);
      buf_.consume(used);
      if (ec == http::error::need_more)
        return false;
      if (read_failed(ec))
        return true;
      if (used == 0)
        return false;
    }
    if (!parser_->is_done())
      return false;
    dispatch();
    return true;
  }

  void dispatch() {
    auto &msg = parser_->get();
    keep_alive_ = msg.keep_alive();
    head_ = msg.method() == http::verb::head;
    site_ = msg.target().substr(0, 13) != "/vellora/api/";
    // Nothing of ours is pending on the connection while the answer is made.
    deadline_ = Clock::time_point::max();
    if (msg.method() == http::verb::options) {
      Reply r;
      r.status = 204;
      r.content_type.clear();
      preflight_ = true;
      return send(std::move(r), keep_alive_);
    }
    preflight_ = false;
    auto req = std::make_shared<Request>();
    req->method = std::string(msg.method_string());
    if (head_)
      req->method = "GET";
    req->target = std::string(msg.target());
    req->authorization = std::string(msg[http::field::authorization]);
    req->body = std::move(msg.body());
    req->remote = remote_;
    // Behind a reverse proxy every request comes from the proxy, which names the client, so
    // that sign-in limits still count per client. Only a proxy the service was told of is
    // believed: any other peer could name any address.
    if (proxied_ && msg.count("X-Real-IP")) {
      beast::error_code ec;
      auto client = asio::ip::make_address(std::string(msg["X-Real-IP"]), ec);
      if (!ec)
        req->remote = plain(client).to_string();
    }
    PollAsk ask;
    if (svc_.as_poll(*req, ask))
      return loop_.add_poll(std::move(ask), shared_from_this());
    if (svc_.is_slow(*req)) {
      // Password hashing on the pool; the reply comes back to this connection's loop.
      asio::post(pool_, [self = shared_from_this(), req]() {
        auto reply = std::make_shared<Reply>(self->svc_.handle(*req));
        asio::post(self->loop_.ioc, [self, reply]() { self->send(std::move(*reply), self->keep_alive_); });
      });
      return;
    }
    Reply reply = svc_.handle(*req);
    // An event stream: the connection is the stream's from now on.
    if (reply.stream_user != 0) {
      closed_ = true;
      return start_event_stream(std::move(sock_), svc_, reply);
    }
    send(std::move(reply), keep_alive_);
  }

  void close() {
    if (closed_)
      return;
    closed_ = true;
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    sock_.close(ec);
  }

  tcp::socket sock_;
  Loop &loop_;
  Service &svc_;
  asio::thread_pool &pool_;
  const ServerConfig &cfg_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string head_out_, body_out_;
  std::string remote_;
  Clock::time_point deadline_ = Clock::time_point::max();
  const bool counted_;
  size_t reserved_ = 0; // bytes of the body budget this request holds
  bool proxied_ = false;
  bool keep_alive_ = true;
  bool head_ = false;
  bool preflight_ = false;
  bool site_ = false; // the reply is the update site's, not the API's
  bool lingering_ = false;
  bool closed_ = false;
};

void Loop::add_poll(PollAsk ask, std::shared_ptr<Session> s) {
  asks.push_back(std::move(ask));
  waiting.push_back(std::move(s));
  if (!flush_posted) {
    flush_posted = true;
    asio::post(ioc, [this] { flush_polls(); });
  }
}

void Loop::flush_polls() {
  flush_posted = false;
  std::vector<PollAsk> batch;
  std::vector<std::shared_ptr<Session>> to;
  batch.swap(asks);
  to.swap(waiting);
  std::vector<Reply> replies = svc.answer_polls(batch);
  for (size_t i = 0; i < to.size(); i++)
    to[i]->answer(std::move(replies[i]));
}

void Loop::start_sweep() {
  sweep.expires_after(every);
  sweep.async_wait([this](beast::error_code ec) {
    if (ec)
      return;
    auto now = Clock::now();
    // Ended connections leave the list.
    size_t kept = 0;
    for (size_t i = 0; i < sessions.size(); i++)
      if (auto s = sessions[i].lock()) {
        s->check(now);
        if (kept != i)
          sessions[kept] = std::move(sessions[i]);
        kept++;
      }
    sessions.resize(kept);
    start_sweep();
  });
}

} // namespace

int serve(Service &svc, const ServerConfig &cfg,
          const std::function<void(const std::string &, unsigned short)> &ready) {
  // Deadlines are checked a few times within the shortest timeout, at least once a second.
  auto every = std::clamp<Clock::duration>(cfg.header_timeout / 4, std::chrono::milliseconds(10),
                                           std::chrono::seconds(1));
  Shared shared;
  for (const auto &t : cfg.trusted_proxies) {
    beast::error_code ec;
    auto a = asio::ip::make_address(t, ec);
    if (ec) {
      std::cerr << "vellora-server: not an address: " << t << "\n";
      return 1;
    }
    shared.trusted.push_back(plain(a));
  }
  std::vector<std::unique_ptr<Loop>> loops;
  for (unsigned i = 0; i < std::max(1u, cfg.io_threads); i++)
    loops.push_back(std::make_unique<Loop>(svc, shared, every));
  asio::thread_pool pool(cfg.hash_threads);
  asio::io_context &main = loops[0]->ioc;
  beast::error_code ec;
  auto addr = asio::ip::make_address(cfg.host, ec);
  if (ec) {
    std::cerr << "vellora-server: not an address: " << cfg.host << "\n";
    return 1;
  }
  tcp::endpoint ep(addr, cfg.port);
  tcp::acceptor acc(main);
  acc.open(ep.protocol(), ec);
  if (!ec)
    acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec)
    acc.bind(ep, ec);
  if (!ec)
    acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::cerr << "vellora-server: cannot listen on " << cfg.host << ":" << cfg.port << ": " << ec.message()
              << "\n";
    return 1;
  }
  auto bound = acc.local_endpoint();

  // New connections go to the loops in turn. Past the cap a connection is still taken, to be
  // told 503 and closed. A failed accept (no descriptor or memory left: the connection waits in
  // the listen queue) is tried again after a pause that grows to half a second, instead of at
  // once and forever while nothing changes.
  size_t next = 0;
  asio::steady_timer pause(main);
  Clock::duration backoff{};
  std::function<void()> accept = [&] {
    Loop *to = loops[next++ % loops.size()].get();
    acc.async_accept(to->ioc, [&, to](beast::error_code aec, tcp::socket s) {
      if (aec == asio::error::operation_aborted)
        return;
      if (aec && aec != asio::error::connection_aborted) {
        if (backoff == Clock::duration{}) {
          std::cerr << "vellora-server: cannot accept a connection (" << aec.message()
                    << "); new connections wait" << std::endl;
          backoff = std::chrono::milliseconds(10);
        } else {
          backoff = std::min<Clock::duration>(backoff * 2, std::chrono::milliseconds(500));
        }
        pause.expires_after(backoff);
        pause.async_wait([&](beast::error_code tec) {
          if (!tec)
            accept();
        });
        return;
      }
      if (!aec) {
        if (backoff != Clock::duration{}) {
          backoff = {};
          std::cerr << "vellora-server: accepting connections again" << std::endl;
        }
        const bool counted = shared.connections.fetch_add(1) < cfg.max_connections;
        if (!counted)
          shared.connections.fetch_sub(1);
        auto session = std::make_shared<Session>(std::move(s), *to, pool, cfg, counted);
        asio::post(to->ioc, [session] { session->start(); });
      }
      accept();
    });
  };
  accept();
  for (auto &l : loops)
    l->start_sweep();

  asio::signal_set signals(main, SIGINT, SIGTERM);
  signals.async_wait([&](beast::error_code, int) {
    beast::error_code ignored;
    acc.close(ignored);
    pause.cancel();
    for (auto &l : loops)
      l->ioc.stop();
  });
  ready(bound.address().to_string(), bound.port());

  std::vector<std::thread> threads;
  for (size_t i = 1; i < loops.size(); i++)
    threads.emplace_back([&l = *loops[i]] { l.ioc.run(); });
  main.run();
  for (auto &t : threads)
    t.join();
  pool.stop();
  pool.join();
  return 0;
}

} // namespace vs
