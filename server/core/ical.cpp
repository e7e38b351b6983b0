/*
 * Renders stored days as an iCalendar feed. ical_feed writes the calendar header, parses each
 * valid day's JSON list and hands every row to event, which keeps only rows with an HH:MM time and
 * a non-empty id. Every content line passes through ical_line for CRLF endings and 75-octet
 * folding, and free text passes through ical_text for escaping. UIDs are built from the salt, the
 * day key and the hex of the row id, and all events share one DTSTAMP taken from now_ms.
 */
#include "core/ical.hpp"

#include "core/jstext.hpp"
#include "core/validate.hpp"

#include <ctime>

namespace vs {

namespace {

// Every event lasts one step of the page's time grid.
constexpr const char *kDuration = "PT10M";

bool digit(char c) { return c >= '0' && c <= '9'; }

// HH:MM of a real clock time; anything else (a wait mark, "", a stray text) is no event.
bool clock_time(const std::string &t) {
  // Example: "23:59" passes, while "24:00" fails on the hour and "9:30" fails on its length.
  if (t.size() != 5 || t[2] != ':' || !digit(t[0]) || !digit(t[1]) || !digit(t[3]) || !digit(t[4]))
    return false;
  int h = (t[0] - '0') * 10 + (t[1] - '0');
  int m = (t[3] - '0') * 10 + (t[4] - '0');
  return h < 24 && m < 60;
}

std::string member_text(const Json &row, const char *name) {
  auto it = row.find(name);
  if (it == row.end())
    return "";
  if (it->is_string())
    return it->get<std::string>();
  // A numeric field is printed as JavaScript prints it, so 3 becomes "3", not "3.000000".
  if (it->is_number())
    return js_number(it->get<double>());
  return "";
}

// Hex keeps ids holding '@', ';' or line breaks from breaking the UID; "a1" becomes "6131".
std::string hex_of(const std::string &s) {
  static const char *const kHex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string utc_stamp(int64_t ms) {
  // Whole seconds only; the millisecond part is dropped.
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

void event(const std::string &day, const Json &row, const std::string &uid_salt, const std::string &stamp,
           std::string &out) {
  if (!row.is_object())
    return;
  std::string time = member_text(row, "time");
  std::string id = member_text(row, "id");
  if (!clock_time(time) || id.empty())
    return;
  std::string name = member_text(row, "name");
  std::string count = member_text(row, "count");
  std::string note = member_text(row, "note");
  auto done = row.find("done");
  std::string summary = done != row.end() && done->is_boolean() && done->get<bool>() ? "✅ " : "";
  summary += name.empty() ? "（未填名字）" : name;
  if (!count.empty())
    summary += " · " + count + " 题";

  ical_line("BEGIN:VEVENT", out);
  ical_line("UID:" + uid_salt + "-" + day + "-" + hex_of(id) + "@vellora", out);
  ical_line("DTSTAMP:" + stamp, out);
  // The key already passed is_day_key, so the fixed offsets are in range: YYYY-MM-DD becomes
  // YYYYMMDD. No trailing Z keeps the time floating.
  ical_line("DTSTART:" + day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2) + "T" + time.substr(0, 2) +
                time.substr(3, 2) + "00",
            out);
  ical_line(std::string("DURATION:") + kDuration, out);
  ical_line("SUMMARY:" + ical_text(summary), out);
  if (!note.empty())
    ical_line("DESCRIPTION:" + ical_text(note), out);
  ical_line("END:VEVENT", out);
}

} // namespace

std::string ical_text(const std::string &s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '\\' || c == ';' || c == ',') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "\\n";
      // A CR LF pair becomes one \n, not two.
      if (i + 1 < s.size() && s[i + 1] == '\n')
        i++;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += ' ';
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      // no other control character may stand in a TEXT value
    } else {
      out += c;
    }
  }
  return out;
}

void ical_line(const std::string &line, std::string &out) {
  size_t pos = 0;
  size_t room = 75; // the first line; every continuation spends one octet on its space
  // Example: a 160-octet ASCII line is written as 75, then 74, then 11 octets, each continuation
  // led by a space.
  while (line.size() - pos > room) {
    size_t cut = pos + room;
    // line[cut] is the first octet of the next chunk; stepping back while it is a continuation
    // byte moves the whole character to the next line.
    while (cut > pos && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
      cut--; // back to the start of the sequence the cut would split
    out.append(line, pos, cut - pos);
    out += "\r\n ";
    pos = cut;
    room = 74;
  }
  out.append(line, pos, std::string::npos);
  out += "\r\n";
}

std::string ical_feed(const std::vector<FeedDay> &days, const std::string &uid_salt, int64_t now_ms) {
  std::string out;
  ical_line("BEGIN:VCALENDAR", out);
  ical_line("VERSION:2.0", out);
  ical_line("PRODID:-//Vellora//vellora-server//ZH", out);
  ical_line("CALSCALE:GREGORIAN", out);
  ical_line("METHOD:PUBLISH", out);
  ical_line("X-WR-CALNAME:" + ical_text("Vellora 讲解排期"), out);
  // Calendars ask again this often: the feed follows the days as they change.
  ical_line("REFRESH-INTERVAL;VALUE=DURATION:PT1H", out);
  ical_line("X-PUBLISHED-TTL:PT1H", out);
  std::string stamp = utc_stamp(now_ms);
  for (const FeedDay &d : days) {
    // Rows of malformed days or of non-array lists are skipped silently instead of failing the
    // feed.
    if (!is_day_key(d.key))
      continue;
    Json items = js_parse(d.items);
    if (!items.is_array())
      continue;
    for (const Json &row : items)
      event(d.key, row, uid_salt, stamp, out);
  }
  ical_line("END:VCALENDAR", out);
  return out;
}

} // namespace vs
