/*
 * Serves a teacher's calendar at a secret path and hands out that path. feed_calendar checks the
 * path's shape and hex digits, finds the owner through the token's hash, and renders the owner's
 * stored days with ical_feed; every failure gives the same 404 reply. feed_address makes a fresh
 * token, stores only its hash, and returns the plain path.
 */
#include "http/feed.hpp"

#include "core/clock.hpp"
#include "core/ical.hpp"
#include "core/texts.hpp"
#include "http/auth.hpp"

namespace vs {

namespace {

const std::string kPrefix = "/vellora/feed/";
const std::string kSuffix = ".ics";
constexpr size_t kTokenLength = 64; // new_token(): 256 bits in lowercase hex

Reply not_found() {
  Reply r;
  r.status = 404;
  r.body = std::string("{\"ok\":false,\"error\":\"") + txt::kNotFound + "\"}";
  return r;
}

} // namespace

bool is_feed_path(const std::string &path) { return path.compare(0, kPrefix.size(), kPrefix) == 0; }

Reply feed_calendar(Store &store, const std::string &path) {
  // The length check comes first, so the suffix compare stays in range and the token is exactly 64
  // characters: 14 + 64 + 4 = 82.
  if (path.size() != kPrefix.size() + kTokenLength + kSuffix.size() || !is_feed_path(path) ||
      path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return not_found();
  std::string token = path.substr(kPrefix.size(), kTokenLength);
  // Only lowercase hex passes, so an uppercase spelling of a valid token is refused.
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return not_found();
  auto user = store.feed_user(token_hash(token));
  if (!user)
    return not_found();
  StateRows st = store.state(*user);
  std::vector<FeedDay> days;
  days.reserve(st.days.size());
  for (auto &d : st.days)
    days.push_back({std::move(d.key), std::move(d.items)});
  Reply r;
  r.body = ical_feed(days, "u" + std::to_string(*user), clock_now_ms());
  r.content_type = "text/calendar; charset=utf-8";
  return r;
}

Reply feed_address(Store &store, int64_t user_id, bool renew) {
  std::string token = new_token();
  // On renew, `made` stays true because renew_feed's result is not checked, so the new path is
  // always returned.
  bool made = true;
  if (renew)
    store.renew_feed(user_id, token_hash(token), clock_now_ms());
  else
    made = store.add_feed(user_id, token_hash(token), clock_now_ms());
  Reply r;
  r.body =
      made ? "{\"ok\":true,\"path\":\"" + kPrefix + token + kSuffix + "\"}" : "{\"ok\":true,\"path\":null}";
  return r;
}

} // namespace vs
