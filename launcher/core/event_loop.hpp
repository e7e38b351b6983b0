// The Linux shell's main loop on plain values: what a wait's result means.
#pragma once

enum class poll_step {
  handle,     // descriptors are ready (or the wait ended): look at them
  wait_again, // a signal interrupted the wait
  stop,       // the wait itself failed: end the loop, since trying again would fail at once
};

// For poll's return value `rc` and, when it is negative, whether errno was EINTR.
poll_step after_poll(int rc, bool interrupted);
