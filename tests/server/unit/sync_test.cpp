// The service's pure logic: the three-way merge on its edge cases, JSON text, validation.
#include "core/jstext.hpp"
#include "core/page.hpp"
#include "core/sync.hpp"
#include "core/texts.hpp"
#include "core/validate.hpp"
#include "limits.hpp"

#include <gtest/gtest.h>

namespace {

using vs::Json;

// Builds an item with every field in a fixed key order, empty except id, name and done. Because
// fp_item counts key order, two items from this helper fingerprint alike only when their values
// match.
Json item(const std::string &id, const std::string &name, bool done = false) {
  Json j = Json::object();
  j["id"] = id;
  j["name"] = name;
  j["count"] = "";
  j["time"] = "";
  j["done"] = done;
  j["topics"] = Json::array();
  j["next"] = "";
  j["note"] = "";
  return j;
}

// Renders a list as comma-joined "id=name" pairs, with "-" for a missing id and an empty name when
// absent, so a whole merge result compares as one string; an empty list gives "".
std::string names(const Json &list) {
  std::string out;
  for (const auto &it : list)
    out +=
        (out.empty() ? "" : ",") + it.value("id", std::string("-")) + "=" + it.value("name", std::string());
  return out;
}

// A list as a push carries it, read as the service reads it.
vs::DayList day_list(const Json &list) {
  vs::DayList out;
  // A null Json stands for a list missing from the push and gives an empty DayList;
  // read_day_list's error string is not checked here.
  if (!list.is_null())
    vs::read_day_list(vs::js_stringify(list), out);
  return out;
}

Json merged(const vs::FpMap &base, const Json &mine, const Json &theirs) {
  // Each side goes the way a push does: written with js_stringify, read back as a DayList, merged,
  // and the merged text parsed again for names.
  return Json::parse(vs::merge3(base, day_list(mine), day_list(theirs)).text);
}

TEST(Fingerprint, KnownValues) {
  // Pins fp_hash's output, so any change to the hash shows here; an empty input still hashes to a
  // non-empty string.
  EXPECT_EQ(vs::fp_hash("abc"), "3772q3");
  EXPECT_EQ(vs::fp_hash(""), "45h");
}

TEST(Fingerprint, KeyOrderCountsAsChange) {
  Json a = Json::parse(R"({"id":"x","name":"A"})");
  Json b = Json::parse(R"({"name":"A","id":"x"})");
  EXPECT_NE(vs::fp_item(a), vs::fp_item(b));
  // fp_day keeps only items with a non-empty string id, so of these three only "k" gets an entry.
  EXPECT_EQ(vs::fp_day(Json::parse(R"([{"id":""},{"name":"no id"},{"id":"k"}])")).size(), 1u);
}

TEST(Merge3, TableOfCases) {
  Json a = item("a", "A"), a2 = item("a", "A2"), a3 = item("a", "A3"), b = item("b", "B"), c = item("c", "C");
  // The base maps hold the fingerprints from the last sync. base_ab lets the "deleted there" row
  // see that b existed before, so b missing from theirs and unchanged in mine counts as a
  // deletion. With an empty base every item counts as new on both sides, which gives the union
  // with mine winning on a.
  vs::FpMap base_a = vs::fp_day(Json::array({a}));
  vs::FpMap base_ab = vs::fp_day(Json::array({a, b}));
  struct Case {
    const char *what;
    vs::FpMap base;
    Json mine, theirs;
    std::string want;
  } cases[] = {
      {"untouched here, changed there: theirs", base_a, Json::array({a}), Json::array({a2}), "a=A2"},
      {"changed here, untouched there: mine", base_a, Json::array({a2}), Json::array({a}), "a=A2"},
      {"changed on both: mine", base_a, Json::array({a2}), Json::array({a3}), "a=A2"},
      {"deleted there, untouched here: gone", base_ab, Json::array({a, b}), Json::array({a}), "a=A"},
      {"deleted there, changed here: kept", base_a, Json::array({a2}), Json::array(), "a=A2"},
      {"deleted here, changed there: stays deleted", base_a, Json::array(), Json::array({a2}), ""},
      {"additions on both sides", base_a, Json::array({a, b}), Json::array({a, c}), "a=A,b=B,c=C"},
      {"no base: union, mine wins", {}, Json::array({a2}), Json::array({a3, b}), "a=A2,b=B"},
      {"same change on both", base_a, Json::array({a2}), Json::array({a2}), "a=A2"},
      {"missing lists", base_a, Json(), Json(), ""},
  };
  for (const auto &row : cases)
    EXPECT_EQ(names(merged(row.base, row.mine, row.theirs)), row.want) << row.what;
  // Items without an id stay on the merging side and are dropped from the other.
  Json noid = Json::parse(R"({"name":"X"})");
  EXPECT_EQ(names(merged({}, Json::array({noid}), Json::array({noid, b}))), "-=X,b=B");
  // An item kept from this side is the pushed item, byte for byte, and fingerprints are taken
  // over the item's text as JSON.stringify writes it, whatever spacing the push used.
  vs::DayList spaced;
  // The push spaces its text freely; reading it must succeed with an empty error.
  EXPECT_EQ(vs::read_day_list(R"([ {"id" : "a", "name":"A", "count":"", "time":"", "done":false,
                                 "topics":[], "next":"", "note":""} ])",
                              spaced),
            "");
  EXPECT_EQ(spaced.text, vs::js_stringify(Json::array({a})));
  // Mine matches base_a only because the spaced text was compacted before it was fingerprinted, so
  // theirs' change to a wins. Were the fingerprint taken over the raw spacing, mine would look
  // changed and A would be kept.
  EXPECT_EQ(vs::merge3(base_a, spaced, day_list(Json::array({a2}))).text,
            vs::js_stringify(Json::array({a2})));
}

