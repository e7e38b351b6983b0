// Start-up decisions on plain values: the command line and the remembered page-server port.
#pragma once
#include <string>

// True when the command-line arguments contain "--ball-only" anywhere (case-sensitive).
bool has_ball_only(const wchar_t *arguments);

// The port remembered in the data folder: a decimal number from 1 to 65535, surrounding white
// space allowed. Anything else gives 0 (no port remembered).
unsigned parse_port(const char *text);

// Formats a port for the port file; returns the length written.
int format_port(char *out, int cap, unsigned port);

// What the page server does once it listens on `bound` after asking for `remembered` (0: none).
struct port_update {
  bool log_change; // the remembered port was taken: the page's address (and its storage) moved
  bool write_file; // the port file must name the new port
};
port_update after_bind(unsigned remembered, unsigned bound);

// Opens the page server's listening socket: on the remembered port first, since the browser keeps
// the page's storage per origin, port included; else on any free port (0). `listen_on(port)`
// returns an owner of the socket that is false when it failed.
template <typename Listen>
auto listen_page_port(unsigned remembered, Listen listen_on) -> decltype(listen_on(0u)) {
  if (remembered) {
    auto s = listen_on(remembered);
    if (s)
      return s;
  }
  return listen_on(0u);
}

// The name of the Linux shell's hand-over socket (abstract, without its leading zero byte):
// "vellora-<uid>-<hash of the data folder>", so that shells of different users and data folders
// never meet, however long the folder's path is.
std::string instance_socket_name(const char *app_dir, unsigned uid);
