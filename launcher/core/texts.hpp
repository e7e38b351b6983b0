// Names and texts of the shell: identifiers other processes look for, every launch-log line, and
// every text the user sees (menus, messages, the console line).
#pragma once

#define VL_PRODUCT L"Vellora"
#define VL_DIR_NAME L"Doremkin"

inline constexpr const wchar_t *kProductName = VL_PRODUCT;
inline constexpr const wchar_t *kAppDirName = VL_DIR_NAME;
inline constexpr const wchar_t *kMutexName = L"Doremkin_SingleInstance";
inline constexpr const wchar_t *kBallClass = L"DoremkinBall";
inline constexpr const wchar_t *kBallName = L"排期球";
inline constexpr const wchar_t *kBallOnlySwitch = L"--ball-only";
inline constexpr const wchar_t *kLogFileName = L"launch.log";
inline constexpr const wchar_t *kPortFileName = L"port.txt";
inline constexpr const wchar_t *kBallPosFileName = L"ballpos.txt";
inline constexpr const wchar_t *kProfileDirName = L"profile";
inline constexpr const wchar_t *kPageFileName = L"app.html";
inline constexpr const wchar_t *kRunValueName = L"Doremkin";
inline constexpr const char *kInstanceLockName = "instance.lock";
// X11 class names of the ball's pop-ups (the ball's own is kBallClass) and of all its windows.
inline constexpr const char *kX11ResourceName = "vellora";
inline constexpr const char *kMenuClass = "DoremkinMenu";
inline constexpr const char *kMessageClass = "DoremkinMessage";

// The page's title carries the pending count after this word.
inline constexpr const wchar_t *kPendingMarker = L"待批改";

// The line the Linux shell prints on standard output once its server listens.
inline constexpr const char *kConsoleAddress = "Vellora: http://127.0.0.1:%u/\n";

// The Linux shell's command line: its usage (--help), its version line, and the one line that
// says what was wrong with a refused command line before the usage.
inline constexpr const char *kConsoleUsage =
    "用法：vellora [--ball-only]\n"
    "      vellora --help | --version\n"
    "\n"
    "打开批改排期：在本机 127.0.0.1 上提供页面，用 Edge、Chrome 或 Chromium 以应用窗口打开，\n"
    "桌面上再挂一个悬浮球，显示还有几位学生待批改。每个用户只运行一个，再次启动会把页面调到前面。\n"
    "\n"
    "  --ball-only   只挂悬浮球，不打开页面（开机自启用它）\n"
    "  -h, --help    显示这段说明\n"
    "  --version     显示版本\n"
    "\n"
    "数据目录：$XDG_DATA_HOME/Doremkin（默认 ~/.local/share/Doremkin）\n";
inline constexpr const char *kConsoleVersion = "vellora %s\n";
inline constexpr const char *kConsoleUnknownArg = "vellora：不认识的参数“%s”\n";

// Launch-log lines. "%ls" is a wide string under both the Microsoft and the C99 printf
// conventions, so the same formats serve the Windows and the Linux shell.
inline constexpr const wchar_t *kLogHttpStarted = L"[http] 本地服务已启动 端口=%u";
inline constexpr const wchar_t *kLogHttpFailed = L"[err] 本地服务没起来（WSAStartup/bind 失败）";
inline constexpr const wchar_t *kLogBootBallOnly = L"[boot] 开机自启：只挂悬浮球，不弹主窗口";
inline constexpr const wchar_t *kLogPortChanged =
    L"[warn] 上次的端口 %u 被占用，改用端口 %u：页面地址变了，浏览器里的本地数据留在旧地址下";
