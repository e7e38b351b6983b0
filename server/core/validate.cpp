/*
 * Checks the fields a client sends and reads a push body. The small checks return an empty string
 * when a value passes and one of the txt texts otherwise. parse_push streams the body through
 * read_json into PushReader, which routes each day's list into a ListReader and every other
 * top-level member into a JsonWriter text. Only after the stream ends are those texts parsed and
 * base, rev, settings, device, snapshot and pushId checked in turn, and the first failure ends the
 * call. A day whose list breaks a rule is moved to refused instead of failing the push.
 */
#include "core/validate.hpp"

#include "core/texts.hpp"
#include "limits.hpp"

#include <map>
#include <optional>
#include <unordered_set>

namespace vs {

namespace {

constexpr size_t kMaxDays = limits::kDaysPerPush;
constexpr size_t kMaxSettings = limits::kSettingsBytes;

bool has_control(const std::string &s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f)
      return true;
  return false;
}

// Only ASCII space, tab, CR and LF are trimmed.
std::string trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r'))
    b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r'))
    e--;
  return s.substr(b, e - b);
}

} // namespace

bool is_day_key(const std::string &k) {
  if (k.size() != 10 || k[4] != '-' || k[7] != '-')
    return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (k[i] < '0' || k[i] > '9')
      return false;
  // All eight positions are digits by now, so stoi cannot throw.
  int y = std::stoi(k.substr(0, 4)), m = std::stoi(k.substr(5, 2)), d = std::stoi(k.substr(8, 2));
  if (y < 1 || m < 1 || m > 12 || d < 1)
    return false;
  static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A year divisible by 100 but not by 400 keeps 28 days in February.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int max = len[m - 1] + (m == 2 && leap ? 1 : 0);
  return d <= max;
}

std::string check_username(const std::string &name) {
  if (name.size() < 2 || name.size() > 32)
    return txt::kBadName;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '.' || c == '-' || c == '@';
    if (!ok)
      return txt::kBadName;
  }
  return "";
}

// Lowers ASCII letters only. check_username admits only ASCII, so two names that differ in case
// share one key.
std::string username_key(const std::string &name) {
  std::string k = name;
  for (char &c : k)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return k;
}

std::string check_password(const std::string &pw) {
  // The floor is in UTF-16 units and the ceiling in bytes.
  if (utf16_length(pw) < 4)
    return txt::kBadPassword;
  if (pw.size() > 1024)
    return txt::kLongPassword;
  return "";
}

// Trims name in place, so the caller keeps the trimmed form even when an error is returned.
std::string check_display_name(std::string &name) {
  name = trim(name);
  if (name.empty())
    return txt::kEmptyDisplayName;
  if (utf16_length(name) > 32 || has_control(name))
    return txt::kBadDisplayName;
  return "";
}

std::string check_avatar(const std::string &a) {
  // The 32 here is bytes, not characters.
  if (a.size() > 32 || has_control(a))
    return txt::kBadAvatar;
  return "";
}

std::string check_theme(const std::string &t) {
  if (t.size() > 32)
    return txt::kBadTheme;
  for (unsigned char c : t)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
      return txt::kBadTheme;
  return "";
}

std::string check_day_list(const Json &list) {
  if (!list.is_array())
    return txt::kBadDayList;
  // Writes the list back to text and runs it through read_day_list, so a Json list meets the same
  // rules as a pushed one; the read result is discarded.
  DayList read;
  return read_day_list(js_stringify(list), read);
}

bool is_push_id(const std::string &id) {
  // Push ids are 8 to 64 ASCII letters, digits, '-' or '_'.
  if (id.size() < 8 || id.size() > 64)
    return false;
  for (char ch : id)
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '-' ||
          ch == '_'))
      return false;
  return true;
}

namespace {

// At most 40 characters of a row's name, cut between characters: enough to find the row.
std::string name_start(const std::string &name) {
  // Example: with 41 characters, i stops at the lead byte of the 41st, keeping exactly 40 whole
  // characters.
  size_t chars = 0, i = 0;
  for (; i < name.size(); i++)
    if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80 && ++chars > 40)
      break;
  return name.substr(0, i);
}

