// Start-up, single instance and the main loop of the Linux shell.
#include "instance.hpp"
#include "scoped_posix.hpp"
#include "shell.hpp"
#include "x11.hpp"

#include "core/event_loop.hpp"
#include "core/startup.hpp"
#include "core/texts.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>
#include <utility>

// SIGINT and SIGTERM arrive through a descriptor that the main loop polls; every thread started
// afterwards inherits the blocked mask, so none of them is interrupted by these signals. Without
// the descriptor nobody would hear them: they are unblocked again and end the process as usual.
static scoped_fd take_exit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  scoped_fd fd(signalfd(-1, &set, SFD_CLOEXEC));
  if (!fd)
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  return fd;
}

// The port of the shell that holds the instance lock, from its port file, once it answers there
// (it may still be starting); 0 when none answers within 3 s.
static unsigned running_shell_port() {
  for (int i = 0; i < 60; ++i, usleep(50 * 1000)) {
    const unsigned port = read_remembered_port();
    if (!port)
      continue;
    const scoped_fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (s && connect(s.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
      return port;
  }
  return 0;
}

// A descriptor that becomes readable once, `ms` after now; empty on failure.
static scoped_fd one_shot_timer(int ms) {
  scoped_fd fd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
  itimerspec when{};
  when.it_value.tv_sec = ms / 1000;
  when.it_value.tv_nsec = (ms % 1000) * 1000000L;
  if (fd && timerfd_settime(fd.get(), 0, &when, nullptr) != 0)
    fd.reset();
  return fd;
}

// Waits for an exit signal, later starts, the watchdog (fired once, then closed) and the ball's
// events and ticks; ends on a signal, the ball's exit item, or a wait that fails.
static void run_main_loop(const scoped_fd &exit_signals, const scoped_fd &later_starts, scoped_fd watchdog,
                          unsigned connections_before) {
  for (;;) {
    pollfd fds[5] = {{exit_signals.get(), POLLIN, 0},
                     {later_starts.get(), POLLIN, 0},
                     {watchdog.get(), POLLIN, 0},
                     {desktop_fd(), POLLIN, 0},
                     {desktop_tick_fd(), POLLIN, 0}};
    if (desktop_dispatch()) // also what Xlib has already read off the connection
      return;
    const int ready = poll(fds, 5, -1); // negative descriptors are skipped
    const poll_step step = after_poll(ready, ready < 0 && errno == EINTR);
    if (step == poll_step::wait_again)
      continue;
    if (step == poll_step::stop)
      return;
    if (fds[0].revents)
      return;
    if (later_starts && (fds[1].revents & POLLIN)) {
      const scoped_fd c(accept4(later_starts.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (c && read_open_request(c.get()))
        open_main();
    }
    if (watchdog && fds[2].revents) {
      watchdog.reset();
      run_watchdog(connections_before);
    }
  }
}

enum class command_line { run, ball_only, help, version, refused };

// Reads the command line: --ball-only, --help (-h) and --version are known; anything else is
// refused, named in one line on standard error (control bytes shown as '?' so that an argument
// cannot drive the terminal, and cut short) before the usage.
static command_line read_command_line(int argc, char **argv) {
  bool ball_only = false, help = false, version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ball-only")
      ball_only = true;
    else if (a == "--help" || a == "-h")
      help = true;
    else if (a == "--version")
      version = true;
    else {
      std::string shown;
      for (const char c : a.substr(0, 200))
        shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
      if (a.size() > 200)
        shown += "…";
      std::fprintf(stderr, kConsoleUnknownArg, shown.c_str());
      std::fputs(kConsoleUsage, stderr);
      return command_line::refused;
    }
  }
  return help        ? command_line::help
         : version   ? command_line::version
         : ball_only ? command_line::ball_only
                     : command_line::run;
}

int main(int argc, char **argv) {
  const command_line cmd = read_command_line(argc, argv);
  if (cmd == command_line::refused)
    return 2;
  if (cmd == command_line::help) {
    std::fputs(kConsoleUsage, stdout);
    return 0;
  }
  if (cmd == command_line::version) {
    std::printf(kConsoleVersion, VELLORA_VERSION);
    return 0;
  }
  const bool ball_only = cmd == command_line::ball_only;
  std::string app_dir;
  const bool have_dir = ensure_app_dir(app_dir) != 0;

  scoped_fd lock; // held until the shell ends
  if (have_dir && take_instance_lock(app_dir, lock) == instance_lock_state::taken) {
    // A second start hands over to the first; when it cannot, it opens the first shell's address
    // itself rather than the page file, which is another origin with an empty planner.
    if (!ball_only && !notify_running_shell(app_dir)) {
      g_port = static_cast<unsigned short>(running_shell_port());
      open_main();
    }
    return 0;
  }

  // The hand-over channel opens before anything else, so that a start right after this one finds it.
  const scoped_fd later_starts = have_dir ? listen_for_later_starts(app_dir) : scoped_fd();
  const scoped_fd exit_signals = take_exit_signals();
  std::thread(http_thread).detach();
  for (int i = 0; i < 100 && g_port == 0; ++i)
    usleep(30 * 1000);
  if (g_port) {
    logf(kLogHttpStarted, static_cast<unsigned>(g_port));
    std::printf(kConsoleAddress, static_cast<unsigned>(g_port));
    std::fflush(stdout);
  } else {
    logf(kLogHttpFailed);
  }

  // The watchdog looks 5 s after a browser was started whether it has asked the server for the
  // page; without a browser (the page file was opened instead) there is nothing to retry.
  scoped_fd watchdog;
  const unsigned connections_before = g_connections;
  const int desktop = desktop_open(); // before opening the page, which may front its window
  if (ball_only)
    logf(kLogBootBallOnly);
  else if (open_main())
    watchdog = one_shot_timer(5000);

  if (desktop)
    desktop_create_ball();
  run_main_loop(exit_signals, later_starts, std::move(watchdog), connections_before);

  g_http_on = 0;
  close_listener();
  return 0;
}
