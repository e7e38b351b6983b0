// Fingerprints of schedule items and the three-way merge of one day: the same functions, rule
// for rule, as the page's sync engine, so that a device and the service agree after a push.
#pragma once

#include "core/daylist.hpp"
#include "core/jstext.hpp"

#include <map>
#include <string>
#include <string_view>

namespace vs {

// Fingerprint map of a day: item id -> fingerprint. Ordered by id; only membership and
// equality matter.
using FpMap = std::map<std::string, std::string>;

// djb2 over the UTF-16 code units of UTF-8 text, unsigned 32-bit, written in base 36.
std::string fp_hash(std::string_view utf8);
std::string fp_item(const Json &item);
// The item's id when it is a non-empty text, else "".
std::string item_id(const Json &item);
FpMap fp_day(const Json &list);
bool same_fp(const FpMap &a, const FpMap &b);

// Merges `mine` (the merging side, which wins every conflict) with `theirs` against the
// base's fingerprints.
DayList merge3(const FpMap &base, const DayList &mine, const DayList &theirs);

} // namespace vs
