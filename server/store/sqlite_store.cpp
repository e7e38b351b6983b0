// The embedded store: one SQLite database file in the data folder, in WAL mode so that readers
// never wait for a writer. Every thread gets its own connection and its own prepared
// statements; writes that touch more than one row run in BEGIN IMMEDIATE transactions, so
// that two writers queue on the busy timeout instead of failing at commit.
#include "store/store.hpp"

#include "core/history.hpp"

#include <poll.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace vs {

namespace {

// 1: accounts, days, sessions, sign-in failures; 2: the record of pushes with an id (the
// tables are created when missing, so opening a version-1 database upgrades it); 3: the history
// of days, and who wrote each day (columns added to the days of an older database).
constexpr int kSchemaVersion = 3;

// User ids are never reused (AUTOINCREMENT): a page or an admin panel still holding the id of
// a deleted account must never reach the next account created.
const char *kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL,
  name_key TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL DEFAULT '',
  avatar TEXT NOT NULL DEFAULT '',
  theme TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL,
  status TEXT NOT NULL,
  pass_hash TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  rev_counter INTEGER NOT NULL DEFAULT 0,
  settings TEXT NOT NULL DEFAULT '{}',
  settings_rev INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS days(
  user_id INTEGER NOT NULL,
  day TEXT NOT NULL,
  items TEXT NOT NULL,
  rev INTEGER NOT NULL,
  PRIMARY KEY(user_id, day)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS days_rev ON days(user_id, rev);
CREATE TABLE IF NOT EXISTS sessions(
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  created_ms INTEGER NOT NULL,
  expires_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id);
CREATE TABLE IF NOT EXISTS login_failures(key TEXT NOT NULL, at_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS login_failures_key ON login_failures(key, at_ms);
CREATE TABLE IF NOT EXISTS pushes(
  seq INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL,
  push_id TEXT NOT NULL,
  landed INTEGER NOT NULL,
  days TEXT NOT NULL,
  at_ms INTEGER NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS pushes_id ON pushes(user_id, push_id);
CREATE TABLE IF NOT EXISTS history(
  seq INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL,
  day TEXT NOT NULL,
  rev INTEGER NOT NULL,
  items TEXT NOT NULL,
  at_ms INTEGER NOT NULL,
  until_ms INTEGER NOT NULL,
  device TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS history_day ON history(user_id, day, seq);
)SQL";

// read_user relies on this column order (indexes 0 to 7); queries that add columns after these
// read them from index 8 on.
const char *kUserCols = "id, username, display_name, avatar, theme, role, status, pass_hash";

// A borrowed handle on a statement that Conn caches; it never finalizes it. The destructor resets
// the statement, which ends its read. It also clears the bindings, so at the next use a parameter
// left unbound reads as NULL. The cache holds one statement per SQL text, so two Stmt of the same
// text must not be alive at once.
class Stmt {
public:
  Stmt(sqlite3 *db, sqlite3_stmt *s) : db_(db), s_(s) {}
  ~Stmt() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Stmt(const Stmt &) = delete;
  Stmt &operator=(const Stmt &) = delete;
  Stmt &bind(int i, const std::string &v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the bound string may go before step runs.
    check(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Stmt &bind(int i, int64_t v) {
    check(sqlite3_bind_int64(s_, i, v));
    return *this;
  }
  // true while there is a row
  bool step() {
    // Any other code becomes an exception with the connection's message, and that includes
    // SQLITE_BUSY once the busy timeout has run out.
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW)
      return true;
    if (rc == SQLITE_DONE)
      return false;
    throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
  }
  // Ready for the next set of bindings, inside a loop.
  void reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  int64_t i64(int c) { return sqlite3_column_int64(s_, c); }
  // The length comes from sqlite3_column_bytes, so text with embedded NULs is kept whole; a NULL
  // column gives an empty string.
  std::string text(int c) {
    const unsigned char *p = sqlite3_column_text(s_, c);
    return p ? std::string(reinterpret_cast<const char *>(p),
                           static_cast<size_t>(sqlite3_column_bytes(s_, c)))
             : std::string();
  }

private:
  void check(int rc) {
    if (rc != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite bind: ") + sqlite3_errmsg(db_));
  }
  sqlite3 *db_;
  sqlite3_stmt *s_;
};

// One SQLite connection and its statement cache, used by one thread. Statements are keyed by their
// exact SQL text, so calls with the same string reuse one prepared statement.
struct Conn {
  sqlite3 *db = nullptr;
  std::unordered_map<std::string, sqlite3_stmt *> stmts;
  ~Conn() {
    // Statements are finalized before the close, because sqlite3_close refuses a connection that
    // still has statements.
    for (auto &kv : stmts)
      sqlite3_finalize(kv.second);
    if (db)
      sqlite3_close(db);
  }
  // sqlite3_exec runs every statement in the string, which is how the whole schema is applied in
  // one call. The error text it allocates is freed before the throw.
  void exec(const char *sql) {
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "unknown";
      sqlite3_free(err);
      throw std::runtime_error("sqlite: " + msg);
    }
  }
  Stmt prepare(const std::string &sql) {
    auto it = stmts.find(sql);
    if (it == stmts.end()) {
      sqlite3_stmt *s = nullptr;
      // SQLITE_PREPARE_PERSISTENT tells SQLite the statement is kept long; here it lives until the
      // connection goes.
      if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
      it = stmts.emplace(sql, s).first;
    }
    return Stmt(db, it->second);
  }
};

// Commits at the end of the scope unless an exception leaves it.
class Tx {
public:
  // BEGIN IMMEDIATE takes the write lock at once, waiting up to the busy timeout, so no later
  // statement in the transaction can fail for want of it.
  explicit Tx(Conn &c) : c_(c) { c_.exec("BEGIN IMMEDIATE"); }
  void commit() {
    c_.exec("COMMIT");
    done_ = true;
  }
  // Rolls back whenever commit was not reached, also when COMMIT itself threw. The result is
  // ignored, since a destructor must not throw.
  ~Tx() {
    if (!done_)
      sqlite3_exec(c_.db, "ROLLBACK", nullptr, nullptr, nullptr);
  }

private:
  Conn &c_;
  bool done_ = false;
};

User read_user(Stmt &s) {
  User u;
  u.id = s.i64(0);
  u.username = s.text(1);
  u.display_name = s.text(2);
  u.avatar = s.text(3);
  u.theme = s.text(4);
  u.role = s.text(5);
  u.status = s.text(6);
  u.pass_hash = s.text(7);
  return u;
}

// Records a push id (inside the caller's transaction) and lets the user's old records go.
void note_push(Conn &c, int64_t user_id, const std::string &push_id, bool landed, const std::string &days,
               int64_t now_ms) {
  // seq, the INTEGER PRIMARY KEY, is assigned by SQLite in rising order, so it orders a user's
  // records by arrival.
  c.prepare("INSERT INTO pushes(user_id, push_id, landed, days, at_ms) VALUES (?, ?, ?, ?, ?)")
      .bind(1, user_id)
      .bind(2, push_id)
      .bind(3, int64_t{landed ? 1 : 0})
      .bind(4, days)
      .bind(5, now_ms)
      .step();
  // A record goes only when it is older than kPushKeepMs and also outside the user's newest
  // kPushKeepCount records. The one just inserted is among the newest, so it stays.
  c.prepare("DELETE FROM pushes WHERE user_id = ? AND at_ms < ? AND seq NOT IN "
            "(SELECT seq FROM pushes WHERE user_id = ? ORDER BY seq DESC LIMIT ?)")
      .bind(1, user_id)
      .bind(2, now_ms - kPushKeepMs)
      .bind(3, user_id)
      .bind(4, int64_t{kPushKeepCount})
      .step();
}

class SqliteStore final : public Store {
public:
  // Applies the schema in one write transaction. Every CREATE is IF NOT EXISTS, so opening again
  // changes nothing, and a throw rolls all of it back.
  explicit SqliteStore(std::string path) : path_(std::move(path)) {
    Conn &c = conn();
    Tx tx(c);
    c.exec(kSchema);
    Stmt v = c.prepare("SELECT max(version) FROM schema_version");
    // max() over an empty table still returns one row, holding NULL, which reads as 0: a new
    // database counts as version 0.
    int64_t have = v.step() ? v.i64(0) : 0;
    if (have > kSchemaVersion)
      throw std::runtime_error("the database was written by a newer vellora-server (schema " +
                               std::to_string(have) + ")");
    // The days table in kSchema lacks these three columns, so a new database (version 0) also gets
    // them here. ALTER TABLE ADD COLUMN accepts NOT NULL only with a default, and that default
    // also fills the rows already there.
    if (have < 3) {
      // Only the columns still missing: the step also runs on a database whose version was set back.
      static const char *const kDayColumns[][2] = {{"at_ms", "INTEGER NOT NULL DEFAULT 0"},
                                                   {"source", "TEXT NOT NULL DEFAULT ''"},
                                                   {"device", "TEXT NOT NULL DEFAULT ''"}};
      for (const auto &col : kDayColumns) {
        bool missing = false;
        {
          Stmt has = c.prepare("SELECT count(*) FROM pragma_table_info('days') WHERE name = ?");
          has.bind(1, std::string(col[0]));
          missing = has.step() && has.i64(0) == 0;
        }
        if (missing)
          c.exec((std::string("ALTER TABLE days ADD COLUMN ") + col[0] + " " + col[1]).c_str());
      }
    }
    if (have < kSchemaVersion)
      c.prepare("INSERT INTO schema_version(version) VALUES (?)").bind(1, kSchemaVersion).step();
    tx.commit();
  }

  // Returns nothing when the name key is taken, because ON CONFLICT DO NOTHING leaves the change
  // count at 0. The count and the last rowid belong to the connection, which is this thread's own,
  // so another thread's insert cannot show here.
  std::optional<int64_t> create_user(const NewUser &u) override {
    Conn &c = conn();
    Stmt s =
        c.prepare("INSERT INTO users(username, name_key, display_name, role, status, pass_hash, created_ms) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(name_key) DO NOTHING");
    s.bind(1, u.username).bind(2, u.name_key).bind(3, u.display_name).bind(4, u.role).bind(5, u.status);
    s.bind(6, u.pass_hash).bind(7, u.now_ms).step();
    if (sqlite3_changes(c.db) == 0)
      return std::nullopt;
    return sqlite3_last_insert_rowid(c.db);
  }

  std::optional<User> user_by_key(const std::string &key) override {
    Stmt s = conn().prepare(std::string("SELECT ") + kUserCols + " FROM users WHERE name_key = ?");
    s.bind(1, key);
    if (!s.step())
      return std::nullopt;
    return read_user(s);
  }

  std::optional<User> user_by_id(int64_t id) override {
    Stmt s = conn().prepare(std::string("SELECT ") + kUserCols + " FROM users WHERE id = ?");
    s.bind(1, id);
    if (!s.step())
      return std::nullopt;
    return read_user(s);
  }

  // day_cnt, at column 8, counts only days whose item list is not the empty JSON array.
  std::vector<UserRow> list_users() override {
    Stmt s = conn().prepare(std::string("SELECT ") + kUserCols +
                            ", (SELECT count(*) FROM days d WHERE d.user_id = users.id AND d.items <> '[]') "
                            "FROM users ORDER BY id");
    std::vector<UserRow> out;
    while (s.step()) {
      UserRow r;
      r.user = read_user(s);
      r.day_cnt = s.i64(8);
      out.push_back(std::move(r));
    }
    return out;
  }

  Stats stats(const std::string &today) override {
    Stats st;
    // An aggregate without GROUP BY always yields one row; a sum over no users is NULL, hence
    // coalesce. A comparison is 0 or 1, so its sum counts the matching rows. (user_id, day) is the
    // key of days, so the subquery counts the users with items on `today`.
    Stmt s = conn().prepare(
        "SELECT count(*), coalesce(sum(status = 'active'), 0), coalesce(sum(status = 'pending'), 0), "
        "(SELECT count(*) FROM days WHERE day = ? AND items <> '[]') FROM users");
    s.bind(1, today);
    if (s.step()) {
      st.total = s.i64(0);
      st.active = s.i64(1);
      st.pending = s.i64(2);
      st.today_users = s.i64(3);
    }
    return st;
  }

  void set_profile(int64_t id, const std::optional<std::string> &display_name,
                   const std::optional<std::string> &avatar,
                   const std::optional<std::string> &theme) override {
    // A field passed as nothing stays unbound, and an unbound parameter is NULL, so coalesce keeps
    // the stored value. This depends on Stmt clearing the previous call's bindings.
    Stmt s = conn().prepare(
        "UPDATE users SET display_name = coalesce(?, display_name), avatar = coalesce(?, avatar), "
        "theme = coalesce(?, theme) WHERE id = ?");
    if (display_name)
      s.bind(1, *display_name);
    if (avatar)
      s.bind(2, *avatar);
    if (theme)
      s.bind(3, *theme);
    s.bind(4, id).step();
  }

  Change set_password(int64_t id, const std::string &hash) override {
    Conn &c = conn();
    Tx tx(c);
    c.prepare("UPDATE users SET pass_hash = ? WHERE id = ?").bind(1, hash).bind(2, id).step();
    // Returning here leaves the transaction uncommitted, so Tx rolls it back; nothing had changed.
    if (sqlite3_changes(c.db) == 0)
      return Change::NoSuchUser;
    // Every session of the account ends with the old password, in the same transaction.
    c.prepare("DELETE FROM sessions WHERE user_id = ?").bind(1, id).step();
    tx.commit();
    return Change::Done;
  }

  Change set_status(int64_t id, const std::string &status) override {
    Conn &c = conn();
    Tx tx(c);
    // The account is read inside the write transaction, so the last-admin check and the update see
    // the same rows with no other writer in between.
    auto u = user_by_id(id);
    if (!u)
      return Change::NoSuchUser;
    if (status != "active" && last_admin(c, *u))
      return Change::LastAdmin;
    c.prepare("UPDATE users SET status = ? WHERE id = ?").bind(1, status).bind(2, id).step();
    // Any status other than active ends all of the account's sessions.
    if (status != "active")
      c.prepare("DELETE FROM sessions WHERE user_id = ?").bind(1, id).step();
    tx.commit();
    return Change::Done;
  }

  int64_t upsert_admin(const NewUser &u) override {
    Conn &c = conn();
    Tx tx(c);
    int64_t id;
    // An existing account becomes an active administrator with the new password, and its sessions
    // end; its name, display name, avatar and theme stay. Otherwise a new account is created in
    // the same transaction, whose write lock keeps any other writer from taking the key between
    // the lookup and the insert.
    if (auto have = user_by_key(u.name_key)) {
      id = have->id;
      c.prepare("UPDATE users SET role = 'admin', status = 'active', pass_hash = ? WHERE id = ?")
          .bind(1, u.pass_hash)
          .bind(2, id)
          .step();
      c.prepare("DELETE FROM sessions WHERE user_id = ?").bind(1, id).step();
    } else {
      NewUser a = u;
      a.role = "admin";
      a.status = "active";
      id = *create_user(a);
    }
    tx.commit();
    return id;
  }

  Change delete_user(int64_t id) override {
    Conn &c = conn();
    Tx tx(c);
    auto u = user_by_id(id);
    if (!u)
      return Change::NoSuchUser;
    if (last_admin(c, *u))
      return Change::LastAdmin;
    // The account's rows in the other tables go before the account itself. Login failures are
    // keyed by text, not by account id, and are left as they are.
    c.prepare("DELETE FROM days WHERE user_id = ?").bind(1, id).step();
    c.prepare("DELETE FROM pushes WHERE user_id = ?").bind(1, id).step();
    c.prepare("DELETE FROM history WHERE user_id = ?").bind(1, id).step();
    c.prepare("DELETE FROM sessions WHERE user_id = ?").bind(1, id).step();
    c.prepare("DELETE FROM users WHERE id = ?").bind(1, id).step();
    tx.commit();
    return Change::Done;
  }

  void create_session(const std::string &hash, int64_t user_id, int64_t now_ms, int64_t expires_ms) override {
    // Two statements without a transaction: each commits on its own.
    Conn &c = conn();
    c.prepare("INSERT INTO sessions(token_hash, user_id, created_ms, expires_ms) VALUES (?, ?, ?, ?)")
        .bind(1, hash)
        .bind(2, user_id)
        .bind(3, now_ms)
        .bind(4, expires_ms)
        .step();
    // Expired sessions go now and then, on sign-in.
    c.prepare("DELETE FROM sessions WHERE expires_ms < ?").bind(1, now_ms).step();
  }

  // A session that has expired, or whose account is not active, gives nothing; its row stays until
  // a sign-in prunes it.
  std::optional<User> session_user(const std::string &hash, int64_t now_ms, int64_t lifetime_ms,
                                   int64_t slack_ms) override {
    Conn &c = conn();
    Stmt s = c.prepare(
        "SELECT u.id, u.username, u.display_name, u.avatar, u.theme, u.role, u.status, u.pass_hash, "
        "s.expires_ms FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?");
    s.bind(1, hash);
    if (!s.step())
      return std::nullopt;
    User u = read_user(s);
    int64_t expires = s.i64(8);
    if (expires <= now_ms || u.status != "active")
      return std::nullopt;
    // The expiry slides, but is written only once the time left has fallen below lifetime minus
    // slack. With a lifetime of 30 days and a slack of 1, a session with 29.5 days left is not
    // touched, while one with 28.9 days left is set to 30 days from now. So a busy device writes
    // about once per slack.
    if (expires - now_ms < lifetime_ms - slack_ms)
      c.prepare("UPDATE sessions SET expires_ms = ? WHERE token_hash = ?")
          .bind(1, now_ms + lifetime_ms)
          .bind(2, hash)
          .step();
    return u;
  }

  void delete_session(const std::string &hash) override {
    conn().prepare("DELETE FROM sessions WHERE token_hash = ?").bind(1, hash).step();
  }

  void note_failure(const std::string &key, int64_t now_ms) override {
    conn()
        .prepare("INSERT INTO login_failures(key, at_ms) VALUES (?, ?)")
        .bind(1, key)
        .bind(2, now_ms)
        .step();
  }

  int64_t failures_since(const std::string &key, int64_t since_ms) override {
    Stmt s = conn().prepare("SELECT count(*) FROM login_failures WHERE key = ? AND at_ms >= ?");
    s.bind(1, key).bind(2, since_ms);
    return s.step() ? s.i64(0) : 0;
  }

  void clear_failures(const std::string &key) override {
    conn().prepare("DELETE FROM login_failures WHERE key = ?").bind(1, key).step();
  }

  void prune_failures(int64_t before_ms) override {
    conn().prepare("DELETE FROM login_failures WHERE at_ms < ?").bind(1, before_ms).step();
  }

  StateRows state(int64_t user_id) override {
    Conn &c = conn();
    // One read transaction, so the days and the counter are from the same moment.
    c.exec("BEGIN");
    StateRows out;
    try {
      // On a throw the transaction is rolled back before the exception passes on, so the
      // connection is not left inside it for its next use.
      out = read_state(c, user_id);
    } catch (...) {
      sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    c.exec("COMMIT");
    return out;
  }

  std::vector<std::optional<RevRows>> polls(const std::vector<PollAsk> &asks, int64_t now_ms,
                                            int64_t lifetime_ms, int64_t slack_ms) override {
    Conn &c = conn();
    // One answer per ask, in the same order. An ask stays empty when its token is unknown, its
    // session has expired or its account is not active.
    std::vector<std::optional<RevRows>> out(asks.size());
    std::vector<const std::string *> extend;
    // One read transaction for the whole batch: one snapshot and one round of file locks.
    c.prepare("BEGIN").step();
    try {
      Stmt s = c.prepare("SELECT u.id, u.status = 'active', s.expires_ms, u.settings_rev, u.rev_counter "
                         "FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?");
      // Through the (user_id, rev) index, which holds the day key: the rows themselves, with
      // their long item lists, are never read.
      Stmt d = c.prepare("SELECT day, rev FROM days INDEXED BY days_rev WHERE user_id = ? AND rev > ? "
                         "ORDER BY day");
      for (size_t i = 0; i < asks.size(); i++) {
        const PollAsk &a = asks[i];
        s.bind(1, a.token_hash);
        // Column 1 is the 0 or 1 result of status = 'active'.
        if (s.step() && s.i64(1) != 0 && s.i64(2) > now_ms) {
          RevRows r;
          int64_t user_id = s.i64(0);
          r.settings_rev = s.i64(3);
          r.top_rev = s.i64(4);
          if (s.i64(2) - now_ms < lifetime_ms - slack_ms)
            extend.push_back(&a.token_hash);
          // No day has a revision above the user's counter.
          if (a.since < r.top_rev) {
            // Runs only when something is newer. With since 37 and a counter of 40, the days with
            // revisions 38 to 40 are listed, ordered by day; with since 40 no query runs.
            d.bind(1, user_id).bind(2, a.since);
            while (d.step())
              r.days.emplace_back(d.text(0), d.i64(1));
            // Each statement is reset after each ask, so the next ask binds afresh and no
            // statement goes on reading.
            d.reset();
          }
          out[i] = std::move(r);
        }
        s.reset();
      }
    } catch (...) {
      sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    c.prepare("COMMIT").step();
    // The extensions are written only after the read transaction has ended, in a write transaction
    // of their own. That transaction is taken only when some session is due, so a batch with none
    // due takes no write lock.
    if (!extend.empty()) {
      Tx tx(c);
      Stmt u = c.prepare("UPDATE sessions SET expires_ms = ? WHERE token_hash = ?");
      for (const std::string *h : extend) {
        u.bind(1, now_ms + lifetime_ms).bind(2, *h).step();
        u.reset();
      }
      tx.commit();
    }
    return out;
  }

  PushDone push(int64_t user_id, const std::vector<std::string> &keys, const PushMark &mark,
                const PushMerge &merge) override {
    Conn &c = conn();
    // The whole push, from the duplicate check to the counter, is one write transaction. If merge
    // or any statement throws, nothing of it stays, not even the push record.
    Tx tx(c);
    int64_t counter = 0;
    std::string settings;
    {
      Stmt u = c.prepare("SELECT rev_counter, settings FROM users WHERE id = ?");
      u.bind(1, user_id);
      if (!u.step())
        throw std::runtime_error("push for a missing user");
      counter = u.i64(0);
      settings = u.text(1);
    }
    // A push id seen before is not applied again. One recorded as landed answers Repeated; one
    // that push_landed recorded as not landed answers Refused. Either way the current state goes
    // back and nothing is written.
    if (!mark.id.empty()) {
      Stmt f = c.prepare("SELECT landed FROM pushes WHERE user_id = ? AND push_id = ?");
      f.bind(1, user_id).bind(2, mark.id);
      if (f.step()) {
        PushDone out{read_state(c, user_id), f.i64(0) ? PushFate::Repeated : PushFate::Refused};
        tx.commit();
        return out;
      }
      // The record is made before the days are written, and the transaction makes the record and
      // the days stand or fall together.
      note_push(c, user_id, mark.id, true, mark.days, mark.now_ms);
    }
    // Only days that are already stored appear in the map; merge decides what to write from it and
    // the settings.
    std::map<std::string, StoredDay> stored;
    {
      Stmt s = c.prepare("SELECT items, rev, at_ms, source FROM days WHERE user_id = ? AND day = ?");
      for (const auto &k : keys) {
        s.bind(1, user_id).bind(2, k);
        if (s.step())
          stored.emplace(k, StoredDay{s.text(0), s.i64(1), s.i64(2), s.text(3)});
        s.reset();
      }
    }
    PushPlan plan = merge(stored, settings);
    const int64_t before = counter;
    {
      // The version replaced first, straight from its row; then the day's old versions go.
      Stmt h = c.prepare(
          "INSERT INTO history(user_id, day, rev, items, at_ms, until_ms, device) "
          "SELECT user_id, day, rev, items, at_ms, ?, device FROM days WHERE user_id = ? AND day = ?");
      Stmt p = c.prepare("DELETE FROM history WHERE user_id = ? AND day = ? AND until_ms < ? AND seq NOT IN "
                         "(SELECT seq FROM history WHERE user_id = ? AND day = ? ORDER BY seq DESC LIMIT ?)");
      Stmt w = c.prepare(
          "INSERT INTO days(user_id, day, items, rev, at_ms, source, device) VALUES (?, ?, ?, ?, ?, ?, ?) "
          "ON CONFLICT(user_id, day) DO UPDATE SET items = excluded.items, rev = excluded.rev, "
          "at_ms = excluded.at_ms, source = excluded.source, device = excluded.device");
      for (const auto &d : plan.days) {
        // The replaced version must be copied before w overwrites the row that h reads; its
        // until_ms is the moment of this push, and with no row yet the SELECT copies nothing.
        // Pruning then drops the day's versions that ended more than kHistoryKeepMs ago and are
        // not among its newest kHistoryKeepCount.
        if (d.keep_replaced) {
          h.bind(1, mark.now_ms).bind(2, user_id).bind(3, d.key).step();
          h.reset();
          p.bind(1, user_id).bind(2, d.key).bind(3, mark.now_ms - kHistoryKeepMs);
          p.bind(4, user_id).bind(5, d.key).bind(6, int64_t{kHistoryKeepCount}).step();
          p.reset();
        }
        // Each written day takes the next revision. From a counter of 10, two days get 11 and 12,
        // new settings get 13, and the counter is left at 13.
        w.bind(1, user_id).bind(2, d.key).bind(3, d.items).bind(4, ++counter);
        w.bind(5, mark.now_ms).bind(6, mark.source).bind(7, mark.device).step();
        w.reset();
      }
    }
    if (plan.settings)
      c.prepare("UPDATE users SET settings = ?, settings_rev = ? WHERE id = ?")
          .bind(1, *plan.settings)
          .bind(2, ++counter)
          .bind(3, user_id)
          .step();
    c.prepare("UPDATE users SET rev_counter = ? WHERE id = ?").bind(1, counter).bind(2, user_id).step();
    PushDone out{read_state(c, user_id), PushFate::Merged};
    tx.commit();
    // The listener runs only after the commit, so the committed rows are in place when it runs,
    // and only when a revision was handed out.
    if (counter != before && listener_)
      listener_(user_id, counter);
    return out;
  }

  std::vector<Version> history(int64_t user_id, const std::string &day) override {
    Stmt s = conn().prepare(
        "SELECT rev, at_ms, device, items FROM history WHERE user_id = ? AND day = ? ORDER BY seq DESC");
    s.bind(1, user_id).bind(2, day);
    std::vector<Version> out;
    while (s.step())
      out.push_back(Version{s.i64(0), s.i64(1), s.text(2), s.text(3)});
    return out;
  }

  // A commit through this process is told here, after it; one through another process on the
  // same file (a second instance) by the watcher.
  void set_change_listener(ChangeListener listener) override {
    // listener_ is set before the watcher thread starts, because that thread calls it.
    listener_ = std::move(listener);
    watching_ = std::thread([this] { watch(); });
  }

  ~SqliteStore() override {
    // The watcher checks stop_ once per round, after a poll of at most 250 ms, so the join waits
    // about that long at most.
    stop_ = true;
    if (watching_.joinable())
      watching_.join();
  }

  bool push_landed(int64_t user_id, const std::string &push_id, int64_t now_ms) override {
    Conn &c = conn();
    Tx tx(c);
    Stmt f = c.prepare("SELECT landed FROM pushes WHERE user_id = ? AND push_id = ?");
    f.bind(1, user_id).bind(2, push_id);
    // An id not yet seen is recorded as not landed, so a push that later arrives with it is
    // Refused, and the answer given here stays true.
    bool landed = false;
    if (f.step())
      landed = f.i64(0) != 0;
    else
      note_push(c, user_id, push_id, false, "[]", now_ms);
    tx.commit();
    return landed;
  }

  std::vector<UserRecord> export_users() override {
    // Ordered by id, the order in which copy_store pairs accounts; name_key and created_ms follow
    // the user columns, at 8 and 9.
    Stmt s =
        conn().prepare(std::string("SELECT ") + kUserCols + ", name_key, created_ms FROM users ORDER BY id");
    std::vector<UserRecord> out;
    while (s.step())
      out.push_back(UserRecord{read_user(s), s.text(8), s.i64(9)});
    return out;
  }

  std::vector<SessionRecord> export_sessions() override {
    // Ordered by token hash, so that two listings of the same sessions pair up by position.
    Stmt s = conn().prepare(
        "SELECT token_hash, user_id, created_ms, expires_ms FROM sessions ORDER BY token_hash");
    std::vector<SessionRecord> out;
    while (s.step())
      out.push_back(SessionRecord{s.text(0), s.i64(1), s.i64(2), s.i64(3)});
    return out;
  }

  std::vector<HistoryRecord> export_history(int64_t user_id) override {
    Stmt s = conn().prepare(
        "SELECT day, rev, at_ms, until_ms, device, items FROM history WHERE user_id = ? ORDER BY seq");
    s.bind(1, user_id);
    std::vector<HistoryRecord> out;
    while (s.step())
      out.push_back(HistoryRecord{s.text(0), s.i64(1), s.i64(2), s.i64(3), s.text(4), s.text(5)});
    return out;
  }

private:
  // For an account with no row, the days come back empty and the settings as the empty object,
  // with the revisions left as StateRows sets them.
  StateRows read_state(Conn &c, int64_t user_id) {
    StateRows out;
    Stmt s = c.prepare("SELECT day, items, rev FROM days WHERE user_id = ? ORDER BY day");
    s.bind(1, user_id);
    while (s.step())
      out.days.push_back(DayRow{s.text(0), s.text(1), s.i64(2)});
    Stmt u = c.prepare("SELECT settings, settings_rev, rev_counter FROM users WHERE id = ?");
    u.bind(1, user_id);
    if (u.step()) {
      out.settings = u.text(0);
      out.settings_rev = u.i64(1);
      out.top_rev = u.i64(2);
    } else {
      out.settings = "{}";
    }
    return out;
  }

  // Whether `u` is the only active administrator.
  bool last_admin(Conn &c, const User &u) {
    if (u.role != "admin" || u.status != "active")
      return false;
    // True only when no other account is an active administrator; an account that is not an active
    // administrator itself never counts as the last.
    Stmt s = c.prepare("SELECT count(*) FROM users WHERE role = 'admin' AND status = 'active' AND id <> ?");
    s.bind(1, u.id);
    return s.step() && s.i64(0) == 0;
  }

  Conn &conn() {
    // thread_local and keyed by the store, so each thread has its own connection to each store. A
    // connection never crosses threads, which is why it is opened NOMUTEX.
    thread_local std::unordered_map<const SqliteStore *, std::unique_ptr<Conn>> conns;
    auto &slot = conns[this];
    if (!slot) {
      auto c = std::make_unique<Conn>();
      if (sqlite3_open_v2(path_.c_str(), &c->db,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                          nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path_ + ": " +
                                 (c->db ? sqlite3_errmsg(c->db) : "out of memory"));
      // A writer that finds the database locked waits up to 10 s before its statement fails with
      // SQLITE_BUSY.
      sqlite3_busy_timeout(c->db, 10000);
      c->exec("PRAGMA journal_mode=WAL");
      // Every acknowledged write is on disk before the reply leaves.
      c->exec("PRAGMA synchronous=FULL");
      c->exec("PRAGMA foreign_keys=ON");
      slot = std::move(c);
    }
    return *slot;
  }

  // Another process commits without a word to this one, but the file's data_version moves for
  // every commit of another connection: then the counters are read again (a row per account) and
  // those that moved are told. Every write to the write-ahead log wakes the watcher at once
  // (inotify); as the commit shows only once the log is synced and its index updated, a wake
  // that finds nothing yet looks again after 1, 2, 4 ... 64 ms. It also looks four times a
  // second, should the log have been made anew.
  void watch() {
    std::unordered_map<int64_t, int64_t> known;
    // version starts at -1, so the first round reads the counters. That round only fills known,
    // because first keeps it from telling anyone, so opening the store announces nothing.
    int64_t version = -1;
    bool first = true;
    int again_ms = 0; // the next look after a wake that showed nothing yet; 0: none due
    int wake = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int watching = -1;
    while (!stop_) {
      try {
        Conn &c = conn();
        if (wake >= 0 && watching < 0)
          watching = inotify_add_watch(wake, (path_ + "-wal").c_str(), IN_MODIFY);
        Stmt v = c.prepare("PRAGMA data_version");
        // data_version changes when another connection commits, this process's other threads
        // included, so their pushes are told here as well as by push.
        int64_t now = v.step() ? v.i64(0) : 0;
        if (now != version) {
          version = now;
          again_ms = 0;
          Stmt s = c.prepare("SELECT id, rev_counter FROM users");
          while (s.step()) {
            int64_t id = s.i64(0), top = s.i64(1);
            auto [it, fresh] = known.emplace(id, top);
            if (!fresh && it->second == top)
              continue;
            it->second = top;
            // A newly seen account is told too when its counter is above 0; one at 0 has written
            // nothing.
            if (!first && top > 0)
              listener_(id, top);
          }
          first = false;
        }
      } catch (const std::exception &) {
        // -1 differs from any data_version, so the next round rereads every counter.
        version = -1; // a busy or broken moment: read again next time
      }
      pollfd p{wake, POLLIN, 0};
      // Without inotify, or when nothing wakes the watcher, it looks again on each timeout. During
      // a back-off the timeouts run 1, 2, 4 ... 64 ms; after that again_ms falls to 0 and the wait
      // returns to 250 ms, since doubling 0 leaves 0.
      if (wake < 0 || ::poll(&p, 1, again_ms ? again_ms : 250) <= 0) {
        again_ms = again_ms >= 64 ? 0 : again_ms * 2;
        continue;
      }
      // Any wake restarts the back-off at 1 ms, since the commit may not be visible yet.
      again_ms = 1;
      alignas(inotify_event) char events[4096];
      ssize_t n;
      // The descriptor is non-blocking, so the loop drains every queued event and stops when read
      // finds none. Each event has a variable-length name after it, hence the step of
      // sizeof(inotify_event) plus len, and the buffer is aligned for the casts.
      while ((n = ::read(wake, events, sizeof events)) > 0)
        for (ssize_t at = 0; at < n;) {
          const auto *e = reinterpret_cast<const inotify_event *>(events + at);
          if (e->mask & IN_IGNORED)
            watching = -1; // the log was deleted: the one made anew is watched next time round
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    if (wake >= 0)
      ::close(wake);
  }

  std::string path_;
  ChangeListener listener_;
  std::thread watching_;
  std::atomic<bool> stop_{false};
};

} // namespace

std::unique_ptr<Store> open_sqlite_store(const std::string &data_dir) {
  // The folder is made if missing; the database file in it is always named vellora.db.
  std::filesystem::create_directories(data_dir);
  return std::make_unique<SqliteStore>((std::filesystem::path(data_dir) / "vellora.db").string());
}

} // namespace vs
