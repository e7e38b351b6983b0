/*
 * Tests the ball's context menu. The checks cover the kBallMenuItems entries ball_menu_items fills
 * in a fixed order, with an autostart label that follows the current state; the text and warning
 * flag each message builder picks per outcome; and how run_ball_menu_command turns an id into
 * calls through a ball_menu_ops table. A fake platform behind ctx records each action as a string,
 * and the log hook collects formatted records in a global list, so each case compares both
 * sequences. Ids 0 and 99 make no call at all.
 */
#include "core/applog.hpp"
#include "core/ball_menu.hpp"
#include "core/texts.hpp"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Maps a null text to "(separator)" so the separator entry, id 0 with no text, compares as a
// string.
std::wstring text(const wchar_t *t) { return t ? t : L"(separator)"; }

TEST(BallMenu, ItemsInOrderWithTheAutostartLabel) {
  for (int on : {0, 1}) {
    ball_menu_item items[kBallMenuItems];
    ball_menu_items(on, items);
    // The ids are not in numeric order, the separator sits just before exit, and only id 4's label
    // depends on the autostart state.
    const ball_menu_item want[kBallMenuItems] = {
        {1, L"打开Vellora"},
        {4, on ? L"开机自动启动 ✓（点一下关掉）" : L"开机自动启动（点一下开启）"},
        {3, L"打开数据文件夹（备份在里面）"},
        {5, L"安装到电脑（桌面+开始菜单图标）"},
        {0, nullptr},
        {2, L"退出（球也会消失）"},
    };
    for (int i = 0; i < kBallMenuItems; ++i) {
      EXPECT_EQ(items[i].id, want[i].id) << "item " << i << " autostart " << on;
      EXPECT_EQ(text(items[i].text), text(want[i].text)) << "item " << i << " autostart " << on;
    }
  }
}

TEST(BallMenu, MessagesOfTheActions) {
  struct row {
    ball_message got;
    const wchar_t *text;
    int warning;
  };
  // When setting fails, the message ignores the requested state: both failure rows give the same
  // text with warning 1.
  const row rows[] = {
      {autostart_toggle_message(1, 1), L"已开启开机自动启动：开机后只挂右下角悬浮球，点球打开主程序。", 0},
      {autostart_toggle_message(0, 1), L"已关闭开机自动启动。", 0},
      {autostart_toggle_message(1, 0), L"设置没成功（注册表写入失败）。", 1},
      {autostart_toggle_message(0, 0), L"设置没成功（注册表写入失败）。", 1},
      {install_message(1),
       L"已安装到电脑：\n桌面和开始菜单都放好了图标，\n并已开启开机自动启动（开机只挂球）。", 0},
      {install_message(0), L"安装没成功，请确认程序不在只读目录。", 1},
  };
  for (const row &r : rows) {
    EXPECT_EQ(text(r.got.text), r.text);
    EXPECT_EQ(r.got.warning, r.warning) << r.text;
  }
}

} // namespace

namespace {

// A platform that records what the menu's items make it do.
struct fake_platform {
  // Actions in the order the command made them; autostart is what the getter reports, and set_ok
  // and install_ok are what the setter and installer return.
  std::vector<std::wstring> done;
  int autostart = 0;
  int set_ok = 1;
  int install_ok = 1;
};
// Shared by every row and cleared before each one.
std::vector<std::string> g_log;

// The ops log hook: it hands the variadic arguments to format_log_record and must end the va_list
// after that one use.
void record_log(const wchar_t *format, ...) {
  va_list args;
  va_start(args, format);
  g_log.push_back(format_log_record(format, args));
  va_end(args);
}
fake_platform &of(void *ctx) { return *static_cast<fake_platform *>(ctx); }

// Aggregate initialisation is positional, so the entries must follow ball_menu_ops's field order.
// ctx stays null here and is set per row on a copy.
const ball_menu_ops kFakeOps{
    nullptr,
    record_log,
    [](void *ctx) { of(ctx).done.push_back(L"open"); },
    [](void *ctx) { of(ctx).done.push_back(L"exit"); },
    [](void *ctx) { of(ctx).done.push_back(L"folder"); },
    [](void *ctx) { return of(ctx).autostart; },
    [](void *ctx, int on) {
      of(ctx).done.push_back(on ? L"autostart on" : L"autostart off");
      return of(ctx).set_ok;
    },
    [](void *ctx, wchar_t *path, int cap) {
      // The installer hook expects room for at least 260 wide characters before it copies the
      // path.
      EXPECT_GE(cap, 260);
      std::wcscpy(path, L"C:\\U\\Doremkin\\Vellora.exe");
      return of(ctx).install_ok;
    },
    autostart_toggle_message,
    install_message,
    [](void *ctx, ball_message m) { of(ctx).done.push_back(std::wstring(L"tell ") + m.text); },
};

TEST(BallMenu, EachItemLogsDoesAndTells) {
  struct row {
    int id;
    int autostart, set_ok, install_ok;
    std::vector<std::wstring> done;
    std::vector<std::string> log;
  };
  const std::wstring tell = L"tell ";
  // Toggling autostart sets the opposite of the current state. Opening the folder and the failures
  // are not logged, though a failure is still told, and ids 0 and 99 do nothing.
  const row rows[] = {
      {menu_open, 0, 1, 1, {L"open"}, {"[ball] 菜单：打开主窗口\r\n"}},
      {menu_exit, 0, 1, 1, {L"exit"}, {"[ball] 菜单：退出\r\n"}},
      {menu_data_folder, 0, 1, 1, {L"folder"}, {}},
      {menu_autostart,
       0,
       1,
       1,
       {L"autostart on", tell + kMsgAutostartOn},
       {"[ball] 菜单：开机自启 -> 1\r\n"}},
      {menu_autostart,
       1,
       1,
       1,
       {L"autostart off", tell + kMsgAutostartOff},
       {"[ball] 菜单：开机自启 -> 0\r\n"}},
      {menu_autostart, 0, 0, 1, {L"autostart on", tell + kMsgAutostartFailed}, {}}, // a failure is told, not
                                                                                    // logged
      {menu_install,
       0,
       1,
       1,
       {tell + kMsgInstalled},
       {"[ball] 菜单：安装完成 C:\\U\\Doremkin\\Vellora.exe\r\n"}},
      {menu_install, 0, 1, 0, {tell + kMsgInstallFailed}, {}},
      {0, 0, 1, 1, {}, {}}, // dismissed
      {99, 0, 1, 1, {}, {}},
  };
  for (const row &r : rows) {
    fake_platform platform{{}, r.autostart, r.set_ok, r.install_ok};
    g_log.clear();
    // Copying keeps kFakeOps's ctx null, so each row works on its own fresh platform.
    ball_menu_ops ops = kFakeOps;
    ops.ctx = &platform;
    run_ball_menu_command(r.id, ops);
    EXPECT_EQ(platform.done, r.done) << "item " << r.id;
    EXPECT_EQ(g_log, r.log) << "item " << r.id;
  }
}

} // namespace