inline constexpr const wchar_t *kLogNoDataDir = L"[err] 无法创建数据目录";
inline constexpr const wchar_t *kLogLaunch = L"[launch] appmode=%d port=%u browser=%ls ret=%d";
inline constexpr const wchar_t *kLogLaunchFailed = L"[err] ShellExecute 失败 ret=%d lastErr=%lu";
inline constexpr const wchar_t *kLogFallbackWarn = L"[warn] 端口=%u 浏览器找到=%d，走兜底";
inline constexpr const wchar_t *kLogPageWriteFailed = L"[err] 写 app.html 失败";
inline constexpr const wchar_t *kLogFallbackOpen = L"[fallback] 直接打开 %ls";
inline constexpr const wchar_t *kLogOpenActivated = L"[open] 已有主窗口，直接激活";
inline constexpr const wchar_t *kLogWatchdogRetry = L"[watchdog] 5 秒内没见到主窗口，改用普通模式重试";
inline constexpr const wchar_t *kLogWatchdogOk = L"[watchdog] 主窗口已出现，标题读取正常";
inline constexpr const wchar_t *kLogAutostartWritten = L"[autostart] 已写入 Run 项：%ls";
inline constexpr const wchar_t *kLogAutostartDeleted = L"[autostart] 已删除 Run 项";
inline constexpr const wchar_t *kLogAutostartWriteFailed = L"[warn] 没能写入 Run 项：%ls";
inline constexpr const wchar_t *kLogAutostartDeleteFailed = L"[warn] 没能删除 Run 项";
inline constexpr const wchar_t *kLogShortcutFailed = L"[warn] 没能创建快捷方式：%ls";
inline constexpr const wchar_t *kLogInstallCopyFailed = L"[install] 拷贝自身失败 err=%lu";
inline constexpr const wchar_t *kLogInstallDone = L"[install] 安装完成：%ls";
inline constexpr const wchar_t *kLogBallDragged = L"[ball] 已拖动到新位置并保存";
inline constexpr const wchar_t *kLogBallClick = L"[ball] 单击，打开主窗口";
inline constexpr const wchar_t *kLogBallDoubleClick = L"[ball] 双击，打开主窗口";
inline constexpr const wchar_t *kLogBallMenu = L"[ball] 右键菜单";
inline constexpr const wchar_t *kLogBallMenuOpen = L"[ball] 菜单：打开主窗口";
inline constexpr const wchar_t *kLogBallMenuExit = L"[ball] 菜单：退出";
inline constexpr const wchar_t *kLogBallMenuAutostart = L"[ball] 菜单：开机自启 -> %d";
inline constexpr const wchar_t *kLogBallMenuInstalled = L"[ball] 菜单：安装完成 %ls";
inline constexpr const wchar_t *kLogError = L"[err] %ls"; // a message nobody may see, kept in the log
inline constexpr const wchar_t *kLogNoDisplay =
    L"[ball] 没有图形桌面（DISPLAY 未设置），只提供本地服务，不显示悬浮球";
inline constexpr const wchar_t *kLogDisplayFailed =
    L"[ball] 打不开图形桌面 %ls，只提供本地服务，不显示悬浮球";
inline constexpr const wchar_t *kLogBallFailed = L"[ball] 悬浮球窗口没建起来，只提供本地服务";

// Message boxes of the launch (caption "Vellora", error icon, no owner).
inline constexpr const wchar_t *kMsgNoDataDir = L"无法创建数据目录，请检查磁盘权限。";
inline constexpr const wchar_t *kMsgPageNotWritten =
    L"打不开：本机既没能启动内置服务，也写不了页面文件。\n请把 exe 放到普通文件夹（别放 C "
    L"盘根目录或只读目录）再试。";
inline constexpr const wchar_t *kMsgNoBrowser = L"没能自动打开浏览器，请确认电脑上装有 Edge 或 Chrome。";

// The ball's menu.
inline constexpr const wchar_t *kMenuOpen = L"打开Vellora";
inline constexpr const wchar_t *kMenuAutostartIsOn = L"开机自动启动 ✓（点一下关掉）";
inline constexpr const wchar_t *kMenuAutostartIsOff = L"开机自动启动（点一下开启）";
inline constexpr const wchar_t *kMenuDataFolder = L"打开数据文件夹（备份在里面）";
inline constexpr const wchar_t *kMenuInstall = L"安装到电脑（桌面+开始菜单图标）";
inline constexpr const wchar_t *kMenuExit = L"退出（球也会消失）";

// What the menu's actions tell, on Windows and on Linux.
inline constexpr const wchar_t *kMsgAutostartOn =
    L"已开启开机自动启动：开机后只挂右下角悬浮球，点球打开主程序。";
inline constexpr const wchar_t *kMsgAutostartOff = L"已关闭开机自动启动。";
inline constexpr const wchar_t *kMsgAutostartFailed = L"设置没成功（注册表写入失败）。";
inline constexpr const wchar_t *kMsgAutostartFailedLinux = L"设置没成功（自启动项写入失败）。";
inline constexpr const wchar_t *kMsgInstalled =
    L"已安装到电脑：\n桌面和开始菜单都放好了图标，\n并已开启开机自动启动（开机只挂球）。";
inline constexpr const wchar_t *kMsgInstalledLinux =
    L"已安装到电脑：\n应用列表里放好了图标，\n并已开启开机自动启动（开机只挂球）。";
inline constexpr const wchar_t *kMsgInstallFailed = L"安装没成功，请确认程序不在只读目录。";
inline constexpr const wchar_t *kMsgInstallFailedLinux = L"安装没成功，请确认数据文件夹可以写入。";

// The Linux shell's own message pop-up: its caption (with a warning sign for a failure) and button.
inline constexpr const wchar_t *kPopupCaptionWarning = L"⚠ Vellora";
inline constexpr const wchar_t *kPopupOk = L"确定";
