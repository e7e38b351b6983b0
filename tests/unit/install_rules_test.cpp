/*
 * Checks the platform-independent install rules: the Windows Run value and its registry size,
 * installed and shortcut paths under a 260-character buffer, and how the autostart value's query
 * result is read. It also covers path comparison, Linux desktop entry paths and text, and
 * install_with, which runs injected steps in order and logs through a printf-style callback.
 */
#include "core/applog.hpp"
#include "core/install_rules.hpp"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace {

TEST(InstallRules, RunValueData) {
  wchar_t buf[kRunDataCap];
  // The path is quoted and --ball-only is appended; 1 means the data was written.
  ASSERT_EQ(run_value_data(L"C:\\Users\\李雷\\AppData\\Local\\Doremkin\\Vellora.exe", buf, kRunDataCap), 1);
  EXPECT_EQ(std::wstring(buf), L"\"C:\\Users\\李雷\\AppData\\Local\\Doremkin\\Vellora.exe\" --ball-only");
  // The terminator is counted, at two bytes per unit: (n + 1) * 2.
  EXPECT_EQ(reg_sz_bytes(std::wstring(buf).size()), (std::wstring(buf).size() + 1) * 2);
  // 291 characters fit (a 277-character path); 292 do not and must not be stored.
  EXPECT_EQ(run_value_data(std::wstring(277, L'p').c_str(), buf, kRunDataCap), 1);
  EXPECT_EQ(std::wstring(buf).size(), 291u);
  EXPECT_EQ(run_value_data(std::wstring(278, L'p').c_str(), buf, kRunDataCap), 0);
  // A larger buffer does not lift the limit.
  wchar_t big[600];
  // The 291-character limit holds whatever the buffer size.
  EXPECT_EQ(run_value_data(std::wstring(278, L'p').c_str(), big, 600), 0);
}

TEST(InstallRules, Paths) {
  wchar_t buf[260];
  ASSERT_EQ(installed_exe_path(L"C:\\Users\\a\\AppData\\Local\\Doremkin", buf, 260), 1);
  // The directory and file name are joined with a backslash.
  EXPECT_EQ(std::wstring(buf), L"C:\\Users\\a\\AppData\\Local\\Doremkin\\Vellora.exe");
  ASSERT_EQ(shortcut_path(L"C:\\Users\\a\\Desktop", buf, 260), 1);
  EXPECT_EQ(std::wstring(buf), L"C:\\Users\\a\\Desktop\\Vellora.lnk");
  // 247 + 12 for the separator and file name = 259, which fills 260 with the terminator; one more
  // character fails.
  EXPECT_EQ(installed_exe_path(std::wstring(247, L'd').c_str(), buf, 260), 1); // 259 characters
  EXPECT_EQ(installed_exe_path(std::wstring(248, L'd').c_str(), buf, 260), 0);
}

TEST(InstallRules, AutostartFromQuery) {
  // Registry data as little-endian UTF-16 bytes.
  const unsigned char on[] = {'"', 0, 'C', 0, 0, 0};
  const unsigned char empty[] = {0, 0};
  const unsigned char high_byte[] = {0, 0x4E, 0, 0}; // U+4E00 as the first unit
  struct row {
    int query_ok;
    unsigned long type;
    const unsigned char *data;
    unsigned long size;
    int want;
    const char *why;
  };
  // A value counts as on only when the query worked, its type is 1, it has data and its first unit
  // is non-zero in either byte.
  const row rows[] = {
      {1, 1, on, sizeof on, 1, "REG_SZ with text"},
      {1, 1, high_byte, sizeof high_byte, 1, "first unit non-zero in its high byte"},
      {1, 1, empty, sizeof empty, 0, "empty string"},
      {1, 1, on, 0, 0, "no data at all"},
      {1, 2, on, sizeof on, 0, "REG_EXPAND_SZ"},
      {0, 1, on, sizeof on, 0, "query failed (missing, or larger than 1040 bytes)"},
  };
  for (const row &r : rows)
    EXPECT_EQ(autostart_from_query(r.query_ok, r.type, r.data, r.size), r.want) << r.why;
}

TEST(InstallRules, SamePathIgnoresCase) {
  // The whole path is compared ignoring case; a longer string or another directory differs.
  EXPECT_EQ(same_path(L"C:\\Users\\A\\Doremkin\\Vellora.exe", L"c:\\users\\a\\doremkin\\VELLORA.EXE"), 1);
  EXPECT_EQ(same_path(L"C:\\D\\Vellora.exe", L"C:\\D\\Vellora.exe.bak"), 0);
  EXPECT_EQ(same_path(L"C:\\D\\Vellora.exe", L"C:\\E\\Vellora.exe"), 0);
  EXPECT_EQ(same_path(L"", L""), 1);
}

TEST(LinuxInstall, EntryPaths) {
  // The second argument replaces home's .config only when it is absolute; a relative one falls
  // back to home.
  EXPECT_EQ(linux_autostart_entry_path("/home/t", nullptr), "/home/t/.config/autostart/vellora.desktop");
  EXPECT_EQ(linux_autostart_entry_path("/home/t", "/x/cfg"), "/x/cfg/autostart/vellora.desktop");
  EXPECT_EQ(linux_autostart_entry_path("/home/t", "relative"), "/home/t/.config/autostart/vellora.desktop");
  EXPECT_EQ(linux_app_entry_path("/home/t", ""), "/home/t/.local/share/applications/vellora.desktop");
  // An absolute data directory works without a home. With neither, or with an empty home and no
  // config directory, the result is empty.
  EXPECT_EQ(linux_app_entry_path(nullptr, "/x/data"), "/x/data/applications/vellora.desktop");
  EXPECT_EQ(linux_app_entry_path(nullptr, nullptr), "");
  EXPECT_EQ(linux_autostart_entry_path("", nullptr), "");
}

