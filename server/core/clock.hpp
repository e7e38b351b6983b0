// The service's one clock, in milliseconds since the epoch. Tests move it without waiting: when
// the environment names VELLORA_TEST_CLOCK_FILE, the number of milliseconds in that file (read
// at every call; missing or unreadable counts as 0) is added to the system's time.
#pragma once

#include <cstdint>

namespace vs {

int64_t clock_now_ms();

} // namespace vs