// A list read from any JSON text: its text as JSON.stringify writes it, each item's place and id.
TEST(DayList, ReadsAsJsonStringifyWrites) {
  // Covers escapes of quotes and controls, a surrogate pair, 1.0 written as 1, 1e21 as 1e+21, -0
  // as 0, whitespace around an empty list, and an id not in first place.
  const char *texts[] = {
      R"([{"id":"a","name":"\u5f20\"q\"\\ \u0001","n":1.0,"e":1e21,"z":-0,"topics":["\ud83d\ude00"]},{"id":"b"}])",
      R"(  [ ]  )",
      R"([{"note":"x","id":"k"}])",
  };
  for (const char *text : texts) {
    vs::DayList list;
    EXPECT_EQ(vs::read_day_list(text, list), "") << text;
    Json lib = Json::parse(text);
    EXPECT_EQ(list.text, vs::js_stringify(lib)) << text;
    ASSERT_EQ(list.items.size(), lib.size());
    for (size_t i = 0; i < lib.size(); i++) {
      // item_text gives the item's slice of list.text, which must equal that item written on its
      // own.
      EXPECT_EQ(list.item_text(list.items[i]), vs::js_stringify(lib[i]));
      EXPECT_EQ(list.items[i].id, lib[i]["id"].get<std::string>());
    }
  }
  vs::DayList none;
  // The literal null reads as an empty list with no error, and its text is "[]".
  EXPECT_EQ(vs::read_day_list("null", none), "");
  EXPECT_EQ(none.text, "[]");
  EXPECT_TRUE(none.items.empty());
}

// A list must be an array of objects, each with a non-empty string id. name must be a string, done
// a bool and topics an array of strings. Extra fields may not be objects or arrays, and a repeated
// key is refused. Beyond that, over-long text, a repeated id and text that is not JSON each give
// their own message.
TEST(DayList, Faults) {
  // One byte past kTextBytes, so the note crosses the limit by exactly one.
  std::string long_text(vs::limits::kTextBytes + 1, 'x');
  struct Case {
    std::string json;
    const char *want;
  } cases[] = {
      {"{}", vs::txt::kBadDayList},
      {R"("x")", vs::txt::kBadDayList},
      {R"(["a"])", vs::txt::kBadItem},
      {R"([[{"id":"a"}]])", vs::txt::kBadItem},
      {R"([{"name":"no id"}])", vs::txt::kBadItem},
      {R"([{"id":""}])", vs::txt::kBadItem},
      {R"([{"id":5}])", vs::txt::kBadItem},
      {R"([{"id":"a","name":5}])", vs::txt::kBadItem},
      {R"([{"id":"a","done":"y"}])", vs::txt::kBadItem},
      {R"([{"id":"a","topics":"x"}])", vs::txt::kBadItem},
      {R"([{"id":"a","topics":[1]}])", vs::txt::kBadItem},
      {R"([{"id":"a","topics":[{"x":1}]}])", vs::txt::kBadItem},
      {R"([{"id":"a","extra":{"x":1}}])", vs::txt::kBadItem},
      {R"([{"id":"a","extra":[]}])", vs::txt::kBadItem},
      {R"([{"id":"a","name":"A","name":"B"}])", vs::txt::kBadItem},
      {R"([{"id":"a","note":")" + long_text + R"("}])", vs::txt::kTextTooLong},
      {R"([{"id":"a"},{"id":"a"}])", vs::txt::kDuplicateId},
      {R"([{"id":"a",)", vs::txt::kBadJson},
  };
  for (const auto &c : cases) {
    vs::DayList list;
    EXPECT_EQ(vs::read_day_list(c.json, list), c.want) << c.json.substr(0, 60);
  }
  vs::DayList ok;
  // Extra fields holding scalars, such as a number or a bool, are accepted.
  EXPECT_EQ(vs::read_day_list(R"([{"id":"a","extra":7,"flag":true,"topics":["x","y"],"done":true}])", ok),
            "");
}

