// The teacher's calendar feed: a secret address (a 256-bit token, kept only as its hash, one per
// teacher) that opens her days as iCalendar text and nothing else. The address is no sign-in: a
// session is never looked up by it, and it is never looked up as a session.
#pragma once

#include "http/service.hpp"

#include <cstdint>
#include <string>

namespace vs {

// Where feeds live: "/vellora/feed/<64 hex digits>.ics".
bool is_feed_path(const std::string &path);

// GET of a feed path: the calendar made now from the owner's stored days, or 404 for an
// address that is malformed, unknown, replaced, or whose owner is no longer active.
Reply feed_calendar(Store &store, const std::string &path);

// The signed-in teacher's address. Without `renew` it is made on the first ask; later asks
// answer `"path":null` (only its hash is kept, so it is shown once). With `renew` a new address
// replaces the one before, which stops opening at once.
Reply feed_address(Store &store, int64_t user_id, bool renew);

} // namespace vs
