#include "http/server.hpp"

#include "core/texts.hpp"
#include "http/stream.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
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

class Session;

// One event loop per thread, as many as cores: a connection lives on one loop for its whole
// life, so its handlers never run concurrently and need no strand or lock. Each loop keeps its
// connections' deadlines (checked by one sweep timer instead of a timer per read and write) and
// gathers its revision polls into batches.
struct Loop {
  Loop(Service &service, Clock::duration sweep_every) : svc(service), every(sweep_every), sweep(ioc) {}

  // Revision polls wait here for one database read shared by all that arrive together: the
  // first schedules the read behind the handlers already queued (the other connections'
  // requests that came in with it). A lone poll still goes out at once; every answer still
  // comes from the database, so a session ended through any instance is refused at the next
  // read.
  void add_poll(PollAsk ask, std::shared_ptr<Session> s);
  void flush_polls();
  void start_sweep();

  Service &svc;
  Clock::duration every;
  asio::io_context ioc{1};
  asio::steady_timer sweep;
  std::vector<std::weak_ptr<Session>> sessions;
  std::vector<PollAsk> asks;
  std::vector<std::shared_ptr<Session>> waiting;
  bool flush_posted = false;
};

class Session : public std::enable_shared_from_this<Session> {
public:
  Session(tcp::socket sock, Loop &loop, asio::thread_pool &pool, const ServerConfig &cfg)
      : sock_(std::move(sock)), loop_(loop), svc_(loop.svc), pool_(pool), cfg_(cfg) {}

  void start() {
    loop_.sessions.push_back(weak_from_this());
    beast::error_code ec;
    sock_.set_option(tcp::no_delay(true), ec);
    auto ep = sock_.remote_endpoint(ec);
    remote_ = ec ? "?" : ep.address().to_string();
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
    head_out_ += "\r\nAccess-Control-Allow-Origin: *\r\n";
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
      if (ec || !keep_alive)
        return self->close();
      self->head_ = false;
      self->preflight_ = false;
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

  // Between requests the connection may idle long; once a request has begun, its header must
  // arrive within the header timeout.
  void next_request() {
    if (closed_)
      return;
    parser_.emplace();
    parser_->body_limit(cfg_.body_limit);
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
      return read_body();
    deadline_ = Clock::now() + cfg_.header_timeout;
    http::async_read_header(sock_, buf_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (self->closed_ || self->read_failed(ec))
        return;
      self->read_body();
    });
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

  // Feeds the buffered bytes to the parser. True when that ended the reading of the request:
  // it was whole and is dispatched, or it was malformed and is answered.
  bool parse_buffered() {
    while (buf_.size() > 0 && !parser_->is_done()) {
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
    // Behind a reverse proxy on the same machine every peer is loopback; the proxy names the
    // client, so that sign-in limits still count per client.
    if ((remote_ == "127.0.0.1" || remote_ == "::1") && msg.count("X-Real-IP"))
      req->remote = std::string(msg["X-Real-IP"]);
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
  bool keep_alive_ = true;
  bool head_ = false;
  bool preflight_ = false;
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
  std::vector<std::unique_ptr<Loop>> loops;
  for (unsigned i = 0; i < std::max(1u, cfg.io_threads); i++)
    loops.push_back(std::make_unique<Loop>(svc, every));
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

  // New connections go to the loops in turn.
  size_t next = 0;
  std::function<void()> accept = [&] {
    Loop *to = loops[next++ % loops.size()].get();
    acc.async_accept(to->ioc, [&, to](beast::error_code aec, tcp::socket s) {
      if (aec == asio::error::operation_aborted)
        return;
      if (!aec) {
        auto session = std::make_shared<Session>(std::move(s), *to, pool, cfg);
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
