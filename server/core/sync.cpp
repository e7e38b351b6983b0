/*
 * Computes item fingerprints and merges one day three ways. fp_hash decodes UTF-8 into UTF-16
 * units and folds them with djb2 in unsigned 32-bit arithmetic. fp_item hashes an item's
 * stringified JSON, and fp_day maps each id to its fingerprint. merge3 walks the merging side's
 * items in order, then appends the other side's unseen items, copying each chosen item's own text
 * into a new list.
 */
#include "core/sync.hpp"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace vs {

std::string fp_hash(std::string_view s) {
  uint32_t h = 5381;
  auto step = [&h](uint32_t unit) { h = h * 33u + unit; };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1Fu;
      len = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0Fu;
      len = 3;
    } else {
      cp = c & 0x07u;
      len = 4;
    }
    // The k bound keeps a truncated sequence at the end of the text from reading past it.
    for (size_t k = 1; k < len && i + k < s.size(); k++)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    i += len;
    // Example: U+1F600 becomes 0xF600, giving the units 0xD83D and 0xDE00, as JavaScript stores
    // it.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      step(0xD800u + (cp >> 10));
      step(0xDC00u + (cp & 0x3FFu));
    } else {
      step(cp);
    }
  }
  if (h == 0)
    return "0";
  std::string out;
  while (h) {
    // Digits are prepended, so the most significant comes first; 36 gives "10".
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[h % 36]);
    h /= 36;
  }
  return out;
}

std::string fp_item(const Json &item) { return fp_hash(js_stringify(item)); }

std::string item_id(const Json &item) {
  if (!item.is_object())
    return "";
  auto it = item.find("id");
  if (it == item.end() || !it->is_string())
    return "";
  return it->get<std::string>();
}

FpMap fp_day(const Json &list) {
  FpMap out;
  if (!list.is_array())
    return out;
  for (const auto &it : list) {
    std::string id = item_id(it);
    if (!id.empty())
      out[id] = fp_item(it);
  }
  return out;
}

bool same_fp(const FpMap &a, const FpMap &b) { return a == b; }

namespace {

void append_item(DayList &out, const DayList &from, const ListItem &it) {
  if (!out.items.empty())
    out.text.push_back(',');
  ListItem placed = it;
  // at records where the item's text starts inside the new list, after any comma.
  placed.at = out.text.size();
  out.text += from.item_text(it);
  out.items.push_back(std::move(placed));
}

} // namespace

DayList merge3(const FpMap &base, const DayList &mine, const DayList &theirs) {
  std::unordered_map<std::string_view, const ListItem *> their;
  for (const auto &it : theirs.items)
    if (!it.id.empty())
      their[it.id] = &it; // a later duplicate replaces an earlier one, as in an object index
  DayList out;
  out.text = "[";
  out.text.reserve(mine.text.size() + 2);
  std::unordered_set<std::string_view> seen;
  for (const auto &it : mine.items) {
    if (it.id.empty()) {
      append_item(out, mine, it);
      continue;
    }
    seen.insert(it.id);
    auto b = base.find(it.id);
    // Untouched means this side's item still hashes to its base fingerprint, so only the other
    // side may have changed it.
    bool untouched = b != base.end() && b->second == fp_hash(mine.item_text(it));
    auto th = their.find(it.id);
    if (th == their.end()) {
      if (!untouched)
        append_item(out, mine, it); // added here, or changed here: a change beats a deletion there
    } else if (untouched) {
      append_item(out, theirs, *th->second);
    } else {
      append_item(out, mine, it);
    }
  }
  for (const auto &it : theirs.items) {
    // An id that is in base but absent here was deleted on this side, so the other side's copy is
    // dropped even if it changed there.
    if (it.id.empty() || seen.count(it.id) || base.count(it.id))
      continue; // no id, already placed, or deleted here
    append_item(out, theirs, it);
  }
  out.text.push_back(']');
  return out;
}

} // namespace vs
