// The account API. Every reply is a JSON object with `ok`; failures carry a short Chinese
// `error` and a meaningful HTTP status beside it.
#include "core/clock.hpp"
#include "core/history.hpp"
#include "core/jstext.hpp"
#include "core/sync.hpp"
#include "core/texts.hpp"
#include "core/validate.hpp"
#include "http/auth.hpp"
#include "http/service.hpp"
#include "http/stream.hpp"
#include "limits.hpp"

#include <chrono>
#include <ctime>
#include <functional>
#include <limits>
#include <set>

namespace vs {

namespace {

// Sessions last 30 days from their latest extension; the store is given this length and the
// once-a-day slack on every session lookup and poll.
constexpr int64_t kDayMs = 24LL * 3600 * 1000;
constexpr int64_t kSessionMs = 30 * kDayMs;
constexpr int64_t kSessionSlackMs = kDayMs; // a session is extended at most once a day
// Rate limit for password checks: 10 failures counted since 15 minutes ago, per account name key
// and separately per remote address.
constexpr int64_t kLimitWindowMs = 15LL * 60 * 1000;
constexpr int64_t kLimitTries = 10;

int64_t now_ms() { return clock_now_ms(); }

// The local calendar date as YYYY-MM-DD, the form the store's statistics take for "today"; the
// buffer is far larger than the 10 characters a four-digit year needs.
std::string today_key() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

// Error reply: the given status and {"ok":false,"error":"..."} with the text quoted by
// js_quote_to.
Reply fail(unsigned status, const std::string &text) {
  Reply r;
  r.status = status;
  r.body = "{\"ok\":false,\"error\":";
  js_quote_to(text, r.body);
  r.body += "}";
  return r;
}

// {"ok":true,...} with the given members (a JSON object) appended.
Reply ok(const Json &fields = Json::object()) {
  // Status is left at Reply's default; every success reply is built here or by hand in the same
  // {"ok":true,...} form.
  Reply r;
  r.body = "{\"ok\":true";
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    r.body += ",";
    js_quote_to(it.key(), r.body);
    r.body += ":";
    js_stringify_to(it.value(), r.body);
  }
  // Callers that add raw state text pop this closing brace, append, then close it again, so the
  // body must end in exactly this character.
  r.body += "}";
  return r;
}

// Only public profile fields; the password hash never leaves, and status is added by the admin
// listing alone.
Json user_json(const User &u) {
  Json j = Json::object();
  j["id"] = u.id;
  j["username"] = u.username;
  j["displayName"] = u.display_name;
  j["avatar"] = u.avatar;
  j["theme"] = u.theme;
  j["role"] = u.role;
  return j;
}

// The state object's members, written from stored text: "days":{..},"rev":{..},"settings":..,"settingsRev":N.
// With `keep`, only the days it accepts, and the user's revision counter as "top" after them.
void state_members(const StateRows &st, std::string &out,
                   const std::function<bool(const DayRow &)> &keep = nullptr) {
  // Capacity is estimated only for the unfiltered form: each day costs its stored list text plus
  // about 48 bytes for its key and revision.
  if (!keep) {
    size_t need = out.size() + 64;
    for (const auto &d : st.days)
      need += d.items.size() + 48; // the list, its key and its revision
    out.reserve(need);
  }
  // The days map and the rev map walk the same rows with the same filter, so their keys always
  // match one for one.
  out += "\"days\":{";
  bool first = true;
  for (const auto &d : st.days) {
    if (keep && !keep(d))
      continue;
    if (!first)
      out += ",";
    first = false;
    js_quote_to(d.key, out);
    out += ":";
    // Stored list text is copied verbatim as JSON, never reparsed.
    out += d.items;
  }
  out += "},\"rev\":{";
  first = true;
  for (const auto &d : st.days) {
    if (keep && !keep(d))
      continue;
    if (!first)
      out += ",";
    first = false;
    js_quote_to(d.key, out);
    out += ":" + std::to_string(d.rev);
  }
  out += "},\"settings\":";
  // A user with no stored settings gets an empty object, so the reply stays valid JSON.
  out += st.settings.empty() ? "{}" : st.settings;
  out += ",\"settingsRev\":" + std::to_string(st.settings_rev);
  // Filtered replies carry the user's counter so a device can ask for later changes next time,
  // e.g. since=5 keeps a day at rev 7 and leaves one at rev 3 out.
  if (keep)
    out += ",\"top\":" + std::to_string(st.top_rev);
}

std::string state_object(const StateRows &st) {
  std::string out = "{";
  state_members(st, out);
  return out + "}";
}

// Value of one hex digit in either case, -1 for anything else; url_decode uses the -1 to leave
// malformed escapes untouched.
int hexval(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Form decoding: '+' becomes a space and %XX its byte, so "a%2Bb+c" gives "a+b c"; a '%' without
// two hex digits after it, as in "%4G", is kept literally.
std::string url_decode(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '+')
      out.push_back(' ');
    else if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2])));
      i += 2;
    } else
      out.push_back(s[i]);
  }
  return out;
}

