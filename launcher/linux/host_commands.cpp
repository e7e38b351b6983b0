// Host commands the page sends to the shell: installation state, install, start at log-on.
#include "shell.hpp"

#include "core/host_cmd.hpp"
#include "core/install_rules.hpp"

namespace {

// Returns 1 and writes the installed copy's path as a JSON string only when the data folder exists
// or can be made and holds a regular file named kLinuxExeName; otherwise 0, leaving path_json
// untouched.
int installed(void *, char *path_json, size_t cap) {
  std::string dir;
  if (!ensure_app_dir(dir))
    return 0;
  const std::string exe = dir + "/" + kLinuxExeName;
  if (!is_regular_file(exe))
    return 0;
  json_str(exe.c_str(), path_json, cap);
  return 1;
}

int get_autostart(void *) { return autostart_get(); }
int set_autostart(void *, int on) { return autostart_set(on); }

// Same contract as installed, except that install_self first copies the running program there; on
// failure path_json is untouched.
int install(void *, char *path_json, size_t cap) {
  std::string exe;
  if (!install_self(exe))
    return 0;
  json_str(exe.c_str(), path_json, cap);
  return 1;
}

} // namespace

int handle_host_command(const char *request, char *header, size_t header_cap, char *body, size_t body_cap) {
  const host_ops ops{nullptr, installed, get_autostart, set_autostart, install};
  return host_reply(request, g_port, "linux", ops, header, header_cap, body, body_cap);
}