// Reads a push body in one pass: each day's list straight into its text and items, the body's
// other members into texts of their own (small, parsed afterwards).
class PushReader final : public JsonEvents {
public:
  PushReader(std::vector<std::pair<std::string, DayList>> &days, std::vector<Refusal> &refused)
      : days_(days), refused_(refused) {}

  std::map<std::string, std::string> others; // member name -> its JSON text
  bool saw_days = false;
  // Holds the first fault only; reading goes on so the whole body is consumed.
  const char *fault = nullptr;

  bool null() override {
    return value([](JsonEvents &e) { return e.null(); });
  }
  bool boolean(bool v) override {
    return value([v](JsonEvents &e) { return e.boolean(v); });
  }
  bool number(double v) override {
    return value([v](JsonEvents &e) { return e.number(v); });
  }
  bool string(const std::string &v) override {
    return value([&v](JsonEvents &e) { return e.string(v); });
  }
  bool start_array() override {
    return value([](JsonEvents &e) { return e.start_array(); });
  }
  bool end_array() override {
    return forward([](JsonEvents &e) { return e.end_array(); });
  }
  bool start_object() override {
    if (sink_)
      return forward([](JsonEvents &e) { return e.start_object(); });
    // State walk: the outer object moves Start to Root, and after a days key the next object opens
    // the day map.
    if (at_ == At::Start) {
      at_ = At::Root;
      return true;
    }
    if (at_ == At::DaysValue) {
      at_ = At::Days;
      return true;
    }
    return value([](JsonEvents &e) { return e.start_object(); });
  }
  bool end_object() override {
    if (sink_)
      return forward([](JsonEvents &e) { return e.end_object(); });
    // Closing the day map returns to Root; closing the outer object ends the body.
    at_ = at_ == At::Days ? At::Root : At::End;
    return true;
  }
  bool key(const std::string &k) override {
    if (sink_)
      return forward([&k](JsonEvents &e) { return e.key(k); });
    if (at_ == At::Days) {
      // A bad, repeated or excess key records a fault, but its list is still read into a
      // ListReader so the parse stays in step.
      if (!is_day_key(k))
        fail(txt::kBadDayKey);
      else if (!day_keys_.insert(k).second)
        fail(txt::kBadDays);
      else if (day_keys_.size() > kMaxDays)
        fail(txt::kTooLarge);
      day_key_ = k;
      list_.emplace(day_);
      sink_ = &*list_;
      return true;
    }
    if (k == "days") {
      if (saw_days)
        fail(txt::kBadDays);
      saw_days = true;
      at_ = At::DaysValue;
      return true;
    }
    // A repeated member name overwrites the earlier text, so the last value counts.
    std::string &text = others[k];
    text.clear();
    writer_.emplace(text);
    sink_ = &*writer_;
    return true;
  }

private:
  enum class At { Start, Root, DaysValue, Days, End };

  void fail(const char *why) {
    if (!fault)
      fault = why;
  }

  // A value where the body's shape has no place for it goes to a throw-away text.
  template <class Event> bool value(Event event) {
    // A scalar or array where days' object belongs, or any value at the top level, records a fault
    // and is written into scrap_ to be ignored.
    if (!sink_) {
      if (at_ == At::DaysValue) {
        fail(txt::kBadDays);
        at_ = At::Root;
      } else {
        fail(txt::kBadBody);
      }
      scrap_.clear();
      writer_.emplace(scrap_);
      sink_ = &*writer_;
    }
    return forward(event);
  }

  template <class Event> bool forward(Event event) {
    bool go_on = event(*sink_);
    // Once the ListReader reports done, the day is stored or refused and the state is reset for
    // the next key; a writer is dropped once its value is whole, at depth 0.
    if (list_ && sink_ == &*list_) {
      if (list_->done()) {
        if (list_->fault())
          refuse();
        else
          days_.emplace_back(std::move(day_key_), std::move(day_));
        day_ = DayList();
        list_.reset();
        sink_ = nullptr;
      }
    } else if (writer_->depth() == 0) {
      writer_.reset();
      sink_ = nullptr;
    }
    return go_on;
  }

