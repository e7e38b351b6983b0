// The calendar feed's text: TEXT escaping, folding at 75 octets without splitting a UTF-8
// sequence, and which rows become events.
#include "core/ical.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Splits the feed at every CRLF into physical lines so each can be checked for length and first
// byte; bytes after the last CRLF fail the EXPECT and are not returned. Example: "A\r\nB\r\n"
// gives {"A","B"}, and pos ends at 6, the text's size.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
    out.push_back(text.substr(pos, end - pos));
  EXPECT_EQ(pos, text.size()) << "text after the last CRLF";
  return out;
}

// What a reader sees after unfolding: the physical lines joined without their leading space.
std::string unfolded(const std::vector<std::string> &ls) {
  std::string out;
  for (size_t i = 0; i < ls.size(); i++)
    out += i ? ls[i].substr(1) : ls[i];
  return out;
}

// A UTF-8 continuation byte has the form 10xxxxxx, so a folded line starting with one would split
// a character.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

TEST(Ical, TextEscapes) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"a,b;c\\d", "a\\,b\\;c\\\\d"},
      {"一\n二\r\n三\r四", "一\\n二\\n三\\n四"},
      {"tab\there", "tab here"},
      {"bell\x07 nul-free\x1f end\x7f", "bell nul-free end"},
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(vs::ical_text(c.in), c.out) << c.in;
}

TEST(Ical, FoldsAt75OctetsOnWholeCharacters) {
  // Every offset of a 3-byte and a 4-byte character around the fold, and a plain long line.
  for (size_t lead = 60; lead < 80; lead++) {
    for (const std::string ch : {"汉", "😀", "é"}) {
      std::string line = "DESCRIPTION:" + std::string(lead - 12, 'x');
      for (int i = 0; i < 60; i++)
        line += ch;
      std::string out;
      vs::ical_line(line, out);
      auto ls = lines(out);
      ASSERT_GE(ls.size(), 2u);
      for (size_t i = 0; i < ls.size(); i++) {
        EXPECT_LE(ls[i].size(), 75u) << lead << " line " << i;
        // On a continuation line the byte to check is index 1, after the leading space; on the
        // first line it is index 0.
        EXPECT_FALSE(ls[i].empty() || continuation(static_cast<unsigned char>(ls[i][i ? 1 : 0])))
            << lead << " line " << i << " starts inside a character";
        if (i) {
          EXPECT_EQ(ls[i][0], ' ');
        }
      }
      EXPECT_EQ(unfolded(ls), line);
    }
  }
  // Exactly 75 octets still fits, so the limit is inclusive and the line comes back with only its
  // CRLF.
  std::string out;
  vs::ical_line(std::string(75, 'a'), out);
  EXPECT_EQ(out, std::string(75, 'a') + "\r\n");
}

TEST(Ical, EventsOnlyForRowsWithAClockTime) {
  std::string items = R"([
    {"id":"a","name":"小明","count":"5","time":"14:30","done":false,"topics":[],"next":"","note":"n"},
    {"id":"b","name":"B","count":"","time":"待定","done":false,"topics":[],"next":"","note":""},
    {"id":"c","name":"C","count":"","time":"","done":false,"topics":[],"next":"","note":""},
    {"id":"d","name":"D","count":"","time":"24:00","done":false,"topics":[],"next":"","note":""},
    {"id":"e","name":"E","count":"","time":"9:30","done":false,"topics":[],"next":"","note":""},
    {"id":"f","name":"F","count":"","time":"12:30\r\nX:1","done":false,"topics":[],"next":"","note":""},
    {"name":"no id","time":"10:00"},
    "not a row"
  ])";
  // Only row a yields an event: b's time is not a clock time, c has none, d's hour is 24, e's hour
  // has one digit, f has text after the time, and the row without an id and the non-object are
  // skipped. The day with an impossible month and the day whose text is not JSON add nothing.
  std::string cal =
      vs::ical_feed({{"2026-06-01", items}, {"2026-13-01", items}, {"2026-06-02", "not json"}}, "u7", 0);
  auto ls = lines(cal);
  EXPECT_EQ(ls.front(), "BEGIN:VCALENDAR");
  EXPECT_EQ(ls.back(), "END:VCALENDAR");
  std::string events;
  for (const auto &l : ls)
    if (l.rfind("DTSTART:", 0) == 0 || l.rfind("UID:", 0) == 0 || l.rfind("SUMMARY:", 0) == 0)
      events += l + "\n";
  // DTSTART is the day and 14:30 written with seconds 00 and no zone; the summary joins the name
  // and the count.
  EXPECT_EQ(events, "UID:u7-2026-06-01-61@vellora\nDTSTART:20260601T143000\nSUMMARY:小明 · 5 题\n");
}

} // namespace
