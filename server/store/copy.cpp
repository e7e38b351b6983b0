// Moving a database: copy every account with its days, then every session, then read the copy
// back through the target's own queries and compare it with the source before calling it done.
#include "store/store.hpp"

#include <sodium.h>

#include <string>

namespace vs {

namespace {

// SHA-256 of a day's stored JSON text, in hex: the day's fingerprint in the comparison.
std::string fingerprint(const std::string &text) {
  // Hashes the whole text with libsodium's SHA-256 and hex-encodes it: 32 bytes become 64 hex
  // characters, and the buffer has one more place for the terminating NUL that sodium_bin2hex
  // writes.
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char *>(text.data()), text.size());
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, h, sizeof h);
  return hex;
}

// Compares every stored field of the account, the id, password hash and creation time included, so
// a copy that changed any of them fails the check.
bool same_user(const UserRecord &a, const UserRecord &b) {
  const User &x = a.user, &y = b.user;
  return x.id == y.id && x.username == y.username && x.display_name == y.display_name &&
         x.avatar == y.avatar && x.theme == y.theme && x.role == y.role && x.status == y.status &&
         x.pass_hash == y.pass_hash && a.name_key == b.name_key && a.created_ms == b.created_ms;
}

// What differs between the source's and the copy's state of one user, or "".
std::string state_difference(const StateRows &a, const StateRows &b) {
  // The checks stop at the first difference, so the message names only one of them.
  if (a.top_rev != b.top_rev)
    return "revision counter " + std::to_string(a.top_rev) + " became " + std::to_string(b.top_rev);
  if (a.settings_rev != b.settings_rev || fingerprint(a.settings) != fingerprint(b.settings))
    return "settings differ";
  if (a.days.size() != b.days.size())
    return std::to_string(a.days.size()) + " days became " + std::to_string(b.days.size());
  // Days are paired by position, so both sides must list them in the same order (the SQLite store
  // reads them ORDER BY day). With source keys a, b and copy keys a, c, the second pair reports
  // day b as missing.
  for (size_t i = 0; i < a.days.size(); i++) {
    const DayRow &x = a.days[i], &y = b.days[i];
    if (x.key != y.key)
      return "day " + x.key + " is missing";
    if (x.rev != y.rev)
      return "day " + x.key + ": revision " + std::to_string(x.rev) + " became " + std::to_string(y.rev);
    if (fingerprint(x.items) != fingerprint(y.items))
      return "day " + x.key + ": fingerprint differs";
  }
  return "";
}

// What differs between the source's and the copy's history of one user, or "".
std::string history_difference(const std::vector<HistoryRecord> &a, const std::vector<HistoryRecord> &b) {
  if (a.size() != b.size())
    return std::to_string(a.size()) + " versions of days became " + std::to_string(b.size());
  // Versions are paired by position too, in each store's own listing order (by seq in the SQLite
  // store).
  for (size_t i = 0; i < a.size(); i++) {
    const HistoryRecord &x = a[i], &y = b[i];
    if (x.day != y.day || x.rev != y.rev || x.at_ms != y.at_ms || x.until_ms != y.until_ms ||
        x.device != y.device || fingerprint(x.items) != fingerprint(y.items))
      return "day " + x.day + ": the version of revision " + std::to_string(x.rev) + " differs";
  }
  return "";
}

} // namespace

std::string copy_store(Store &from, CopyTarget &to,
                       const std::function<void(const std::string &)> &progress) {
  // An empty target keeps the copied ids, counters and sessions from mixing with older rows, and
  // keeps the counts checked below exact.
  if (!to.is_empty())
    return "the target database already holds accounts, days or sessions; copy only into an empty database";

  std::vector<UserRecord> users = from.export_users();
  int64_t days = 0, versions = 0;
  // Each account's state and history are read and written before the next account starts, so only
  // one account's days are held at a time. A report goes out every 100 accounts: with 250, at 100
  // and 200, then the summary below.
  for (size_t i = 0; i < users.size(); i++) {
    StateRows st = from.state(users[i].user.id);
    days += static_cast<int64_t>(st.days.size());
    to.import_user(users[i], st);
    std::vector<HistoryRecord> history = from.export_history(users[i].user.id);
    versions += static_cast<int64_t>(history.size());
    to.import_history(users[i].user.id, history);
    if ((i + 1) % 100 == 0)
      progress("copied " + std::to_string(i + 1) + " of " + std::to_string(users.size()) + " accounts");
  }
  // Sessions are copied after every account. finish_import is called once, after the last import
  // and before anything is read back.
  std::vector<SessionRecord> sessions = from.export_sessions();
  to.import_sessions(sessions);
  to.finish_import();
  progress("copied " + std::to_string(users.size()) + " accounts, " + std::to_string(days) + " days, " +
           std::to_string(versions) + " versions of days, " + std::to_string(sessions.size()) +
           " sessions; verifying");

  // The comparison reads the copy afresh, as a service started on it would.
  std::vector<UserRecord> copied = to.export_users();
  if (copied.size() != users.size())
    return std::to_string(users.size()) + " accounts were copied but the copy holds " +
           std::to_string(copied.size());
  int64_t copied_days = 0;
  // Accounts are paired by index, so the target must list them in the source's order (the SQLite
  // store lists them by id). Each side's state is read anew here, and the days counted in the copy
  // must add up to the total counted while copying.
  for (size_t i = 0; i < users.size(); i++) {
    const std::string who =
        "account " + users[i].user.username + " (id " + std::to_string(users[i].user.id) + ")";
    if (!same_user(users[i], copied[i]))
      return who + " differs in the copy";
    StateRows a = from.state(users[i].user.id);
    StateRows b = to.state(copied[i].user.id);
    copied_days += static_cast<int64_t>(b.days.size());
    std::string diff = state_difference(a, b);
    if (diff.empty())
      diff = history_difference(from.export_history(users[i].user.id), to.export_history(copied[i].user.id));
    if (!diff.empty())
      return who + ": " + diff;
  }
  if (copied_days != days)
    return std::to_string(days) + " days were copied but the copy holds " + std::to_string(copied_days);
  std::vector<SessionRecord> copied_sessions = to.export_sessions();
  if (copied_sessions.size() != sessions.size())
    return std::to_string(sessions.size()) + " sessions were copied but the copy holds " +
           std::to_string(copied_sessions.size());
  // Sessions are paired by position as well; the SQLite store lists them by token hash.
  for (size_t i = 0; i < sessions.size(); i++) {
    const SessionRecord &x = sessions[i], &y = copied_sessions[i];
    if (x.token_hash != y.token_hash || x.user_id != y.user_id || x.created_ms != y.created_ms ||
        x.expires_ms != y.expires_ms)
      return "a session of account id " + std::to_string(x.user_id) + " differs in the copy";
  }
  return "";
}

} // namespace vs