  // The day just read is left out, with its fault named.
  void refuse() {
    Refusal r;
    r.day = std::move(day_key_);
    // A fault row index past the items read leaves id and name empty.
    if (list_->fault_row() < day_.items.size()) {
      r.id = day_.items[list_->fault_row()].id;
      r.name = name_start(list_->fault_name());
    }
    r.limit = list_->fault_limit();
    r.error = list_->fault();
    refused_.push_back(std::move(r));
  }

  std::vector<std::pair<std::string, DayList>> &days_;
  std::vector<Refusal> &refused_;
  At at_ = At::Start;
  JsonEvents *sink_ = nullptr; // where the events of the current member's value go
  std::optional<ListReader> list_;
  std::optional<JsonWriter> writer_;
  DayList day_;
  std::string day_key_;
  std::unordered_set<std::string> day_keys_;
  std::string scrap_;
};

} // namespace

std::string parse_push(const std::string &body, PushBody &out) {
  // Cleared first because the reader appends into these vectors.
  out.days.clear();
  out.refused.clear();
  PushReader reader(out.days, out.refused);
  // A fault the reader recorded is reported only once the whole body has parsed as JSON.
  if (!read_json(body, reader))
    return txt::kBadJson;
  if (reader.fault)
    return reader.fault;
  if (!reader.saw_days)
    return txt::kBadDays;
  // Rebuilds one object from the collected member texts so the checks below can look members up by
  // name.
  Json j = Json::object();
  for (const auto &m : reader.others)
    j[m.first] = js_parse(m.second);
  out.base.clear();
  auto base = j.find("base");
  if (base != j.end() && !base->is_null()) {
    if (!base->is_object())
      return txt::kBadBase;
    for (auto d = base->begin(); d != base->end(); ++d) {
      if (!is_day_key(d.key()))
        return txt::kBadBase;
      // A null day in base is skipped and gets no fingerprints.
      if (d.value().is_null())
        continue;
      if (!d.value().is_object())
        return txt::kBadBase;
      FpMap fp;
      for (auto f = d.value().begin(); f != d.value().end(); ++f) {
        if (!f.value().is_string())
          return txt::kBadBase;
        fp[f.key()] = f.value().get<std::string>();
      }
      out.base[d.key()] = std::move(fp);
    }
  }
  auto rev = j.find("rev");
  if (rev != j.end() && !rev->is_null() && !rev->is_object())
    return txt::kBadBody;
  out.settings_dirty = false;
  out.settings_refused = false;
  auto dirty = j.find("settingsDirty");
  if (dirty != j.end() && !dirty->is_null()) {
    if (!dirty->is_boolean())
      return txt::kBadBody;
    out.settings_dirty = dirty->get<bool>();
  }
  auto settings = j.find("settings");
  bool has_settings = settings != j.end() && !settings->is_null();
  if (has_settings && !settings->is_object())
    return txt::kBadSettings;
  if (out.settings_dirty) {
    if (!has_settings)
      return txt::kBadSettings;
    // Oversize settings do not fail the push: they are dropped and settings_refused is set, and
    // the days still go through.
    if (js_stringify(*settings).size() > kMaxSettings) {
      out.settings_dirty = false;
      out.settings_refused = true;
    } else {
      out.settings = std::move(*settings);
    }
  }
  out.device.clear();
  auto device = j.find("device");
  if (device != j.end() && !device->is_null()) {
    // device must be 1 to 64 bytes with no control characters.
    if (!device->is_string() || device->get<std::string>().empty() ||
        device->get<std::string>().size() > 64 || has_control(device->get<std::string>()))
      return txt::kBadBody;
    out.device = device->get<std::string>();
  }
  out.snapshot = false;
  auto snapshot = j.find("snapshot");
  if (snapshot != j.end() && !snapshot->is_null()) {
    if (!snapshot->is_boolean())
      return txt::kBadBody;
    out.snapshot = snapshot->get<bool>();
  }
  out.push_id.clear();
  auto id = j.find("pushId");
  if (id != j.end() && !id->is_null()) {
    if (!id->is_string() || !is_push_id(id->get<std::string>()))
      return txt::kBadBody;
    out.push_id = id->get<std::string>();
  }
  return "";
}

} // namespace vs
