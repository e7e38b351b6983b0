/*
 * Maps a poll result to the loop's next step.
 */
#include "core/event_loop.hpp"

poll_step after_poll(int rc, bool interrupted) {
  if (rc >= 0)
    return poll_step::handle;
  return interrupted ? poll_step::wait_again : poll_step::stop;
}
