// Checks and normalisation of what clients send: account fields and pushed planner state.
// Functions return "" when the input is acceptable, else the text to show.
#pragma once

#include "core/daylist.hpp"
#include "core/jstext.hpp"
#include "core/sync.hpp"

#include <string>
#include <utility>
#include <vector>

namespace vs {

// YYYY-MM-DD naming a real calendar date.
bool is_day_key(const std::string &k);

// Account names: 2 to 32 of A-Z a-z 0-9 _ . - @ (phone numbers and site accounts alike).
std::string check_username(const std::string &name);
// The key accounts are unique under: the name with ASCII letters lowered.
std::string username_key(const std::string &name);
std::string check_password(const std::string &pw);
// Trims; empty is refused.
std::string check_display_name(std::string &name);
std::string check_avatar(const std::string &a);
std::string check_theme(const std::string &t);

// A pushed day the service does not take, and why: the row at fault (its id and the start of
// its name; both empty when the fault is the list itself) and the limit it went over (0: a
// malformed row, not a limit).
struct Refusal {
  std::string day;
  std::string id;
  std::string name;
  size_t limit = 0;
  std::string error;
};

struct PushBody {
  std::vector<std::pair<std::string, DayList>> days; // in the body's order, lists validated
  std::vector<Refusal> refused;                      // days left out of `days`, and why
  std::map<std::string, FpMap> base;
  bool settings_dirty = false;
  Json settings; // an object when settings_dirty
  bool settings_refused = false;
  std::string push_id;   // the device's id of this push; empty when it sent none
  std::string device;    // the device's name for the history (`device`); empty when it sent none
  bool snapshot = false; // `snapshot`: keep every version this push replaces (an import, a restore)
};

// Whether `id` can be a push id: 8 to 64 letters, digits, '-' or '_'.
bool is_push_id(const std::string &id);

// Parses and validates the body of PUT /state. A day whose list is refused (a malformed row, a
// limit passed) goes to `refused` and the others stay: one day never holds back the rest. The
// whole body is refused when it is not the shape of a push at all (a day named twice, a bad day
// key, too many days, a malformed base). An item with a member named twice is refused
// (JSON.stringify never writes one). Settings over their limit are not taken (`settings_refused`).
std::string parse_push(const std::string &body, PushBody &out);

// Checks a parsed day list as a push's lists are checked (see ListReader).
std::string check_day_list(const Json &list);

} // namespace vs
