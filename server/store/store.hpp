// The service's storage, behind one narrow interface. Everything that must outlive a request or
// be shared between processes lives here: accounts, sessions, sign-in failures, day lists,
// settings and the per-user revision counter. Nothing above this interface knows which
// database holds it; SQLite is the embedded implementation, PostgreSQL the one for several
// instances behind a load balancer.
//
// Item lists and settings are stored as JSON text exactly as a browser writes it, so replies
// can be assembled from stored text without parsing it again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vs {

struct User {
  int64_t id = 0;
  std::string username;
  std::string display_name;
  std::string avatar;
  std::string theme;
  std::string role;   // "admin" or "user"
  std::string status; // "active", "pending" or "rejected"
  std::string pass_hash;
};

struct UserRow {
  User user;
  int64_t day_cnt = 0; // days whose list holds at least one item
};

struct Stats {
  int64_t total = 0, active = 0, pending = 0, today_users = 0;
};

struct NewUser {
  std::string username;
  std::string name_key; // unique key (username_key)
  std::string display_name;
  std::string role;
  std::string status;
  std::string pass_hash;
  int64_t now_ms = 0;
};

struct DayRow {
  std::string key;
  std::string items; // JSON text of the list
  int64_t rev = 0;
};

struct StateRows {
  std::vector<DayRow> days; // ordered by day key
  std::string settings;     // JSON text; "{}" when never set
  int64_t settings_rev = 0;
  int64_t top_rev = 0; // the user's revision counter
};

struct RevRows {
  std::vector<std::pair<std::string, int64_t>> days; // day key -> revision, ordered by key
  int64_t settings_rev = 0;
  int64_t top_rev = 0;
};

// One revision poll: the hash of the token it carries and the revision its device holds.
struct PollAsk {
  std::string token_hash;
  int64_t since = 0;
};

// A day as stored, with who wrote it and when: the version a push may replace.
struct StoredDay {
  std::string items; // JSON text of the list
  int64_t rev = 0;
  int64_t at_ms = 0;  // when it was written; 0 when unknown
  std::string source; // the session that wrote it; "" when unknown
};

// One day a push writes: its new list, and whether the version it replaces goes to the history.
struct PlannedDay {
  std::string key;
  std::string items;
  bool keep_replaced = false;
};

// What a push writes, decided by the caller from the stored lists inside the transaction.
struct PushPlan {
  std::vector<PlannedDay> days;
  std::optional<std::string> settings; // new settings JSON text
};

// The stored pushed days (missing days absent) and the stored settings text.
using PushMerge =
    std::function<PushPlan(const std::map<std::string, StoredDay> &stored, const std::string &settings)>;

// A push's own id, made by the device (empty: a push without one), with what the service keeps
// of it: the keys of the days it carried, as JSON text. `source` and `device` name who writes:
// the session (for runs of one device's pushes) and the device as the history shows it.
struct PushMark {
  std::string id;
  std::string days;
  int64_t now_ms = 0;
  std::string source;
  std::string device;
};

// A version of a day that a push replaced: its revision, when and by which device it was
// written, and its list as JSON text.
struct Version {
  int64_t rev = 0;
  int64_t at_ms = 0;
  std::string device;
  std::string items;
};

// Told after a commit that moved a user's revision counter, with its new value. Called on the
// committing thread, or on a thread of the store's own (news from another instance).
using ChangeListener = std::function<void(int64_t user_id, int64_t top)>;

// What became of a push: merged now; merged before (a retry: answered from the state as it is,
// not merged again); or refused, because a look-up found it missing and fenced its id off.
enum class PushFate { Merged, Repeated, Refused };

struct PushDone {
  StateRows state;
  PushFate fate = PushFate::Merged;
};

// Pushes with an id are remembered at least this long, and the newest few of a user always.
constexpr int64_t kPushKeepMs = 7LL * 24 * 3600 * 1000;
constexpr int kPushKeepCount = 20;

enum class Change { Done, NoSuchUser, LastAdmin };

// An account as stored, for moving a database: the user with its unique key and creation time.
// Its days, settings and counter travel as its StateRows.
struct UserRecord {
  User user;
  std::string name_key;
  int64_t created_ms = 0;
};

// A version of a day's history as stored, for moving a database.
struct HistoryRecord {
  std::string day;
  int64_t rev = 0;
  int64_t at_ms = 0;
  int64_t until_ms = 0; // when it was replaced
  std::string device;
  std::string items;
};

struct SessionRecord {
  std::string token_hash;
  int64_t user_id = 0;
  int64_t created_ms = 0;
  int64_t expires_ms = 0;
};

class Store {
public:
  virtual ~Store() = default;

  // ---- accounts ----
  // The new id, or nothing when the name key is taken.
  virtual std::optional<int64_t> create_user(const NewUser &u) = 0;
  virtual std::optional<User> user_by_key(const std::string &name_key) = 0;
  virtual std::optional<User> user_by_id(int64_t id) = 0;
  virtual std::vector<UserRow> list_users() = 0;
  virtual Stats stats(const std::string &today) = 0;
  // Sets any of the given profile fields.
  virtual void set_profile(int64_t id, const std::optional<std::string> &display_name,
                           const std::optional<std::string> &avatar,
                           const std::optional<std::string> &theme) = 0;
  // New password hash; every session of the user ends.
  virtual Change set_password(int64_t id, const std::string &pass_hash) = 0;
  // Status (and optionally role) in one step; refused when it would leave no active
  // administrator. Leaving "active" ends every session of the user.
  virtual Change set_status(int64_t id, const std::string &status) = 0;
  // Makes an account an active administrator with this password (created when missing).
  virtual int64_t upsert_admin(const NewUser &u) = 0;
  // Removes the account with all its days and sessions; refused for the last active admin.
  virtual Change delete_user(int64_t id) = 0;

