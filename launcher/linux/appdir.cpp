// The data folder and the launch log in it.
#include "scoped_posix.hpp"
#include "shell.hpp"

#include "core/applog.hpp"
#include "core/texts.hpp"
#include "core/utf8.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

std::string narrow(const wchar_t *text) {
  std::string out;
  utf8_append_lenient(text, out);
  return out;
}

std::wstring widen(const std::string &text) { return utf8_widen_lenient(text); }

bool make_dirs(const std::string &path) {
  // i starts at 1, so "/" is never made; /a/b tries /a then /a/b, and an existing prefix (EEXIST)
  // is passed over.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/')
      continue;
    std::string part = path.substr(0, i);
    // Mode 0700, before the umask, leaves new folders to their owner alone.
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
  }
  return true;
}

int ensure_app_dir(std::string &path) {
  const char *data_home = std::getenv("XDG_DATA_HOME");
  // Only an absolute XDG_DATA_HOME is used; otherwise an unset or empty HOME gives 0.
  if (data_home && data_home[0] == '/') {
    path = data_home;
  } else {
    const char *home = std::getenv("HOME");
    if (!home || !home[0])
      return 0;
    path = std::string(home) + "/.local/share";
  }
  path += "/" + narrow(kAppDirName);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) // any entry of that name counts, as on Windows
    return 1;
  return make_dirs(path) ? 1 : 0;
}

int app_file(std::string &path, const wchar_t *name) {
  if (!ensure_app_dir(path))
    return 0;
  // path already holds the folder from ensure_app_dir.
  path += "/" + narrow(name);
  return 1;
}

// The folder is resolved, and made if needed, on each call; without one the line is dropped
// silently.
void logf(const wchar_t *format, ...) {
  std::string file;
  if (!app_file(file, kLogFileName))
    return;
  va_list args;
  va_start(args, format);
  std::string record = format_log_record(format, args);
  va_end(args);
  // Each record opens the log in append mode; scoped_file closes it when the if ends.
  if (scoped_file f{std::fopen(file.c_str(), "ab")})
    std::fwrite(record.data(), 1, record.size(), f.get());
}
