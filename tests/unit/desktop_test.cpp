/*
 * Checks the desktop helpers against plain tables. They pick the page's window from a
 * top-to-bottom list of titles and read its pending count, tell double clicks from single presses,
 * give the watchdog's verdict, decide badge redraws and choose the Linux menu's messages. Each
 * helper is called directly, so no window system is needed.
 */
#include "core/desktop.hpp"
#include "core/texts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Desktop, ThePageWindowIsTheTopMostTitledClient) {
  // One case holds the titles, top-most first, then the expected index of the page's window and
  // the count read from its title. Both are -1 when no title matches.
  struct row {
    std::initializer_list<const wchar_t *> titles;
    int index;
    int count;
  };
  const row rows[] = {
      {{}, -1, -1},
      {{nullptr, L"", L"Files - Doremkin", L"排期球"}, -1, -1},
      {{L"Terminal", L"📝 Vellora · 待批改 3 - Chromium"}, 1, 3},
      {{nullptr, L"📝 Vellora · 全部完成", L"📝 Vellora · 待批改 9"}, 1, 0},
      {{L"📝 Vellora", L"📝 Vellora · 待批改 9"}, 0, 0},
      {{L"vellora notes", L"📝 Vellora · 待批改 120"}, 1, 120},
  };
  // The array form takes a pointer to the first title and a count. Null entries and empty titles
  // are skipped, never matched.
  for (const row &r : rows) {
    const wchar_t *const *titles = r.titles.begin();
    const int n = static_cast<int>(r.titles.size());
    EXPECT_EQ(main_window_index(titles, n), r.index) << "rows of " << n;
    EXPECT_EQ(pending_count_of(titles, n), r.count) << "rows of " << n;
  }
  // A null array with a non-zero count finds nothing.
  EXPECT_EQ(main_window_index(nullptr, 3), -1);

  // The same over strings, as both shells collect them: an empty string is an unreadable title.
  const std::vector<std::wstring> windows = {L"", L"Terminal", L"📝 Vellora · 待批改 7",
                                             L"📝 Vellora · 待批改 2"};
  // Index 2 is the first title that matches, and its 7 wins over the 2 in the later title, so only
  // the top-most match is read.
  EXPECT_EQ(main_window_index(windows), 2);
  EXPECT_EQ(pending_count_of(windows), 7);
  EXPECT_EQ(main_window_index(std::vector<std::wstring>{L"", L"Files"}), -1);
  EXPECT_EQ(pending_count_of(std::vector<std::wstring>{}), -1);
}

// The rows put the limits at 500 ms inclusive (1500 passes, 1501 fails) and at 2 pixels on each
// axis inclusive (102 and 98 pass, 103 and 97 fail).
TEST(Desktop, DoubleClicksNeedAQuickNearClick) {
  struct row {
    unsigned long t;
    int x, y;
    int dbl;
  };
  // After a click at t=1000 (100, 100): each row is the second press.
  const row rows[] = {
      {1300, 100, 100, 1}, {1500, 102, 98, 1}, {1501, 100, 100, 0},
      {1200, 103, 100, 0}, {1200, 100, 97, 0}, {999, 100, 100, 0}, // an older time (clock wrapped)
  };
  for (const row &r : rows) {
    // Each row gets a fresh memory, so its press is judged only against the click at t=1000.
    click_memory m;
    remember_click(m, 1000, 100, 100);
    EXPECT_EQ(press_is_double_click(m, r.t, r.x, r.y), r.dbl) << r.t << " " << r.x << "," << r.y;
  }
  click_memory m;
  EXPECT_EQ(press_is_double_click(m, 10, 0, 0), 0); // no click before
  remember_click(m, 100, 5, 5);
  EXPECT_EQ(press_is_double_click(m, 200, 5, 5), 1);
  EXPECT_EQ(press_is_double_click(m, 300, 5, 5), 0); // a third press starts over
  remember_click(m, 400, 5, 5);
  forget_click(m); // that press became a drag
  EXPECT_EQ(press_is_double_click(m, 450, 5, 5), 0);
}

TEST(Desktop, WatchdogIsContentWithTheWindowOrAPageRequest) {
  // The watchdog asks for a retry only when neither the window nor a page request was seen.
  EXPECT_EQ(watchdog_decide(1, 0), watchdog_ok);
  EXPECT_EQ(watchdog_decide(0, 1), watchdog_ok);
  EXPECT_EQ(watchdog_decide(1, 1), watchdog_ok);
  EXPECT_EQ(watchdog_decide(0, 0), watchdog_retry);
  EXPECT_EQ(std::wstring(watchdog_log_line(watchdog_ok)), kLogWatchdogOk);
  EXPECT_EQ(std::wstring(watchdog_log_line(watchdog_retry)), kLogWatchdogRetry);
}

TEST(Desktop, TheBallRedrawsOnlyForAChangedCount) {
  // -1 stands for no badge. count_changed stores the new count in `shown` and reports whether it
  // differed.
  int shown = -1;
  EXPECT_TRUE(count_changed(shown, 3));
  EXPECT_EQ(shown, 3);
  EXPECT_FALSE(count_changed(shown, 3));
  EXPECT_TRUE(count_changed(shown, -1)); // the page's window went away: the badge goes too
  EXPECT_EQ(shown, -1);
}

TEST(Desktop, LinuxMenuResults) {
  // The first argument is the switch asked for and the second is whether it worked. Success gives
  // a text without a warning in each direction.
  EXPECT_EQ(std::wstring(linux_autostart_toggle_message(1, 1).text),
            L"已开启开机自动启动：开机后只挂右下角悬浮球，点球打开主程序。");
  EXPECT_EQ(linux_autostart_toggle_message(0, 1).warning, 0);
  EXPECT_EQ(std::wstring(linux_autostart_toggle_message(0, 1).text), L"已关闭开机自动启动。");
  for (int on : {0, 1}) {
    // A failure warns in either direction, and its text must not contain the searched substring.
    EXPECT_EQ(linux_autostart_toggle_message(on, 0).warning, 1);
    EXPECT_EQ(std::wstring(linux_autostart_toggle_message(on, 0).text).find(L"注册表"), std::wstring::npos);
  }
  // linux_install_message takes only whether the install worked, and a failure is a warning.
  EXPECT_EQ(linux_install_message(1).warning, 0);
  EXPECT_EQ(linux_install_message(0).warning, 1);
  EXPECT_EQ(std::wstring(linux_install_message(1).text).find(L"开始菜单"), std::wstring::npos);
}

} // namespace