// The value of one query parameter; `found` tells whether it was there.
std::string query_param(const std::string &query, const std::string &name, bool *found = nullptr) {
  size_t p = 0;
  while (p <= query.size()) {
    size_t amp = query.find('&', p);
    if (amp == std::string::npos)
      amp = query.size();
    std::string part = query.substr(p, amp - p);
    size_t eq = part.find('=');
    if (url_decode(part.substr(0, eq)) == name) {
      if (found)
        *found = true;
      return eq == std::string::npos ? "" : url_decode(part.substr(eq + 1));
    }
    p = amp + 1;
  }
  if (found)
    *found = false;
  return "";
}

// A non-negative decimal integer of at most 15 digits, else -1.
int64_t parse_count(const std::string &s) {
  if (s.empty() || s.size() > 15)
    return -1;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Strips a "Bearer "/"bearer " prefix and surrounding spaces and tabs; a header without the prefix
// is taken whole as the token, so "Bearer abc " and "abc" both give "abc".
std::string bearer(const std::string &h) {
  std::string t = h;
  if (t.size() >= 7 && (t.compare(0, 7, "Bearer ") == 0 || t.compare(0, 7, "bearer ") == 0))
    t = t.substr(7);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
    t.pop_back();
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
    t.erase(0, 1);
  return t;
}

// A parsed JSON object body, or nothing (with the reply to send in `err`).
bool body_object(const Request &r, Json &out, Reply &err) {
  out = js_parse(r.body);
  if (out.is_discarded()) {
    err = fail(400, txt::kBadJson);
    return false;
  }
  if (!out.is_object()) {
    err = fail(400, txt::kBadBody);
    return false;
  }
  return true;
}

// A member that must be text when present: `present` tells whether it is there.
bool text_member(const Json &j, const char *name, std::string &out, bool &present) {
  auto it = j.find(name);
  present = it != j.end() && !it->is_null();
  if (!present)
    return true;
  if (!it->is_string())
    return false;
  out = it->get<std::string>();
  return true;
}

// Absent, null and non-string all fail alike.
bool required_text(const Json &j, const char *name, std::string &out) {
  bool present = false;
  return text_member(j, name, out, present) && present;
}

// Trims spaces, tabs, CR and LF only; an all-blank string gives "".
std::string trimmed(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos)
    return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The answer to a revision poll: the revisions, or "signed out" for a token without a live session.
Reply poll_reply(const std::optional<RevRows> &rv) {
  if (!rv)
    return fail(401, txt::kSessionGone);
  Reply r;
  r.body.reserve(64 + rv->days.size() * 20);
  r.body = "{\"ok\":true,\"rev\":{";
  bool first = true;
  for (const auto &d : rv->days) {
    if (!first)
      r.body += ",";
    first = false;
    js_quote_to(d.first, r.body);
    r.body += ":";
    r.body += std::to_string(d.second);
  }
  r.body += "},\"settingsRev\":";
  r.body += std::to_string(rv->settings_rev);
  r.body += ",\"top\":";
  r.body += std::to_string(rv->top_rev);
  r.body += "}";
  return r;
}

// Built once per process; a login for an unknown name still runs a full verify_password against
// it, so it costs about as much as one for a real account.
const std::string &dummy_hash() {
  static const std::string h = hash_password("vellora-no-such-account");
  return h;
}

// Per-request handler: `store` and `req` are borrowed from Service::api for the call only, and
// `me` is empty until signed_in or admin succeeds, so any method reading `me` must pass one of
// them first.
struct Api {
  Store &store;
  const Request &req;
  std::string query;
  std::optional<User> me;

  // Fills `me` from the token; on failure `out` holds the reply.
  bool signed_in(Reply &out) {
    // Only the token's hash is looked up; the store may extend the session within the 30-day
    // length and one-day slack.
    std::string token = bearer(req.authorization);
    if (token.empty()) {
      out = fail(401, txt::kNeedLogin);
      return false;
    }
    me = store.session_user(token_hash(token), now_ms(), kSessionMs, kSessionSlackMs);
    if (!me) {
      out = fail(401, txt::kSessionGone);
      return false;
    }
    return true;
  }

  // Not signed in gives 401, signed in without the admin role gives 403.
  bool admin(Reply &out) {
    if (!signed_in(out))
      return false;
    if (me->role != "admin") {
      out = fail(403, txt::kNotAdmin);
      return false;
    }
    return true;
  }

  // Checked before the password is verified, so once the limit is hit even the right password is
  // refused until older failures leave the window.
  bool limited(const std::string &name_key) {
    int64_t since = now_ms() - kLimitWindowMs;
    return store.failures_since("u:" + name_key, since) >= kLimitTries ||
           store.failures_since("a:" + req.remote, since) >= kLimitTries;
  }

  // Drops failures older than the window, then records this one under both the name key and the
  // address.
  void note_failure(const std::string &name_key) {
    int64_t now = now_ms();
    store.prune_failures(now - kLimitWindowMs);
    store.note_failure("u:" + name_key, now);
    store.note_failure("a:" + req.remote, now);
  }

  // Blocked, unknown-name and wrong-password tries all count as failures, and account status is
  // told only to someone who gave the right password. The raw token is returned once while the
  // store keeps only its hash.
  Reply login() {
    Json b;
    Reply err;
    if (!body_object(req, b, err))
      return err;
    std::string name, pw;
    if (!required_text(b, "username", name) || !required_text(b, "password", pw))
      return fail(400, txt::kWrongLogin);
    std::string key = username_key(trimmed(name));
    if (limited(key))
      return fail(429, txt::kTooManyTries);
    auto u = store.user_by_key(key);
    // With no such account the dummy hash is checked for timing and the comma expression yields
    // false.
    bool good = u ? verify_password(u->pass_hash, pw) : (verify_password(dummy_hash(), pw), false);
    if (!good) {
      note_failure(key);
      return fail(401, txt::kWrongLogin);
    }
    if (u->status == "pending")
      return fail(403, txt::kPending);
    if (u->status != "active")
      return fail(403, txt::kRejected);
    // Only the name's counter is cleared; failures from this address still count.
    store.clear_failures("u:" + key);
    std::string token = new_token();
    int64_t now = now_ms();
    store.create_session(token_hash(token), u->id, now, now + kSessionMs);
    StateRows st = store.state(u->id);
    Reply r = ok(Json{{"token", token}, {"user", user_json(*u)}});
    // Removes ok's closing brace so the raw state text can join the object.
    r.body.pop_back();
    r.body += ",\"state\":" + state_object(st) + "}";
    return r;
  }

  // Shared by registration and the administrator's "create".
  Reply create(const Json &b, const std::string &role, const std::string &status, Json extra) {
    std::string name, pw, display;
    bool has_display = false;
    if (!required_text(b, "username", name))
      return fail(400, txt::kBadName);
    name = trimmed(name);
    std::string e = check_username(name);
    if (e.empty() && !required_text(b, "password", pw))
      e = txt::kBadPassword;
    if (e.empty())
      e = check_password(pw);
    if (e.empty() && !text_member(b, "displayName", display, has_display))
      e = txt::kBadDisplayName;
    if (e.empty()) {
      if (trimmed(display).empty())
        display = name;
      e = check_display_name(display);
    }
    if (!e.empty())
      return fail(400, e);
    NewUser nu{name, username_key(name), display, role, status, hash_password(pw), now_ms()};
    auto id = store.create_user(nu);
    if (!id)
      return fail(409, txt::kNameTaken);
    // `extra` is taken by value, so adding the new id changes only this reply.
    extra["id"] = *id;
    return ok(extra);
  }

  // Self-registered accounts start as "pending" users and cannot sign in until an administrator
  // approves them.
  Reply reg() {
    Json b;
    Reply err;
    if (!body_object(req, b, err))
      return err;
    return create(b, "user", "pending", Json{{"msg", txt::kRegistered}});
  }

  // Unauthenticated: lets a page check that an address is a Vellora service before it remembers
  // it or sends anything else there.
  Reply hello() { return ok(Json{{"service", "vellora"}, {"version", VELLORA_VERSION}}); }

  // Ends only the session of the token given; other devices stay signed in.
  Reply logout() {
    Reply out;
    if (!signed_in(out))
      return out;
    store.delete_session(token_hash(bearer(req.authorization)));
    return ok();
  }

  Reply get_me() {
    Reply out;
    if (!signed_in(out))
      return out;
    StateRows st = store.state(me->id);
    Reply r = ok(Json{{"user", user_json(*me)}});
    r.body.pop_back();
    r.body += ",\"state\":" + state_object(st) + "}";
    return r;
  }

  // Each of displayName, avatar and theme is optional and null means unchanged, but at least one
  // must be given; the display name is checked and trimmed in place before storing. The reply
  // rereads the user so it shows what was stored.
  Reply profile() {
    Reply out;
    if (!signed_in(out))
      return out;
    Json b;
    if (!body_object(req, b, out))
      return out;
    std::optional<std::string> display, avatar, theme;
    std::string v;
    bool present = false;
    if (!text_member(b, "displayName", v, present))
      return fail(400, txt::kBadDisplayName);
    if (present) {
      std::string e = check_display_name(v);
      if (!e.empty())
        return fail(400, e);
      display = v;
    }
    if (!text_member(b, "avatar", v, present) || (present && !check_avatar(v).empty()))
      return fail(400, txt::kBadAvatar);
    if (present)
      avatar = v;
    if (!text_member(b, "theme", v, present) || (present && !check_theme(v).empty()))
      return fail(400, txt::kBadTheme);
    if (present)
      theme = v;
    if (!display && !avatar && !theme)
      return fail(400, txt::kNothingToChange);
    store.set_profile(me->id, display, avatar, theme);
    return ok(Json{{"user", user_json(*store.user_by_id(me->id))}});
  }

  // Uses the same limiter as login under the caller's own name key; a wrong old password answers
  // 403 and counts as a failure.
  Reply password() {
    Reply out;
    if (!signed_in(out))
      return out;
    Json b;
    if (!body_object(req, b, out))
      return out;
    std::string old_pw, new_pw;
    if (!required_text(b, "oldPassword", old_pw) || !required_text(b, "newPassword", new_pw))
      return fail(400, txt::kBadBody);
    std::string key = username_key(me->username);
    if (limited(key))
      return fail(429, txt::kTooManyTries);
    if (!verify_password(me->pass_hash, old_pw)) {
      note_failure(key);
      return fail(403, txt::kWrongOldPassword);
    }
    std::string e = check_password(new_pw);
    if (!e.empty())
      return fail(400, e);
    store.set_password(me->id, hash_password(new_pw));
    return ok(Json{{"msg", txt::kPasswordChanged}});
  }

  // Three forms: ?only=rev is a revision poll checked through the store's poll path, ?since=N
  // sends only newer days, and the plain form sends the whole state. ?push=ID needs a full sign-in
  // first because the push look-up uses `me`.
  Reply get_state() {
    Reply out;
    std::string token = bearer(req.authorization);
    if (token.empty())
      return fail(401, txt::kNeedLogin);
    bool only = false;
    std::string what = query_param(query, "only", &only);
    // ?push=ID: whether the push with that id was merged ("pushed"); one not merged by now
    // never will be.
    bool has_push = false;
    std::string push_id = query_param(query, "push", &has_push);
    if (has_push) {
      if (!signed_in(out))
        return out;
      if (!is_push_id(push_id))
        return fail(400, txt::kBadBody);
    }
    const bool pushed = has_push && store.push_landed(me->id, push_id, now_ms());
    const std::string pushed_member =
        has_push ? std::string(",\"pushed\":") + (pushed ? "true" : "false") : std::string();
    if (only && what == "rev") {
      bool has_since = false;
      std::string since_text = query_param(query, "since", &has_since);
      PollAsk ask;
      ask.since = has_since ? parse_count(since_text) : 0;
      // A malformed `since` is a 400 only for a live session; otherwise the sign-in failure is the
      // answer.
      if (ask.since < 0)
        return signed_in(out) ? fail(400, txt::kBadBody) : out;
      ask.token_hash = token_hash(token);
      auto rv = store.polls({ask}, now_ms(), kSessionMs, kSessionSlackMs);
      Reply r = poll_reply(rv.at(0));
      // The "pushed" member goes just before the poll reply's closing brace, only when the poll
      // succeeded.
      if (rv.at(0) && has_push)
        r.body.insert(r.body.size() - 1, pushed_member);
      return r;
    }
    // With ?push the sign-in has already been done above.
    if (!has_push && !signed_in(out))
      return out;
    // ?since=N: only the days written after revision N, for a device that holds the rest.
    bool has_since = false;
    // Absent `since` parses as -1 but is ignored; only a present, malformed one is refused.
    int64_t since = parse_count(query_param(query, "since", &has_since));
    if (has_since && since < 0)
      return fail(400, txt::kBadBody);
    StateRows st = store.state(me->id);
    Reply r;
    r.body = "{\"ok\":true,\"state\":";
    if (has_since) {
      r.body += "{";
      state_members(st, r.body, [&](const DayRow &d) { return d.rev > since; });
      r.body += "}";
    } else
      r.body += state_object(st);
    r.body += pushed_member + "}";
    return r;
  }

  // The three-way merge per pushed day, the pushed list as the merging side and the stored
  // list as the other, inside one write transaction of the user. The reply is the whole state;
  // with ?since=N only the pushed days and those written after revision N (a device that
  // pushes only what changed does not need its other days back).
  Reply put_state() {
    // `since` is checked before the body is parsed, and a body refused as a whole stops the push
    // before the store is touched.
    Reply out;
    if (!signed_in(out))
      return out;
    bool has_since = false;
    int64_t since = parse_count(query_param(query, "since", &has_since));
    if (has_since && since < 0)
      return fail(400, txt::kBadBody);
    PushBody push;
    std::string e = parse_push(req.body, push);
    if (!e.empty())
      return fail(400, e);
    std::vector<std::string> keys;
    keys.reserve(push.days.size());
    for (const auto &d : push.days)
      keys.push_back(d.first);
    PushMark mark;
    mark.id = push.push_id;
    mark.now_ms = now_ms();
    if (!mark.id.empty())
      mark.days = js_stringify(Json(keys));
    // The device is its session: each signed-in device has its own. Its name in the history is
    // the one it gives, else a short id of the session.
    const std::string session = token_hash(bearer(req.authorization));
    // The source is the first 32 characters of the session's token hash; the default device name
    // is 8 characters of a second hash, so the raw token appears in neither.
    mark.source = session.substr(0, 32);
    mark.device = push.device.empty() ? token_hash("device:" + session).substr(0, 8) : push.device;
    const Writer writer{mark.source, mark.now_ms};
    PushDone done =
        store.push(me->id, keys, mark,
                   [&](const std::map<std::string, StoredDay> &stored, const std::string &stored_settings) {
                     PushPlan plan;
                     // A day pushed without a base merges against this empty map.
                     static const FpMap no_base;
                     for (const auto &d : push.days) {
                       auto s = stored.find(d.first);
                       // A pushed list equal to the stored one merges to itself (its ids are
                       // unique): nothing to write, and nothing to parse.
                       if (s != stored.end() && d.second.text == s->second.items)
                         continue;
                       // Stays empty when the day is not stored yet, so the merge starts from
                       // nothing on that side.
                       DayList theirs;
                       if (s != stored.end())
                         read_day_list(s->second.items, theirs); // written by us: already checked
                       auto b = push.base.find(d.first);
                       DayList merged = merge3(b == push.base.end() ? no_base : b->second, d.second, theirs);
                       // A merge that reproduces the stored text writes nothing and bumps no
                       // revision.
                       if (s != stored.end() && s->second.items == merged.text)
                         continue;
                       // Only an existing stored version can be kept: keeps_replaced weighs its
                       // writer against this push's, how many rows the merge drops, and the
                       // snapshot flag.
                       const bool keep = s != stored.end() &&
                                         keeps_replaced(Writer{s->second.source, s->second.at_ms}, writer,
                                                        rows_removed(theirs, merged), push.snapshot);
                       plan.days.push_back(PlannedDay{d.first, std::move(merged.text), keep});
                     }
                     // Settings are written only when the push marked them dirty and their text
                     // differs from what is stored.
                     if (push.settings_dirty) {
                       std::string text = js_stringify(push.settings);
                       if (text != stored_settings)
                         plan.settings = std::move(text);
                     }
                     return plan;
                   });
    const StateRows &st = done.state;
    Reply r;
    // With an id, "pushed" says whether this push is merged (now or by an earlier try of it).
    r.body = "{\"ok\":true,";
    // A refused fate answers false; any other fate answers true.
    if (!mark.id.empty())
      r.body += done.fate == PushFate::Refused ? "\"pushed\":false," : "\"pushed\":true,";
    // Unlike GET, the state members sit at the top level of this reply, beside "ok" and "pushed".
    if (has_since) {
      // Every pushed day is returned even at an old revision, so the device always sees the stored
      // result for each day it sent.
      std::set<std::string> pushed(keys.begin(), keys.end());
      state_members(st, r.body, [&](const DayRow &d) { return d.rev > since || pushed.count(d.key) > 0; });
    } else
      state_members(st, r.body);
    // Refusals follow the state members inside the same object.
    refusals(push, r.body);
    r.body += "}";
    return r;
  }

  // The days of a push that were not taken, each with the row and the limit at fault, and
  // settings over their limit: ,"refused":[{"day","id","name","limit","error"}] and
  // ,"settingsRefused":{"limit","error"}. Nothing when all was taken.
  static void refusals(const PushBody &push, std::string &out) {
    if (!push.refused.empty()) {
      out += ",\"refused\":[";
      for (size_t i = 0; i < push.refused.size(); i++) {
        const Refusal &f = push.refused[i];
        out += i ? ",{\"day\":" : "{\"day\":";
        js_quote_to(f.day, out);
        out += ",\"id\":";
        js_quote_to(f.id, out);
        out += ",\"name\":";
        js_quote_to(f.name, out);
        out += ",\"limit\":" + (f.limit ? std::to_string(f.limit) : std::string("null"));
        out += ",\"error\":";
        js_quote_to(f.error, out);
        out += "}";
      }
      out += "]";
    }
    if (push.settings_refused)
      out += ",\"settingsRefused\":{\"limit\":" + std::to_string(limits::kSettingsBytes) + ",\"error\":\"" +
             txt::kSettingsTooLarge + "\"}";
  }

  // The versions of a day that pushes replaced, newest first: when and by which device each
  // was written, and its list.
  Reply history() {
    Reply out;
    if (!signed_in(out))
      return out;
    std::string day = query_param(query, "day");
    if (!is_day_key(day))
      return fail(400, txt::kBadDayQuery);
    std::vector<Version> versions = store.history(me->id, day);
    size_t need = 64;
    for (const auto &v : versions)
      need += v.items.size() + v.device.size() + 64;
    out.body.reserve(need);
    out.body = "{\"ok\":true,\"versions\":[";
    for (size_t i = 0; i < versions.size(); i++) {
      const Version &v = versions[i];
      out.body += i ? ",{\"rev\":" : "{\"rev\":";
      out.body += std::to_string(v.rev) + ",\"at\":" + std::to_string(v.at_ms) + ",\"device\":";
      js_quote_to(v.device, out.body);
      out.body += ",\"items\":";
      out.body += v.items;
      out.body += "}";
    }
    out.body += "]}";
    return out;
  }

  // A live stream of the teacher's news: the network layer takes the connection over.
  Reply events() {
    Reply out;
    if (!signed_in(out))
      return out;
    // The counter is read again once the stream listens (a push between the two is not missed).
    out.stream_user = me->id;
    out.stream_token = token_hash(bearer(req.authorization));
    return out;
  }

  // Adds each account's status and day count to the public fields.
  Reply admin_users() {
    Reply out;
    if (!admin(out))
      return out;
    Json users = Json::array();
    for (const auto &row : store.list_users()) {
      Json u = user_json(row.user);
      u["status"] = row.user.status;
      u["dayCnt"] = row.day_cnt;
      users.push_back(std::move(u));
    }
    return ok(Json{{"users", std::move(users)}});
  }

  Reply admin_stats() {
    Reply out;
    if (!admin(out))
      return out;
    Stats s = store.stats(today_key());
    return ok(Json{
        {"total", s.total}, {"active", s.active}, {"pending", s.pending}, {"todayUsers", s.today_users}});
  }

  // The user id comes from ?user; zero, negative or malformed ids answer 404 without a lookup.
  Reply admin_state() {
    Reply out;
    if (!admin(out))
      return out;
    int64_t id = parse_count(query_param(query, "user"));
    auto u = id > 0 ? store.user_by_id(id) : std::nullopt;
    if (!u)
      return fail(404, txt::kNoSuchUser);
    StateRows st = store.state(u->id);
    Reply r = ok(Json{{"user", user_json(*u)}});
    r.body.pop_back();
    r.body += ",\"state\":" + state_object(st) + "}";
    return r;
  }

  // Maps a store outcome to a reply; any value outside the three listed falls through to a 500.
  static Reply change_reply(Change c, const char *done) {
    switch (c) {
    case Change::Done:
      return ok(Json{{"msg", done}});
    case Change::NoSuchUser:
      return fail(404, txt::kNoSuchUser);
    case Change::LastAdmin:
      return fail(403, txt::kLastAdmin);
    }
    return fail(500, txt::kServerError);
  }

  // "create" makes an active account, role "user" unless "admin" is asked for; other actions need
  // an existing id given as an integer or a decimal string. Approve and reset may target oneself,
  // reject and delete may not.
  Reply admin_user() {
    Reply out;
    if (!admin(out))
      return out;
    Json b;
    if (!body_object(req, b, out))
      return out;
    std::string action;
    if (!required_text(b, "action", action))
      return fail(400, txt::kBadAction);
    if (action == "create") {
      std::string role = "user";
      bool present = false;
      if (!text_member(b, "role", role, present) || (present && role != "user" && role != "admin"))
        return fail(400, txt::kBadRole);
      // A null role counts as absent and is reset to the default.
      if (!present)
        role = "user";
      return create(b, role, "active", Json{{"msg", txt::kCreated}});
    }
    if (action != "approve" && action != "reject" && action != "reset" && action != "delete")
      return fail(400, txt::kBadAction);
    auto idv = b.find("id");
    int64_t id = -1;
    if (idv != b.end() && idv->is_number_integer())
      id = idv->get<int64_t>();
    else if (idv != b.end() && idv->is_number_unsigned())
      id = static_cast<int64_t>(idv->get<uint64_t>() & 0x7fffffffffffffffULL);
    else if (idv != b.end() && idv->is_string())
      id = parse_count(idv->get<std::string>());
    // Unknown ids and ids of 0 or less answer 404 before any change.
    if (id <= 0 || !store.user_by_id(id))
      return fail(404, txt::kNoSuchUser);
    if (action == "approve")
      return change_reply(store.set_status(id, "active"), txt::kApproved);
    if (action == "reset") {
      std::string pw;
      if (!required_text(b, "password", pw))
        return fail(400, txt::kBadPassword);
      std::string e = check_password(pw);
      if (!e.empty())
        return fail(400, e);
      return change_reply(store.set_password(id, hash_password(pw)), txt::kResetDone);
    }
    // An administrator never rejects or deletes themselves.
    if (id == me->id)
      return fail(403, txt::kNotSelf);
    if (action == "reject")
      return change_reply(store.set_status(id, "rejected"), txt::kRejectedDone);
    return change_reply(store.delete_user(id), txt::kDeleted);
  }
};

} // namespace

