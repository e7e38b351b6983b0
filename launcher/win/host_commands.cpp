// Host commands the page sends to the shell: installation state, install, start at log-on.
#include "shell.hpp"

#include "core/host_cmd.hpp"
#include "core/install_rules.hpp"

#include <shlwapi.h>

namespace {

// Writes the installed copy's path as JSON text into path_json and returns 1; returns 0 when the
// data folder, the path or the file itself is missing.
int installed(void *, char *path_json, size_t cap) {
  wchar_t dir[kPathChars];
  wchar_t exe[kPathChars];
  if (!ensure_app_dir(dir) || !installed_exe_path(dir, exe, kPathChars) || !PathFileExistsW(exe))
    return 0;
  json_wstr(exe, path_json, cap);
  return 1;
}

int get_autostart(void *) { return autostart_get(); }
int set_autostart(void *, int on) { return autostart_set(on); }

int install(void *, char *path_json, size_t cap) {
  wchar_t exe[kPathChars];
  if (!install_self(exe))
    return 0;
  json_wstr(exe, path_json, cap);
  return 1;
}

} // namespace

int handle_host_command(const char *request, char *header, size_t header_cap, char *body, size_t body_cap) {
  const host_ops ops{nullptr, installed, get_autostart, set_autostart, install};
  // g_port is handed over as it stands, so it is 0 while the server thread has not bound yet.
  return host_reply(request, g_port, "win", ops, header, header_cap, body, body_cap);
}
