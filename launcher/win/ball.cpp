// The floating ball: the shell's only window. It shows the pending count, opens the page when
// clicked, follows drags, and carries the menu; its window procedure also takes the shell's own
// messages (hand-over, exit, the start-up watchdog).
#include "shell.hpp"

#include "core/ball_drag.hpp"
#include "core/ball_menu.hpp"
#include "core/ball_paint.hpp"
#include "core/desktop.hpp"
#include "core/texts.hpp"
#include "scoped_win.hpp"

#include <shellapi.h>

#include <cstdio>
#include <cstring>

HWND g_hwnd = nullptr;
static scoped_gdi<HBITMAP> g_bmp; // the picture, selected into g_mdc for the ball's lifetime
static scoped_memory_dc g_mdc;
static uint8_t *g_bits = nullptr;
// Stays -1 until create_ball reads the first count; refresh_count compares each new reading
// against it, and paint draws from it.
static int g_count = -1;
// One drag state, which press, move, release and WM_CANCELMODE all update in turn.
static ball_drag g_drag_state;

// ---- picture ----

static HBITMAP create_top_down_dib(HDC dc, void **bits) {
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = kBallSize;
  // A negative height makes the DIB top-down, so row 0 of the bits is the top row of the ball; at
  // 32 bits per pixel each row is kBallSize*4 bytes.
  bmi.bmiHeader.biHeight = -kBallSize;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, bits, nullptr, 0);
}

