/*
 * Tests startup helpers with fixed inputs: the ball-only switch in a wide command line, reading
 * and writing the remembered port, UTF-8 log records ending in CRLF, strict and lenient
 * wide-to-UTF-8 conversion, and the per-user instance socket name. Each test calls the helper
 * directly and compares its result.
 */
#include "core/applog.hpp"
#include "core/startup.hpp"
#include "core/utf8.hpp"

#include <gtest/gtest.h>

TEST(BallOnlySwitch, AnywhereInTheArgumentsCaseSensitive) {
  EXPECT_TRUE(has_ball_only(L"--ball-only"));
  EXPECT_TRUE(has_ball_only(L"x --ball-only=1"));
  EXPECT_FALSE(has_ball_only(L"--Ball-Only"));
  EXPECT_FALSE(has_ball_only(L""));
  EXPECT_FALSE(has_ball_only(static_cast<const wchar_t *>(nullptr)));
}

TEST(RememberedPort, OnlyAValidPortCounts) {
  // Port text may carry spaces and a CRLF. Out of range, zero, empty, trailing letters, a sign or
  // overflow all yield 0.
  struct Case {
    const char *text;
    unsigned port;
  } cases[] = {{"39049", 39049}, {" 8080\r\n", 8080}, {"65535", 65535}, {"65536", 0},         {"0", 0},
               {"", 0},          {"12a", 0},          {"-5", 0},        {"99999999999999", 0}};
  for (const Case &c : cases)
    EXPECT_EQ(parse_port(c.text), c.port) << c.text;
  // Round trip: what format_port writes must parse back to the same port.
  char buf[16];
  format_port(buf, sizeof buf, 40123);
  EXPECT_EQ(parse_port(buf), 40123u);
}

// va_start needs a variadic function, so this wrapper builds the va_list for format_log_record.
static std::string record(const wchar_t *format, ...) {
  va_list args;
  va_start(args, format);
  std::string r = format_log_record(format, args);
  va_end(args);
  return r;
}

TEST(LaunchLog, Utf8LinesEndingInCrLf) {
  EXPECT_EQ(record(L"[http] 本地服务已启动 端口=%u", 8080u), "[http] 本地服务已启动 端口=8080\r\n");
  EXPECT_EQ(record(L"[fallback] 直接打开 %ls", L"file:///C:/x/app.html"),
            "[fallback] 直接打开 file:///C:/x/app.html\r\n");
  EXPECT_EQ(record(L"📝 %d", -3), "\xF0\x9F\x93\x9D -3\r\n");
}

TEST(Utf8, StrictRejectsUnpairedSurrogatesLenientReplacesThem) {
  std::string out;
  EXPECT_TRUE(utf8_append(L"a\u00e9\u6392", out));
  EXPECT_EQ(out, "a\xC3\xA9\xE6\x8E\x92");
  // A lone 0xD800 unit is an unpaired surrogate only where wchar_t holds UTF-16 units.
  if (sizeof(wchar_t) == 2) {
    const wchar_t bad[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    std::string none;
    // Strict conversion appends nothing on failure, not even the valid 'a' before the bad unit.
    EXPECT_FALSE(utf8_append(bad, none));
    EXPECT_EQ(none, "");
    std::string lenient;
    utf8_append_lenient(bad, lenient);
    EXPECT_EQ(lenient, "a\xEF\xBF\xBD"
                       "b");
  }
}

TEST(InstanceSocketName, OnePerUserAndDataFolderAndShortWhateverThePath) {
  const std::string long_dir = "/home/u/" + std::string(300, 'd') + "/Doremkin";
  EXPECT_EQ(instance_socket_name("/home/u/.local/share/Doremkin", 1000),
            instance_socket_name("/home/u/.local/share/Doremkin", 1000));
  EXPECT_NE(instance_socket_name("/home/u/.local/share/Doremkin", 1000),
            instance_socket_name("/home/u/.local/share/Doremkin", 1001));
  EXPECT_NE(instance_socket_name("/home/u/.local/share/Doremkin", 1000),
            instance_socket_name("/tmp/x/Doremkin", 1000));
  // The largest 32-bit user id and a path over 300 characters still give a short name.
  EXPECT_LT(instance_socket_name(long_dir.c_str(), 4294967295u).size(), 107u); // fits sun_path
}
