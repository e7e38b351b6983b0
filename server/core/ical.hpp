// The teacher's calendar feed as iCalendar text (RFC 5545): one event per row with a time, at
// that time of its day as a floating local time, so that her phone shows it at the hour she
// typed wherever it is set, as her page does. No I/O here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vs {

// One stored day: its key and its list as JSON text.
struct FeedDay {
  std::string key;
  std::string items;
};

// A TEXT value with its backslashes, semicolons, commas and line breaks escaped; other control
// characters are dropped.
std::string ical_text(const std::string &utf8);

// One content line ended by CRLF, folded so that no line passes 75 octets: continuation lines
// start with a space, and a UTF-8 sequence is never split.
void ical_line(const std::string &line, std::string &out);

// The whole calendar. `uid_salt` makes the events' UIDs the user's own (a row's UID follows
// from the salt, its day and its id, so it stays the same from one request to the next);
// `now_ms` is the stamp of every event. Days or rows that are not what the page writes are
// left out.
std::string ical_feed(const std::vector<FeedDay> &days, const std::string &uid_salt, int64_t now_ms);

} // namespace vs
