#include "core/daylist.hpp"

#include "core/texts.hpp"
#include "limits.hpp"

#include <algorithm>

namespace vs {

namespace {

constexpr size_t kMaxText = limits::kTextBytes;
constexpr size_t kMaxItems = limits::kItemsPerDay;
constexpr size_t kMaxTopics = limits::kTopicsPerItem;
constexpr size_t kMaxId = 64;      // bytes of an item id
constexpr size_t kNameStart = 200; // bytes of a row's name kept to name it in a refusal

bool is_text_member(const std::string &k) {
  return k == "name" || k == "count" || k == "time" || k == "next" || k == "note";
}

} // namespace

ListReader::ListReader(DayList &out) : out_(out), writer_(out.text) {
  out_.text.clear();
  out_.items.clear();
}

void ListReader::fail(const char *why, size_t limit) {
  if (fault_)
    return;
  fault_ = why;
  fault_limit_ = limit;
  fault_here_ = in_item_; // the row is named once it has been read whole
}

// Depth of the writer before an event: 0 the list itself, 1 its elements, 2 an item's members,
// 3 the entries of a member's list.
template <class Write> bool ListReader::scalar(Scalar kind, const std::string *text, Write write) {
  const size_t depth = writer_.depth();
  if (depth == 0) {
    started_ = true;
    out_.text = "[]"; // a missing list is an empty one
    if (kind != Scalar::Null)
      fail(txt::kBadDayList);
    return true;
  }
  const size_t before = out_.text.size();
  write();
  if (depth == 1) {
    begin_item(before);
    fail(txt::kBadItem);
    end_item();
    return true;
  }
  if (!item_is_object_)
    return true; // an element that is a list: refused at its start
  const bool is_string = kind == Scalar::String;
  if (is_string && text->size() > kMaxText)
    fail(txt::kTextTooLong, kMaxText);
  if (depth == 2) {
    const std::string &k = keys_.back();
    if (k == "id") {
      if (!is_string || text->empty() || text->size() > kMaxId)
        fail(txt::kBadItem);
      else
        item_.id = *text;
    } else if (is_text_member(k)) {
      if (!is_string)
        fail(txt::kBadItem);
      else if (k == "name")
        name_.assign(*text, 0, kNameStart);
    } else if (k == "done") {
      if (kind != Scalar::Bool)
        fail(txt::kBadItem);
    } else if (k == "topics") {
      fail(txt::kBadItem);
    }
    // Members a later page may add are kept, as long as they are plain values.
  } else if (depth == 3) {
    if (!is_string)
      fail(txt::kBadItem);
    else if (++topics_ > kMaxTopics)
      fail(txt::kTooManyTopics, kMaxTopics);
  }
  return true;
}

void ListReader::begin_item(size_t before) {
  item_ = ListItem();
  item_is_object_ = false;
  item_.at = before < out_.text.size() && out_.text[before] == ',' ? before + 1 : before;
  keys_.clear();
  name_.clear();
  in_item_ = true;
}

void ListReader::end_item() {
  item_.len = out_.text.size() - item_.at;
  if (item_.id.empty())
    fail(txt::kBadItem);
  else if (!ids_.insert(item_.id).second)
    fail(txt::kDuplicateId);
  if (out_.items.size() >= kMaxItems)
    fail(txt::kTooManyItems, kMaxItems);
  if (fault_here_) {
    fault_here_ = false;
    fault_row_ = out_.items.size();
    fault_name_ = name_;
  }
  in_item_ = false;
  out_.items.push_back(std::move(item_));
}

bool ListReader::null() {
  return scalar(Scalar::Null, nullptr, [this] { writer_.null(); });
}

bool ListReader::boolean(bool v) {
  return scalar(Scalar::Bool, nullptr, [this, v] { writer_.boolean(v); });
}

bool ListReader::number(double v) {
  return scalar(Scalar::Number, nullptr, [this, v] { writer_.number(v); });
}

bool ListReader::string(const std::string &v) {
  return scalar(Scalar::String, &v, [this, &v] { writer_.string(v); });
}

bool ListReader::start_object() {
  const size_t depth = writer_.depth(), before = out_.text.size();
  started_ = true;
  writer_.start_object();
  if (depth == 0)
    fail(txt::kBadDayList);
  else if (depth == 1) {
    begin_item(before);
    item_is_object_ = true;
  } else
    fail(txt::kBadItem); // a member that is an object, or an object inside one
  return true;
}

bool ListReader::key(const std::string &k) {
  if (writer_.depth() == 2) {
    if (std::find(keys_.begin(), keys_.end(), k) != keys_.end())
      fail(txt::kBadItem); // JSON.parse would keep only one of them
    keys_.push_back(k);
  }
  return writer_.key(k);
}

bool ListReader::end_object() {
  writer_.end_object();
  if (writer_.depth() == 1)
    end_item();
  return true;
}

bool ListReader::start_array() {
  const size_t depth = writer_.depth(), before = out_.text.size();
  started_ = true;
  writer_.start_array();
  if (depth == 1) {
    begin_item(before);
    item_is_object_ = false;
    fail(txt::kBadItem);
  } else if (depth == 2 && item_is_object_ && keys_.back() == "topics") {
    topics_ = 0;
  } else if (depth >= 2) {
    fail(txt::kBadItem);
  }
  return true;
}

bool ListReader::end_array() {
  writer_.end_array();
  if (writer_.depth() == 1)
    end_item(); // an element that was itself a list
  return true;
}

std::string read_day_list(const std::string &json, DayList &out) {
  ListReader reader(out);
  if (!read_json(json, reader))
    return txt::kBadJson;
  return reader.fault() ? reader.fault() : "";
}

} // namespace vs