// Draws the badge number with the system's text output into `scratch`, white on black.
static int raster_digits(void *, const wchar_t *text, uint8_t *scratch) {
  // A fresh memory DC per call, compatible with the screen; the screen DC is released when the
  // inner block ends, before any drawing.
  scoped_memory_dc dc;
  {
    scoped_screen_dc screen(GetDC(nullptr));
    dc.reset(CreateCompatibleDC(screen.get()));
  }
  if (!dc)
    return 0;
  void *bits = nullptr;
  scoped_gdi<HBITMAP> bmp(create_top_down_dib(dc.get(), &bits));
  if (!bmp || !bits)
    return 0;
  scoped_select bmp_in_dc(dc.get(), bmp.get());
  RECT all{0, 0, kBallSize, kBallSize};
  // Black fill and white text give paint a plain coverage mask of the digits to read from scratch.
  FillRect(dc.get(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  SetBkMode(dc.get(), TRANSPARENT);
  SetTextColor(dc.get(), RGB(255, 255, 255));
  // A negative height asks GDI for a character height of 16 rather than a cell height.
  scoped_gdi<HFONT> font(CreateFontW(-16, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                     DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI"));
  {
    scoped_select font_in_dc(dc.get(), font.get());
    const int length = lstrlenW(text);
    SIZE extent{};
    GetTextExtentPoint32W(dc.get(), text, length, &extent);
    int x, y;
    // badge_text_origin places the text from its measured extent, so longer numbers shift left.
    badge_text_origin(extent.cx, extent.cy, &x, &y);
    TextOutW(dc.get(), x, y, text, length);
  }
  // GDI may batch drawing, so it must be flushed before the DIB bits are read directly.
  GdiFlush();
  std::memcpy(scratch, bits, kBallBytes);
  return 1;
}

static void draw_ball() {
  // paint fills g_bits from g_count and calls raster_digits back, with a null context, whenever it
  // needs the number drawn.
  paint(g_bits, g_count, raster_digits, nullptr);
  update_layered_pixels(g_bits);
  SIZE size{kBallSize, kBallSize};
  POINT source{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // The null position and window DC keep the window where it is; ULW_ALPHA blends with each
  // pixel's own alpha at full constant opacity, read from g_mdc, which holds g_bmp.
  UpdateLayeredWindow(g_hwnd, nullptr, nullptr, &size, g_mdc.get(), &source, 0, &blend, ULW_ALPHA);
}

static void refresh_count() {
  if (count_changed(g_count, read_pending_count())) // an unchanged count costs no drawing
    draw_ball();
}

// ---- position ----

static void start_position(int *left, int *top) {
  // Without a readable position file, ballpos_start gets no data (nullptr, 0) and places the ball
  // from the screen size alone.
  const int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
  wchar_t path[kPathChars];
  scoped_file f(app_file(path, kBallPosFileName) ? _wfopen(path, L"rb") : nullptr);
  if (!f) {
    ballpos_start(nullptr, 0, screen_w, screen_h, left, top);
    return;
  }
  char data[64];
  // Reads at most 64 bytes; ballpos_start gets the exact count, which may be zero.
  size_t n = std::fread(data, 1, sizeof data, f.get());
  ballpos_start(data, n, screen_w, screen_h, left, top);
}

static void save_position(HWND hwnd) {
  wchar_t path[kPathChars];
  if (app_file(path, kBallPosFileName)) {
    RECT r;
    GetWindowRect(hwnd, &r);
    char text[24];
    int n = ballpos_format(r.left, r.top, text, sizeof text);
    // "wb" truncates, so the file holds only the latest position.
    if (scoped_file f{_wfopen(path, L"wb")})
      std::fwrite(text, 1, static_cast<size_t>(n), f.get());
  }
  // Logged even when the position could not be written.
  logf(kLogBallDragged);
}

// ---- input ----

static void on_press(HWND hwnd) {
  RECT r;
  POINT cursor;
  GetWindowRect(hwnd, &r);
  GetCursorPos(&cursor);
  // Records the window origin and cursor at press time so later moves keep the same offset.
  drag_press(g_drag_state, r.left, r.top, cursor.x, cursor.y);
  // Capture keeps mouse messages coming when a fast drag leaves the small window.
  SetCapture(hwnd);
  // Raises the ball among topmost windows without activating it.
  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}

static void on_move(HWND hwnd) {
  POINT cursor;
  GetCursorPos(&cursor); // the message's coordinates move with the window being dragged
  int left, top;
  if (drag_move(g_drag_state, cursor.x, cursor.y, &left, &top))
    MoveWindow(hwnd, left, top, kBallSize, kBallSize, TRUE);
}

static void on_release(HWND hwnd) {
  drag_end end = drag_release(g_drag_state);
  // Nothing to finish, for example after WM_CANCELMODE, so the capture is not touched.
  if (end == drag_end_none)
    return;
  ReleaseCapture();
  if (end == drag_end_moved) {
    save_position(hwnd);
  } else {
    logf(kLogBallClick);
    open_main();
  }
}

static void message_box(HWND owner, ball_message message) {
  MessageBoxW(owner, message.text, kProductName,
              MB_OK | (message.warning ? MB_ICONWARNING : MB_ICONINFORMATION));
}

static void open_data_folder() {
  wchar_t dir[kPathChars];
  if (ensure_app_dir(dir))
    ShellExecuteW(nullptr, L"open", dir, nullptr, nullptr, SW_SHOWNORMAL);
}

static void item_open_main(void *) { open_main(); }
// Destroying the window leads to WM_DESTROY and so to shut_down.
static void item_exit_shell(void *hwnd) { DestroyWindow(static_cast<HWND>(hwnd)); }
static void item_data_folder_open(void *) { open_data_folder(); }
static int item_autostart_get(void *) { return autostart_get(); }
static int item_autostart_set(void *, int on) { return autostart_set(on); }
static int item_install(void *, wchar_t *path, int cap) {
  // The install path is written only into a buffer of at least kPathChars.
  return cap >= kPathChars && install_self(path) ? 1 : 0;
}
static void item_tell(void *hwnd, ball_message message) { message_box(static_cast<HWND>(hwnd), message); }

static void run_menu_command(HWND hwnd, int id) {
  // The window handle is the context pointer handed back to each callback.
  const ball_menu_ops ops{hwnd,
                          logf,
                          item_open_main,
                          item_exit_shell,
                          item_data_folder_open,
                          item_autostart_get,
                          item_autostart_set,
                          item_install,
                          autostart_toggle_message,
                          install_message,
                          item_tell};
  run_ball_menu_command(id, ops);
}

static void show_menu(HWND hwnd) {
  POINT cursor;
  GetCursorPos(&cursor);
  logf(kLogBallMenu);
  // A window that never activates cannot keep a menu open: drop the style while it shows.
  const LONG ex_style = GetWindowLongW(hwnd, GWL_EXSTYLE);
  SetWindowLongW(hwnd, GWL_EXSTYLE, ex_style & ~WS_EX_NOACTIVATE);
  // Without foreground status the popup menu would not close when the user clicks elsewhere.
  SetForegroundWindow(hwnd);

  ball_menu_item items[kBallMenuItems];
  ball_menu_items(autostart_get(), items);
  int id = 0;
  if (scoped_menu menu{CreatePopupMenu()}) {
    for (const ball_menu_item &item : items) {
      // An item with no text becomes a separator.
      if (item.text)
        AppendMenuW(menu.get(), MF_STRING, static_cast<UINT_PTR>(item.id), item.text);
      else
        AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
    }
    // TPM_RETURNCMD returns the chosen id instead of posting WM_COMMAND; a dismissed menu gives 0.
    id = static_cast<int>(TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, cursor.x,
                                         cursor.y, 0, hwnd, nullptr));
  }
  // A posted message makes the menu's modal loop finish cleanly, so a second right-click shows the
  // menu again.
  PostMessageW(hwnd, WM_NULL, 0, 0);
  // The style is restored before the command runs, so the ball is again non-activating even if the
  // command opens windows.
  SetWindowLongW(hwnd, GWL_EXSTYLE, ex_style);
  run_menu_command(hwnd, id);
}

static void shut_down() {
  g_http_on = 0;
  // Ends the server thread's blocking accept.
  close_listener(); // ends the server thread's blocking accept
  PostQuitMessage(0);
}

LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
  case WM_DESTROY:
    shut_down();
    return 0;
  case WM_CANCELMODE:
    // Sent when the system takes the capture away; the drag is abandoned without saving or
    // clicking.
    drag_cancel(g_drag_state);
    return 0;
  case WM_NCHITTEST:
    // Every point counts as client area, so the whole square gets the mouse messages handled
    // below.
    return HTCLIENT;
  case WM_COMMAND:
    if (LOWORD(wparam) == menu_open)
      open_main();
    else if (LOWORD(wparam) == menu_exit)
      DestroyWindow(hwnd);
    return 0;
  case WM_TIMER:
    // Timer 1 fires every 3 s; timer 2 fires every 5 s and is set only when ball_only is false.
    if (wparam == 1)
      refresh_count();
    else if (wparam == 2)
      run_watchdog(hwnd);
    return 0;
  case WM_MOUSEMOVE:
    on_move(hwnd);
    return 0;
  case WM_LBUTTONDOWN:
    on_press(hwnd);
    return 0;
  case WM_LBUTTONUP:
    on_release(hwnd);
    return 0;
  // Arrives only because the class has CS_DBLCLKS.
  case WM_LBUTTONDBLCLK:
    logf(kLogBallDoubleClick);
    open_main();
    return 0;
  // Swallowed; the menu opens on release instead.
  case WM_RBUTTONDOWN:
    return 0;
  case WM_RBUTTONUP:
    show_menu(hwnd);
    return 0;
  case WM_OPEN_MAIN:
    open_main();
    return 0;
  default:
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

int create_ball(HINSTANCE instance, bool ball_only) {
  int left, top;
  start_position(&left, &top);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kBallClass;
  // The result is unchecked; CreateWindowExW below fails if the class is missing.
  RegisterClassExW(&wc);

  // Layered for per-pixel alpha, tool window to keep it off the taskbar, never activated by
  // clicks, and always on top.
  g_hwnd = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kBallClass,
                           kBallName, WS_POPUP, left, top, kBallSize, kBallSize, nullptr, nullptr, instance,
                           nullptr);
  if (!g_hwnd)
    return 0;

  void *bits = nullptr;
  {
    scoped_screen_dc screen(GetDC(nullptr));
    g_bmp.reset(create_top_down_dib(screen.get(), &bits));
  }
  if (!g_bmp || !bits)
    return 0;
  g_bits = static_cast<uint8_t *>(bits);
  g_mdc.reset(CreateCompatibleDC(nullptr));
  // While g_bmp is selected, GDI holds it in g_mdc and UpdateLayeredWindow reads its pixels from
  // there.
  SelectObject(g_mdc.get(), g_bmp.get()); // stays selected until the process ends

  // The first count is read directly and drawn unconditionally, bypassing count_changed.
  g_count = read_pending_count();
  draw_ball();
  ShowWindow(g_hwnd, SW_SHOW);

  SetTimer(g_hwnd, 1, 3000, nullptr);
  if (!ball_only)
    SetTimer(g_hwnd, 2, 5000, nullptr);
  return 1;
}
