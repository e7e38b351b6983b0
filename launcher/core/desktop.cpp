/*
 * Turns window titles, press times and watchdog facts into the shells' decisions, without calling
 * the window system. The vector overloads convert their titles through title_pointers and reuse
 * the pointer search, so both shells pick the page's window the same way. The click helpers share
 * one click_memory that the caller keeps between presses.
 */
#include "core/desktop.hpp"

#include "core/texts.hpp"
#include "core/title.hpp"

int main_window_index(const wchar_t *const *titles, int count) {
  // A null list counts as empty and null entries are skipped, giving -1 instead of a crash.
  for (int i = 0; titles && i < count; ++i)
    if (titles[i] && is_main_title(titles[i]))
      return i;
  return -1;
}

int pending_count_of(const wchar_t *const *titles, int count) {
  const int i = main_window_index(titles, count);
  return i < 0 ? -1 : pending_count_from_title(titles[i]);
}

static std::vector<const wchar_t *> title_pointers(const std::vector<std::wstring> &titles) {
  std::vector<const wchar_t *> list;
  for (const std::wstring &t : titles)
    list.push_back(t.empty() ? nullptr : t.c_str());
  return list;
}

int main_window_index(const std::vector<std::wstring> &titles) {
  const std::vector<const wchar_t *> list = title_pointers(titles);
  return main_window_index(list.data(), static_cast<int>(list.size()));
}

int pending_count_of(const std::vector<std::wstring> &titles) {
  const std::vector<const wchar_t *> list = title_pointers(titles);
  return pending_count_of(list.data(), static_cast<int>(list.size()));
}

// Both differences must lie within the slop: with slop 2, 10 and 12 are near, but 10 and 13 are
// not.
static int near(int a, int b) { return a - b <= kDoubleClickSlop && b - a <= kDoubleClickSlop; }

int press_is_double_click(click_memory &m, unsigned long t, int x, int y) {
  // Unsigned subtraction still gives the small elapsed time across a clock wrap. `have` is cleared
  // either way, so only a later remember_click arms it again.
  const int dbl = m.have && t - m.time <= kDoubleClickMs && near(x, m.x) && near(y, m.y);
  m.have = 0;
  return dbl;
}

void remember_click(click_memory &m, unsigned long t, int x, int y) { m = {1, t, x, y}; }

void forget_click(click_memory &m) { m.have = 0; }

watchdog_verdict watchdog_decide(int window_found, int page_requested) {
  return window_found || page_requested ? watchdog_ok : watchdog_retry;
}

const wchar_t *watchdog_log_line(watchdog_verdict verdict) {
  return verdict == watchdog_ok ? kLogWatchdogOk : kLogWatchdogRetry;
}

bool count_changed(int &shown, int now) {
  if (now == shown)
    return false;
  shown = now;
  return true;
}

ball_message linux_autostart_toggle_message(int switched_on, int ok) {
  if (!ok)
    return {kMsgAutostartFailedLinux, 1};
  return {switched_on ? kMsgAutostartOn : kMsgAutostartOff, 0};
}

ball_message linux_install_message(int ok) {
  return ok ? ball_message{kMsgInstalledLinux, 0} : ball_message{kMsgInstallFailedLinux, 1};
}
