/*
 * System time in milliseconds, plus an offset tests can set without restarting the process.
 */
#include "core/clock.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace vs {

namespace {

int64_t test_offset_ms() {
  // Looked up once per process; only the file it names is reread at each call.
  static const char *file = std::getenv("VELLORA_TEST_CLOCK_FILE");
  if (!file || !*file)
    return 0;
  std::ifstream in(file);
  long long v = 0;
  if (!(in >> v))
    return 0;
  return v;
}

} // namespace

int64_t clock_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() +
         test_offset_ms();
}

} // namespace vs
