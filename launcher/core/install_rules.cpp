/*
 * Installation and log-on start rules as functions on plain values. The Windows path and Run value
 * builders copy into caller buffers through copy_wide. The Linux entry paths resolve through
 * xdg_dir, which prefers an absolute XDG variable over the home folder. The .desktop builder
 * writes a whole entry and the reader scans one for the keys that switch it off. install_with runs
 * the platform callbacks in a fixed order: the copy first, then shortcuts, then autostart, then
 * the completion log.
 */
#include "core/install_rules.hpp"

#include "core/texts.hpp"
#include "core/wide_copy.hpp"

namespace {

// Relative or unset XDG values are passed over; e.g. xdg "cfg", home "/home/u" and fallback
// ".config" give "/home/u/.config". The result is empty only when neither value is absolute.
std::string xdg_dir(const char *home, const char *xdg, const char *fallback) {
  if (xdg && xdg[0] == '/')
    return xdg;
  if (home && home[0] == '/')
    return std::string(home) + "/" + fallback;
  return "";
}

std::string trimmed(const std::string &s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos)
    return "";
  // Both ends come from the same string, so the length is never negative; "  a b " gives b=2 and
  // last=4, so "a b".
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

} // namespace

int run_value_data(const wchar_t *exe, wchar_t *out, size_t cap) {
  // The smaller of the buffer and the Run cap decides, so data that fits the caller's buffer but
  // passes 291 characters is still refused.
  const size_t limit = cap < kRunDataCap ? cap : kRunDataCap;
  return copy_wide(L"\"" + std::wstring(exe) + L"\" " + kBallOnlySwitch, out, limit);
}

// Each UTF-16 unit takes two bytes; len 5 gives 12 bytes, the terminator included.
unsigned long reg_sz_bytes(size_t len) { return static_cast<unsigned long>((len + 1) * 2); }

int installed_exe_path(const wchar_t *data_dir, wchar_t *out, size_t cap) {
  return copy_wide(std::wstring(data_dir) + L"\\" + kProductName + L".exe", out, cap);
}

int shortcut_path(const wchar_t *folder, wchar_t *out, size_t cap) {
  return copy_wide(std::wstring(folder) + L"\\" + kProductName + L".lnk", out, cap);
}

int autostart_from_query(int query_ok, unsigned long type, const unsigned char *data, unsigned long size) {
  // Fewer than two bytes cannot hold one UTF-16 unit, so such data counts as off.
  if (!query_ok || type != kRegSzType || !data || size < 2)
    return 0;
  // ORing both bytes of the first unit is zero only for the terminator, whichever the byte order.
  return (data[0] | data[1]) != 0 ? 1 : 0;
}

int same_path(const wchar_t *a, const wchar_t *b) {
  // Only A-Z fold; every other character must match exactly.
  auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  for (; *a && *b; ++a, ++b)
    if (fold(*a) != fold(*b))
      return 0;
  // After the loop at least one string is at its end; 1 only if both end together.
  return *a == *b ? 1 : 0;
}

std::string linux_autostart_entry_path(const char *home, const char *xdg_config_home) {
  const std::string dir = xdg_dir(home, xdg_config_home, ".config");
  return dir.empty() ? dir : dir + "/autostart/" + kDesktopFileName;
}

std::string linux_app_entry_path(const char *home, const char *xdg_data_home) {
  const std::string dir = xdg_dir(home, xdg_data_home, ".local/share");
  return dir.empty() ? dir : dir + "/applications/" + kDesktopFileName;
}

std::string desktop_entry(const std::string &exe, int autostart) {
  // Exec quoting: inside double quotes, " ` $ and \ take a backslash; the value's own escaping
  // then doubles every backslash; % starts a field code and is written %%.
  std::string quoted = "\"";
  // Each character follows its escape prefix: /a$b is written /a\\$b and /a%b is written /a%%b.
  for (char c : exe) {
    // A newline would end the Exec line early, so any control character empties the whole result.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return "";
    if (c == '"' || c == '`' || c == '$')
      quoted += "\\\\";
    else if (c == '\\')
      quoted += "\\\\\\";
    else if (c == '%')
      quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string text = "[Desktop Entry]\nType=Application\nName=Vellora\nExec=" + quoted;
  // Only the autostart entry passes the ball-only switch and the GNOME enable key; the application
  // entry gets a menu category instead.
  if (autostart)
    text += " --ball-only\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  else
    text += "\nTerminal=false\nCategories=Office;\n";
  return text;
}

int desktop_entry_enabled(const std::string &text) {
  size_t start = 0;
  // Splits each line at its first '=' and trims both sides, so "Hidden = true" also disables;
  // lines without '=', such as the group header, are skipped, and a last line without a newline is
  // still checked.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    const std::string key = trimmed(line.substr(0, eq));
    const std::string value = trimmed(line.substr(eq + 1));
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
      return 0;
  }
  return 1;
}

bool autostart_off_done(bool removed, bool was_missing) { return removed || was_missing; }

bool install_copy_usable(bool copied, bool exists_afterwards) { return copied || exists_afterwards; }

int install_with(const install_ops &ops) {
  // exists is asked only after a failed copy; a copy already standing there lets the installation
  // go on.
  const unsigned long error = ops.copy(ops.ctx);
  if (!install_copy_usable(error == 0, error != 0 && ops.exists(ops.ctx))) {
    ops.log(kLogInstallCopyFailed, error);
    return 0;
  }
  // Shortcut failures do not stop the installation; only the copy step decides the result.
  ops.shortcuts(ops.ctx);
  ops.autostart_on(ops.ctx); // its own failure is logged; the program is installed all the same
  ops.log(kLogInstallDone, ops.installed_path);
  return 1;
}
