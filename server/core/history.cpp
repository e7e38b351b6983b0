/*
 * Decides whether a replaced day version is kept, from its writer, the timing and whether rows
 * were dropped, and detects by id any row lost between two versions.
 */
#include "core/history.hpp"

#include <unordered_set>

namespace vs {

bool keeps_replaced(const Writer &old, const Writer &now, bool rows_removed, bool snapshot) {
  // With kRunGapMs at 600000, pushes 599999 ms apart from one source are one run and 600000 apart
  // are not; an empty old source is never a run.
  const bool same_run = !old.source.empty() && old.source == now.source && now.at_ms >= old.at_ms &&
                        now.at_ms - old.at_ms < kRunGapMs;
  return !same_run || rows_removed || snapshot;
}

bool rows_removed(const DayList &before, const DayList &after) {
  std::unordered_set<std::string_view> ids;
  for (const auto &it : after.items)
    ids.insert(it.id);
  for (const auto &it : before.items)
    if (!ids.count(it.id))
      return true;
  return false;
}

} // namespace vs