// Registers publish_change as the store's change listener.
Service::Service(Store &store, std::string site_dir) : store_(store), site_dir_(std::move(site_dir)) {
  store_.set_change_listener(publish_change);
}

// A store error counts as alive rather than signed out.
bool Service::session_alive(const std::string &token_hash) {
  try {
    return session_top(token_hash) >= 0;
  } catch (const std::exception &) {
    return true;
  }
}

// Asking since the int64 maximum returns the counter with no days; -1 means no live session.
int64_t Service::session_top(const std::string &token_hash) {
  PollAsk ask;
  ask.token_hash = token_hash;
  ask.since = std::numeric_limits<int64_t>::max(); // the counter alone, no days
  auto rv = store_.polls({ask}, now_ms(), kSessionMs, kSessionSlackMs);
  return rv.at(0) ? rv[0]->top_rev : -1;
}

// POSTs to endpoints that may run hash_password or verify_password.
bool Service::is_slow(const Request &r) const {
  if (r.method != "POST")
    return false;
  std::string path = r.target.substr(0, r.target.find('?'));
  return path == "/vellora/api/login" || path == "/vellora/api/register" || path == "/vellora/api/password" ||
         path == "/vellora/api/admin/user";
}

// Matches only GET /vellora/api/state?only=rev with a token, no push id and a valid or absent
// since, filling `ask`; anything else goes through handle instead.
bool Service::as_poll(const Request &r, PollAsk &ask) const {
  static const std::string path = "/vellora/api/state?";
  if (r.method != "GET" || r.target.compare(0, path.size(), path) != 0)
    return false;
  std::string query = r.target.substr(path.size());
  bool only = false, has_since = false;
  if (query_param(query, "only", &only) != "rev" || !only)
    return false;
  // A push look-up writes (it fences an unseen id): the ordinary path.
  bool has_push = false;
  query_param(query, "push", &has_push);
  if (has_push)
    return false;
  std::string token = bearer(r.authorization);
  std::string since_text = query_param(query, "since", &has_since);
  ask.since = has_since ? parse_count(since_text) : 0;
  // Refusals take the ordinary path, with their own replies.
  if (token.empty() || ask.since < 0)
    return false;
  ask.token_hash = token_hash(token);
  return true;
}