TEST(LinuxInstall, DesktopEntries) {
  // The autostart form adds the flag and the enabled key, and the menu form adds Categories
  // instead.
  EXPECT_EQ(desktop_entry("/home/t/.local/share/Doremkin/vellora", 1),
            "[Desktop Entry]\nType=Application\nName=Vellora\n"
            "Exec=\"/home/t/.local/share/Doremkin/vellora\" --ball-only\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(desktop_entry("/home/t/.local/share/Doremkin/vellora", 0),
            "[Desktop Entry]\nType=Application\nName=Vellora\n"
            "Exec=\"/home/t/.local/share/Doremkin/vellora\"\nTerminal=false\nCategories=Office;\n");
  // Quoting: ", `, $ and \ are escaped for the argument, then backslashes once more for the value;
  // % is doubled.
  const std::string text = desktop_entry("/h/a b\"c`d$e\\f%g", 0);
  // In the entry text a backslash becomes four backslashes and a double quote becomes two
  // backslashes and a quote.
  EXPECT_NE(text.find("Exec=\"/h/a b\\\\\"c\\\\`d\\\\$e\\\\\\\\f%%g\"\n"), std::string::npos) << text;
  // A line break in the path gives no entry at all.
  EXPECT_EQ(desktop_entry("/h/line\nbreak", 1), "");
}

TEST(LinuxInstall, EntryEnabled) {
  // An entry is enabled unless Hidden is true or the enabled key is false. Spaces around the
  // equals sign, CRLF lines and a missing final newline are handled, and empty text counts as
  // enabled.
  EXPECT_EQ(desktop_entry_enabled(desktop_entry("/h/vellora", 1)), 1);
  EXPECT_EQ(desktop_entry_enabled("[Desktop Entry]\nHidden=true\n"), 0);
  EXPECT_EQ(desktop_entry_enabled("[Desktop Entry]\r\nHidden = true\r\n"), 0);
  EXPECT_EQ(desktop_entry_enabled("[Desktop Entry]\nX-GNOME-Autostart-enabled=false"), 0);
  EXPECT_EQ(desktop_entry_enabled("[Desktop Entry]\nHidden=false\n"), 1);
  EXPECT_EQ(desktop_entry_enabled(""), 1);
}

} // namespace

namespace {

// An installation whose copy step fails with `error` (0: made) and whose target then exists or not.
struct fake_install {
  // The copy step's result: 0 for success, otherwise the error code the failure record shows.
  unsigned long error = 0;
  bool exists = false;
  std::vector<std::string> steps;
};
// Collects each formatted record for comparison.
std::vector<std::string> g_install_log;

// Matches the variadic log callback of install_ops and keeps the text format_log_record builds
// from the arguments.
void record(const wchar_t *format, ...) {
  va_list args;
  va_start(args, format);
  g_install_log.push_back(format_log_record(format, args));
  va_end(args);
}
fake_install &job(void *ctx) { return *static_cast<fake_install *>(ctx); }

} // namespace

// The exists check runs only after a failed copy. An existing target turns that failure into
// success, and only a failed install skips shortcuts and autostart.
TEST(Install, TheCopyDecidesTheRestFollows) {
  struct row {
    unsigned long error;
    bool exists;
    int result;
    std::vector<std::string> steps, log;
  };
  const std::string done = "[install] 安装完成：/d/vellora\r\n";
  const row rows[] = {
      {0, false, 1, {"copy", "shortcuts", "autostart"}, {done}},
      // a running installed copy cannot be replaced, but it is installed
      {26, true, 1, {"copy", "exists", "shortcuts", "autostart"}, {done}},
      {13, false, 0, {"copy", "exists"}, {"[install] 拷贝自身失败 err=13\r\n"}}, // nothing else changes
  };
  for (const row &r : rows) {
    // Fresh state and log for each row.
    fake_install f{r.error, r.exists, {}};
    g_install_log.clear();
    // The fields in order are the context, the log callback, copy, exists, shortcuts, autostart
    // and the installed path the completion record names.
    const install_ops ops{
        &f,
        record,
        [](void *ctx) {
          job(ctx).steps.push_back("copy");
          return job(ctx).error;
        },
        [](void *ctx) {
          job(ctx).steps.push_back("exists");
          return job(ctx).exists;
        },
        [](void *ctx) { job(ctx).steps.push_back("shortcuts"); },
        [](void *ctx) {
          job(ctx).steps.push_back("autostart");
          return 0; // a failed autostart entry does not undo the installation
        },
        L"/d/vellora",
    };
    EXPECT_EQ(install_with(ops), r.result) << r.error;
    EXPECT_EQ(f.steps, r.steps) << r.error;
    EXPECT_EQ(g_install_log, r.log) << r.error;
  }
}

TEST(Install, SwitchingOffAMissingEntryIsDone) {
  // Done when either flag is true; not done only when both are false.
  EXPECT_TRUE(autostart_off_done(true, false));
  EXPECT_TRUE(autostart_off_done(false, true));
  EXPECT_FALSE(autostart_off_done(false, false)); // e.g. no permission
}
