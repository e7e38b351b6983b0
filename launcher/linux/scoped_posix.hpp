// Owners of the Linux shell's descriptors and X11 allocations (see core/scoped.hpp).
#pragma once
#include "core/scoped.hpp"

#include <unistd.h>

struct fd_traits {
  using handle = int;
  static handle none() noexcept { return -1; }
  static void close(handle fd) noexcept { ::close(fd); }
};
// A file descriptor (file, socket, pipe end, timerfd, signalfd), closed by close().
using scoped_fd = scoped<fd_traits>;
