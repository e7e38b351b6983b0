// A day's list of schedule items held as the text JSON.stringify writes for it, with each item's
// place in that text. What the service does with a pushed list (compare and store its text,
// fingerprint its items, merge it) works on this text, so a year's push is read without building
// a tree of every member of every item.
#pragma once

#include "core/jstext.hpp"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vs {

struct ListItem {
  std::string id; // the item's id when it is a non-empty text, else ""
  size_t at = 0;  // the item's JSON text within DayList::text
  size_t len = 0;
};

struct DayList {
  std::string text = "[]";
  std::vector<ListItem> items;
  std::string_view item_text(const ListItem &it) const {
    return std::string_view(text).substr(it.at, it.len);
  }
};

// Takes the events of one list value (null counting as an empty list) and writes the list's
// text and items into `out`, checking it on the way: an array of item objects with non-empty,
// unique text ids, the planner's member types, and no member named twice.
class ListReader final : public JsonEvents {
public:
  explicit ListReader(DayList &out);
  bool null() override;
  bool boolean(bool v) override;
  bool number(double v) override;
  bool string(const std::string &v) override;
  bool start_object() override;
  bool key(const std::string &k) override;
  bool end_object() override;
  bool start_array() override;
  bool end_array() override;
  // The list value has been read whole.
  bool done() const { return started_ && writer_.depth() == 0; }
  // The first fault found (a text to show), or nullptr.
  const char *fault() const { return fault_; }
  // Where that fault is: the row's place in the list (npos when it is the list itself), the
  // row's name as far as it was read (its start), and the limit the row went over (0: none).
  size_t fault_row() const { return fault_row_; }
  const std::string &fault_name() const { return fault_name_; }
  size_t fault_limit() const { return fault_limit_; }

private:
  enum class Scalar { Null, Bool, Number, String };
  template <class Write> bool scalar(Scalar kind, const std::string *text, Write write);
  void begin_item(size_t before);
  void end_item();
  void fail(const char *why, size_t limit = 0);

  DayList &out_;
  JsonWriter writer_;
  bool started_ = false;
  const char *fault_ = nullptr;
  size_t fault_row_ = static_cast<size_t>(-1);
  std::string fault_name_;
  size_t fault_limit_ = 0;
  bool in_item_ = false;    // between a row's start and its end
  bool fault_here_ = false; // the fault is in the row being read
  std::string name_;        // the start of that row's name
  ListItem item_;           // the item being read
  bool item_is_object_ = false;
  std::vector<std::string> keys_; // its members so far
  size_t topics_ = 0;             // entries of its `topics` so far
  std::unordered_set<std::string> ids_;
};

// Reads a day's list from JSON text. Returns "" for a list the planner accepts, else the text to
// show (txt::kBadJson when the text is not JSON). Unless the text is not JSON, `out` holds the
// list as read, even one with faults.
std::string read_day_list(const std::string &json, DayList &out);

} // namespace vs
