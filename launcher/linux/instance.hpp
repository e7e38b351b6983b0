// One shell per user (per data folder): a lock decides which start is the first, and a local
// socket carries a later start's request to it.
#pragma once
#include "scoped_posix.hpp"

#include <string>

enum class instance_lock_state {
  held,    // this shell is the first
  taken,   // another shell holds the lock
  missing, // no lock could be made: run unprotected, like a failed mutex on Windows
};

// Takes the instance lock into `lock` (held while the descriptor stays open).
instance_lock_state take_instance_lock(const std::string &app_dir, scoped_fd &lock);

// Opens the socket on which the first shell hears later starts; empty on failure.
scoped_fd listen_for_later_starts(const std::string &app_dir);

// Asks the running shell to open the page; false when it cannot be reached.
bool notify_running_shell(const std::string &app_dir);

// Reads one request from an accepted connection of the instance socket; true for "open".
bool read_open_request(int connection);
