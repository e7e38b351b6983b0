// The history of a day: which versions of a day the service keeps when a push replaces them.
// One rule for every store; the stores only write what it decides and prune by its numbers.
#pragma once

#include "core/daylist.hpp"

#include <cstdint>
#include <string>

namespace vs {

// Pushes of one device to a day less than this apart are one run: only the run's last version
// stays, as the page's own recovery copy keeps one version per run of typing.
constexpr int64_t kRunGapMs = 10LL * 60 * 1000;
// Versions a day keeps: all that were replaced within this time, and at least this many.
constexpr int64_t kHistoryKeepMs = 30LL * 24 * 3600 * 1000;
constexpr int kHistoryKeepCount = 50;

// Who wrote a version of a day, and when: `source` names the signed-in device (its session);
// empty when unknown (a version stored before the service kept history, or copied in).
struct Writer {
  std::string source;
  int64_t at_ms = 0;
};

// Whether a version about to be replaced goes to the history. It is dropped only as an
// intermediate step of a run: the same device replaces its own version within kRunGapMs, keeps
// every row of it (a row deleted, by the teacher or by a merge, always leaves a version that
// still holds it), and does not ask for it to be kept (`snapshot`: an import, a restore).
bool keeps_replaced(const Writer &old, const Writer &now, bool rows_removed, bool snapshot);

// Whether `after` lacks a row (by id) that `before` holds.
bool rows_removed(const DayList &before, const DayList &after);

} // namespace vs
