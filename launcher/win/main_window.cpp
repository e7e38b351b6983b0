// Finding the page's window by its title: to activate it, to watch for it after start-up, and to
// read the pending count the ball shows. Which window is the page's is decided in the core.
#include "shell.hpp"

#include "core/desktop.hpp"
#include "core/texts.hpp"
#include "core/title.hpp"

#include <string>
#include <vector>

namespace {

// The visible top-level windows from the top of the Z order down, with their titles (empty where
// none could be read).
struct visible_windows {
  std::vector<HWND> windows;
  std::vector<std::wstring> titles;
};

BOOL CALLBACK collect(HWND window, LPARAM list) {
  if (!IsWindowVisible(window))
    return TRUE;
  wchar_t title[kTitleChars + 1];
  const int n = GetWindowTextW(window, title, kTitleChars + 1);
  auto *visible = reinterpret_cast<visible_windows *>(list);
  visible->windows.push_back(window);
  visible->titles.push_back(n > 0 ? std::wstring(title, static_cast<size_t>(n)) : std::wstring());
  return TRUE;
}

visible_windows scan() {
  visible_windows visible;
  EnumWindows(collect, reinterpret_cast<LPARAM>(&visible));
  return visible;
}

HWND main_window() {
  const visible_windows visible = scan();
  const int i = main_window_index(visible.titles);
  return i < 0 ? nullptr : visible.windows[static_cast<size_t>(i)];
}

} // namespace

int read_pending_count() { return pending_count_of(scan().titles); }

void open_main() {
  HWND window = main_window();
  if (!window) {
    launch_browser(1);
    return;
  }
  if (IsIconic(window))
    ShowWindow(window, SW_RESTORE);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  logf(kLogOpenActivated);
}

// The Windows shell sees every browser window, so only the window counts here.
void run_watchdog(HWND ball) {
  KillTimer(ball, 2); // runs once
  const watchdog_verdict verdict = watchdog_decide(main_window() != nullptr, 0);
  logf(watchdog_log_line(verdict));
  if (verdict == watchdog_retry)
    launch_browser(0);
}