TEST(JsText, AsJsonStringify) {
  struct Case {
    const char *json;
    const char *want;
  } cases[] = {
      {R"({"b":1,"a":[true,null,"x"]})", R"({"b":1,"a":[true,null,"x"]})"},
      {R"("\u0001\u001f\b\f\n\r\t\"\\/\u007f")", "\"\\u0001\\u001f\\b\\f\\n\\r\\t\\\"\\\\/\x7f\""},
      {R"("张三😀\u2028")", "\"张三😀\u2028\""},
      {"[1.0,-0.0,0.1,1e21,1e-7,123456789012345680000,1.5e-6,-2.5]",
       "[1,0,0.1,1e+21,1e-7,123456789012345680000,0.0000015,-2.5]"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(vs::js_stringify(Json::parse(c.json)), c.want) << c.json;
}

// The fast parser builds the same tree as the library's: key order, a repeated key (first
// place, last value), numbers of every kind, nesting; and refuses what the library refuses.
TEST(JsText, ParseAsTheLibrary) {
  const char *good[] = {
      R"({"b":1,"a":[true,null,{"z":"x","y":[]}],"c":-5,"d":1.5e3,"e":18446744073709551615})",
      R"({"k":1,"j":{"x":[1,2]},"k":{"again":"\u4e2d"}})",
      R"([[],{},"",0,-0.0,1e-7])",
      R"("text")",
      R"(  42  )",
  };
  for (const char *text : good) {
    vs::Json mine = vs::js_parse(text), lib = Json::parse(text);
    EXPECT_FALSE(mine.is_discarded()) << text;
    EXPECT_EQ(vs::js_stringify(mine), vs::js_stringify(lib)) << text;
  }
  // Each must be refused by both parsers: empty text, an unclosed object, a trailing comma, a
  // second value, a number past double's range, a missing colon and a truncated literal.
  for (const char *text : {"", "{", R"({"a":1,})", "[1] 2", "1e999", R"({"a" 1})", "nul"}) {
    EXPECT_TRUE(vs::js_parse(text).is_discarded()) << text;
    EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded()) << text;
  }
}

TEST(Validate, DayKeys) {
  for (const char *k : {"2024-02-29", "2025-12-31", "0001-01-01"})
    EXPECT_TRUE(vs::is_day_key(k)) << k;
  // Refused: a leap day outside a leap year, month 13, a one-digit month, day 32, non-digits,
  // trailing text and the empty key.
  for (const char *k :
       {"2023-02-29", "2024-13-01", "2024-1-01", "2024-01-32", "abcd-ef-gh", "2024-01-01x", ""})
    EXPECT_FALSE(vs::is_day_key(k)) << k;
}

