// Reading and replacing whole files.
#include "scoped_posix.hpp"
#include "shell.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool is_regular_file(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Fails on an open or read error, or when the file holds more than cap bytes; bytes may then hold
// a partial start.
bool read_file(const std::string &path, size_t cap, std::string &bytes) {
  const scoped_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return false;
  bytes.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    // n == 0 is end of file and success; a negative n is a read error.
    if (n <= 0)
      return n == 0;
    if (bytes.size() + static_cast<size_t>(n) > cap)
      return false;
    bytes.append(buf, static_cast<size_t>(n));
  }
}

// Loops because write may take fewer bytes than asked; gives 0 or an errno, EIO when nothing was
// written.
static int write_all(int fd, const std::string &bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int replace_file(const std::string &path, const std::string &bytes, mode_t mode) {
  // The pid keeps processes from sharing a temp file, and the same folder keeps the rename within
  // one file system.
  const std::string temp = path + "." + std::to_string(getpid()) + ".tmp";
  scoped_fd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd)
    return errno;
  int err = write_all(fd.get(), bytes);
  if (!err && fsync(fd.get()) != 0) // the rename must not land before the bytes do
    err = errno;
  // release hands the descriptor over so close's result can be checked; scoped_fd then closes
  // nothing.
  if (close(fd.release()) != 0 && !err) // a failed close may mean the bytes never landed
    err = errno;
  if (!err && rename(temp.c_str(), path.c_str()) != 0)
    err = errno;
  // On any error the temp file goes and path keeps its old contents.
  if (err)
    unlink(temp.c_str());
  return err;
}