  // ---- sessions (tokens are stored only as their hash) ----
  virtual void create_session(const std::string &token_hash, int64_t user_id, int64_t now_ms,
                              int64_t expires_ms) = 0;
  // The active user of a live session. Extends the session to now + lifetime when less than
  // `lifetime - slack` of it is left, so that a busy session is written at most once per slack.
  virtual std::optional<User> session_user(const std::string &token_hash, int64_t now_ms, int64_t lifetime_ms,
                                           int64_t slack_ms) = 0;
  virtual void delete_session(const std::string &token_hash) = 0;

  // ---- sign-in failures, per key ("u:" name key, "a:" address) ----
  virtual void note_failure(const std::string &key, int64_t now_ms) = 0;
  virtual int64_t failures_since(const std::string &key, int64_t since_ms) = 0;
  virtual void clear_failures(const std::string &key) = 0;
  virtual void prune_failures(int64_t before_ms) = 0;

  // ---- planner state ----
  virtual StateRows state(int64_t user_id) = 0;
  // Revision polls, many at once: for each, the days with a revision above its `since` (all
  // days when since is 0) and the counters, read in one snapshot together with the session, so
  // a session ended anywhere is refused at once; nothing for a token without a live session of
  // an active account. Sessions are extended as by session_user.
  virtual std::vector<std::optional<RevRows>> polls(const std::vector<PollAsk> &asks, int64_t now_ms,
                                                    int64_t lifetime_ms, int64_t slack_ms) = 0;
  // One write transaction, serialised against every other write of the user: reads the
  // stored lists of `keys`, lets `merge` decide, gives every written day (and changed
  // settings) the next revision of the user's counter, and returns the state as committed.
  // A push with an id already seen is not merged again; a new id is recorded in the same
  // transaction, and records beyond the newest kPushKeepCount older than kPushKeepMs go.
  virtual PushDone push(int64_t user_id, const std::vector<std::string> &keys, const PushMark &mark,
                        const PushMerge &merge) = 0;
  // The history of a day, newest first. Every push writes the replaced version of each day it
  // changes when the plan says so, and lets the day's versions beyond the kHistoryKeepCount
  // newest, replaced more than kHistoryKeepMs ago, go (core/history.hpp).
  virtual std::vector<Version> history(int64_t user_id, const std::string &day) = 0;
  // From now on, every committed change of any user's state is told to `listener`: a change
  // through this process, and on a shared database one through any other instance as well.
  // Set once, before serving.
  virtual void set_change_listener(ChangeListener listener) = 0;
  // Whether the user's push with this id was merged. An id not seen is recorded as refused in
  // the same transaction, so that the push, should it still arrive, is not merged: the answer
  // "not merged" holds for good.
  virtual bool push_landed(int64_t user_id, const std::string &push_id, int64_t now_ms) = 0;

  // ---- moving a database ----
  // Every account ordered by id, and every session ordered by token hash.
  virtual std::vector<UserRecord> export_users() = 0;
  virtual std::vector<SessionRecord> export_sessions() = 0;
  // Every version in a user's history, oldest first.
  virtual std::vector<HistoryRecord> export_history(int64_t user_id) = 0;
};

// A store that can take a copy of another: accounts keep their ids, days their revisions.
class CopyTarget : public Store {
public:
  // No accounts, days or sessions.
  virtual bool is_empty() = 0;
  // One account with its settings, counter and days, in one transaction.
  virtual void import_user(const UserRecord &u, const StateRows &st) = 0;
  virtual void import_sessions(const std::vector<SessionRecord> &sessions) = 0;
  // A user's history, oldest first, after the user.
  virtual void import_history(int64_t user_id, const std::vector<HistoryRecord> &versions) = 0;
  // After the last account: new accounts get ids above every copied one.
  virtual void finish_import() = 0;
};

// Opens (and creates or upgrades) the SQLite database in `data_dir`. Throws on failure.
std::unique_ptr<Store> open_sqlite_store(const std::string &data_dir);

// Whether `url` names a PostgreSQL database (postgresql:// or postgres://).
bool is_pg_url(const std::string &url);

// Connects to the PostgreSQL database at `url` (a libpq connection URI) and creates or upgrades
// its schema. Throws on failure.
std::unique_ptr<CopyTarget> open_pg_store(const std::string &url);

// Copies every account, session, day and version of the history of `from` into the empty `to`,
// then reads the copy back and compares it with the source: counts, accounts, settings, counters,
// every day's revision and fingerprint, and every version's. Returns "" when the copy is verified, else what
// differs. `progress` receives a line now and then.
std::string copy_store(Store &from, CopyTarget &to, const std::function<void(const std::string &)> &progress);

} // namespace vs
