// The service's answers, independent of the network layer: the account API under
// /vellora/api and the update site under /vellora/. One request in, one reply out.
#pragma once

#include "store/store.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vs {

struct Request {
  std::string method; // "GET", "POST", ...
  std::string target; // path and query
  std::string authorization;
  std::string body;
  std::string remote; // client address, for sign-in limits
};

struct Reply {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
  std::string cache_control = "no-store";
  std::string location;
  // An event stream opened for this user (GET /events): the network layer hands the
  // connection to the stream instead of sending this reply. The stream lives while the session
  // `stream_token` (its hash) does.
  int64_t stream_user = 0;
  std::string stream_token;
};

class Service {
public:
  Service(Store &store, std::string site_dir);
  // Calls that hash passwords: the network layer runs them on the worker pool.
  bool is_slow(const Request &r) const;
  Reply handle(const Request &r);
  // A revision poll with a token and a valid `since`: fills `ask`. Such polls may be answered
  // together by answer_polls, with one read of the database for the lot; handle() answers
  // them too, one by one.
  bool as_poll(const Request &r, PollAsk &ask) const;
  std::vector<Reply> answer_polls(const std::vector<PollAsk> &asks);
  // Whether the session with this token hash is still live (an event stream asks now and then;
  // when the database cannot say, it counts as live).
  bool session_alive(const std::string &token_hash);
  // The revision counter of the session's user, or -1 when the session is not live.
  int64_t session_top(const std::string &token_hash);

private:
  Reply api(const Request &r, const std::string &path, const std::string &query);
  Reply site(const Request &r, const std::string &path);
  Store &store_;
  std::string site_dir_;
};

// Built-in files of the update site (manifest, icons, service worker): their bytes, or
// nullptr for other names.
const std::string *builtin_site_file(const std::string &name);
const char *site_content_type(const std::string &name);

// Copies a built page into the site folder and writes version.json from its own version; with a
// secret key (load_signing_key) also the page's signature, app.html.sig, which version.json
// carries as "sig". Returns "" on success, else what went wrong; `ver` receives the version.
std::string publish_page(const std::string &page_file, const std::string &site_dir, std::string &ver,
                         const std::string &secret = "");

} // namespace vs