// A push must be an object with exactly one "days" object keyed by valid day keys. base maps each
// day to id-to-fingerprint strings, and settings must be an object. Day order follows the body, a
// null day reads as "[]", and unknown fields such as rev pass.
TEST(Validate, PushBodies) {
  vs::PushBody p;
  EXPECT_EQ(vs::parse_push(R"({"days":{"2024-05-01":[{"id":"a","name":"A","done":false,"topics":["x"]}]},
                               "base":{"2024-05-01":{"a":"1"}},"settingsDirty":true,"settings":{"autoNext":false}})",
                           p),
            "");
  ASSERT_EQ(p.days.size(), 1u);
  EXPECT_EQ(p.days[0].second.text, R"([{"id":"a","name":"A","done":false,"topics":["x"]}])");
  EXPECT_EQ(p.base["2024-05-01"].at("a"), "1");
  EXPECT_TRUE(p.settings_dirty);
  EXPECT_EQ(vs::js_stringify(p.settings), R"({"autoNext":false})");
  EXPECT_EQ(vs::parse_push(R"({"rev":{},"days":{"2024-05-02":null,"2024-05-01":[]},"pushId":"abcdefgh"})", p),
            "");
  // p is reused from the first call, so two days here, not three, shows that parse_push resets
  // what it read before.
  ASSERT_EQ(p.days.size(), 2u);
  EXPECT_EQ(p.days[0].first + p.days[0].second.text + p.days[1].first + p.days[1].second.text,
            "2024-05-02[]2024-05-01[]");
  EXPECT_EQ(p.push_id, "abcdefgh");
  const char *bad[] = {
      "{",                                                 // malformed
      "[]",                                                // not an object
      R"({"days":[]})",                                    // days as a list
      R"({"days":{"May 1":[]}})",                          // not a date
      R"({"days":{},"base":{"2024-05-01":{"a":1}}})",      // bad base
      R"({"days":{},"settingsDirty":true,"settings":[]})", // settings not an object
      R"({"days":{"2024-05-01":[],"2024-05-01":[]}})",     // one day twice
      R"({"days":{},"days":{}})",                          // days twice
      R"({"base":{}})",                                    // no days
  };
  // Each of these refuses the whole push with a non-empty message.
  for (const char *b : bad)
    EXPECT_NE(vs::parse_push(b, p), "") << b;
  // A day's own faults refuse that day alone, naming the row (its id and name) and the limit.
  struct Refused {
    std::string body;
    const char *id, *name;
    size_t limit;
  } refused[] = {
      {R"({"days":{"2024-05-01":["a"]}})", "", "", 0},
      {R"({"days":{"2024-05-01":[{"id":"a","name":5}]}})", "a", "", 0},
      {R"({"days":{"2024-05-01":[{"id":"a","done":"y","name":"A"}]}})", "a", "A", 0},
      {R"({"days":{"2024-05-01":[{"id":"a"},{"id":"a","name":"B"}]}})", "a", "B", 0},
      {R"({"days":{"2024-05-01":[{"name":"no id"}]}})", "", "no id", 0},
      {R"({"days":{"2024-05-01":{}}})", "", "", 0},
      {R"({"days":{"2024-05-01":[{"id":"a","id":"b"}]}})", "b", "", 0},
      {R"({"days":{"2024-05-01":[{"id":"k","name":"K","note":")" +
           std::string(vs::limits::kTextBytes + 1, 'x') + R"("}]}})",
       "k", "K", vs::limits::kTextBytes},
  };
  // The good day is inserted before the final two braces, inside "days", so each body holds one
  // bad day and one good one. The bad day lands in refused and the good one is still read. The
  // reported id is the row's last id value, the name is that of the failing row, and limit is
  // nonzero only for over-long text.
  for (const auto &r : refused) {
    std::string body = r.body;
    body.insert(body.size() - 2, R"(,"2024-05-02":[{"id":"ok"}])");
    EXPECT_EQ(vs::parse_push(body, p), "") << body.substr(0, 80);
    ASSERT_EQ(p.refused.size(), 1u) << body.substr(0, 80);
    EXPECT_EQ(p.refused[0].day, "2024-05-01");
    EXPECT_EQ(p.refused[0].id, r.id) << body.substr(0, 80);
    EXPECT_EQ(p.refused[0].name, r.name) << body.substr(0, 80);
    EXPECT_EQ(p.refused[0].limit, r.limit) << body.substr(0, 80);
    ASSERT_EQ(p.days.size(), 1u);
    EXPECT_EQ(p.days[0].first, "2024-05-02");
  }
}

// A one-character name, a 33-character name, non-ASCII letters, quotes and spaces are refused.
// username_key folds case, as Admin to admin. A three-character password is refused and a
// four-character one accepted. check_display_name trims the surrounding spaces in place.
TEST(Validate, Accounts) {
  for (const char *n : {"admin", "13800138000", "li.ming_2@school-x"})
    EXPECT_EQ(vs::check_username(n), "") << n;
  for (const char *n : {"a", "张三", "x' OR '1'='1", "a b", "", "abcdefghijabcdefghijabcdefghijabc"})
    EXPECT_NE(vs::check_username(n), "") << n;
  EXPECT_EQ(vs::username_key("Admin"), "admin");
  EXPECT_NE(vs::check_password("abc"), "");
  EXPECT_EQ(vs::check_password("abcd"), "");
  EXPECT_EQ(vs::check_password("密码密码"), "");
  std::string dn = "  小王老师 ";
  EXPECT_EQ(vs::check_display_name(dn), "");
  EXPECT_EQ(dn, "小王老师");
}

TEST(Page, BuiltInVersion) {
  // The version is read only when the page starts with the doctype and BUILT_IN appears exactly
  // once; a second occurrence gives "".
  EXPECT_EQ(vs::page_version("<!DOCTYPE html><script>var BUILT_IN = '2026-10-14.1';</script>"),
            "2026-10-14.1");
  EXPECT_EQ(vs::page_version("<html>var BUILT_IN = '2026-10-14.1';"), "");
  EXPECT_EQ(vs::page_version("<!DOCTYPE html>no version"), "");
  EXPECT_EQ(vs::page_version("<!DOCTYPE html>BUILT_IN='2026-01-01.1' BUILT_IN='2026-01-02.1'"), "");
}

} // namespace