// One reply per ask, in order; if the store throws, every ask gets the same 500.
std::vector<Reply> Service::answer_polls(const std::vector<PollAsk> &asks) {
  std::vector<Reply> out;
  out.reserve(asks.size());
  try {
    for (const auto &rv : store_.polls(asks, now_ms(), kSessionMs, kSessionSlackMs))
      out.push_back(poll_reply(rv));
  } catch (const std::exception &) {
    out.assign(asks.size(), fail(500, txt::kServerError));
  }
  return out;
}

// Splits the target at the first '?'; anything thrown while answering becomes a 500.
Reply Service::handle(const Request &r) {
  size_t q = r.target.find('?');
  std::string path = r.target.substr(0, q);
  std::string query = q == std::string::npos ? "" : r.target.substr(q + 1);
  static const std::string prefix = "/vellora/api/";
  try {
    if (path.compare(0, prefix.size(), prefix) == 0)
      return api(r, path.substr(prefix.size()), query);
    return site(r, path);
  } catch (const std::exception &) {
    return fail(500, txt::kServerError);
  }
}

// A path known only under other methods answers 405, an unknown path 404; the first route matching
// both path and method runs.
Reply Service::api(const Request &r, const std::string &path, const std::string &query) {
  Api a{store_, r, query, std::nullopt};
  struct Route {
    const char *path;
    const char *method;
    Reply (Api::*fn)();
  };
  static const Route routes[] = {
      {"hello", "GET", &Api::hello},
      {"login", "POST", &Api::login},
      {"register", "POST", &Api::reg},
      {"logout", "POST", &Api::logout},
      {"me", "GET", &Api::get_me},
      {"profile", "POST", &Api::profile},
      {"password", "POST", &Api::password},
      {"state", "GET", &Api::get_state},
      {"state", "PUT", &Api::put_state},
      {"history", "GET", &Api::history},
      {"events", "GET", &Api::events},
      {"admin/users", "GET", &Api::admin_users},
      {"admin/stats", "GET", &Api::admin_stats},
      {"admin/user", "POST", &Api::admin_user},
      {"admin/state", "GET", &Api::admin_state},
  };
  bool known = false;
  for (const auto &rt : routes) {
    if (path != rt.path)
      continue;
    known = true;
    if (r.method == rt.method)
      return (a.*rt.fn)();
  }
  return known ? fail(405, txt::kBadMethod) : fail(404, txt::kNotFound);
}

} // namespace vs
