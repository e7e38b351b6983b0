// The page server's port policy and accept loop, and the main loop's reading of a wait's result.
#include "core/event_loop.hpp"
#include "core/http.hpp"
#include "core/scoped.hpp"
#include "core/startup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// Sockets are small positive numbers; 0 holds nothing; every close is recorded.
std::vector<int> g_closed;
struct fake_socket_traits {
  using handle = int;
  static handle none() noexcept { return 0; }
  static void close(handle h) noexcept { g_closed.push_back(h); }
};
using fake_socket = scoped<fake_socket_traits>;

TEST(PagePort, TheRememberedPortFirstThenAnyFreeOne) {
  struct row {
    unsigned remembered;
    bool remembered_free;
    std::vector<unsigned> asked;
    int socket; // which listen call's socket is kept (its port), 0 for none
  };
  const row rows[] = {
      {41000, true, {41000}, 41000},
      {41000, false, {41000, 0}, 50000}, // taken: the system picks one
      {0, true, {0}, 50000},             // nothing remembered: no attempt on port 0 twice
  };
  for (const row &r : rows) {
    g_closed.clear();
    std::vector<unsigned> asked;
    fake_socket s = listen_page_port(r.remembered, [&](unsigned port) {
      asked.push_back(port);
      if (port == 0)
        return fake_socket(50000);
      return r.remembered_free ? fake_socket(static_cast<int>(port)) : fake_socket();
    });
    EXPECT_EQ(asked, r.asked) << r.remembered;
    EXPECT_EQ(s.get(), r.socket) << r.remembered;
    EXPECT_TRUE(g_closed.empty()); // the kept socket is handed over, not closed
  }
  g_closed.clear();
  EXPECT_FALSE(listen_page_port(41000, [](unsigned) { return fake_socket(); })); // both fail
}

TEST(PagePort, ALogLineOnlyWhenTheRememberedPortWasLost) {
  struct row {
    unsigned remembered, bound;
    bool log_change, write_file;
  };
  const row rows[] = {
      {41000, 41000, false, false}, // the same address: nothing to write
      {41000, 50000, true, true},   // moved: the page's storage stays under the old address
      {0, 50000, false, true},      // the first start writes the file without a warning
  };
  for (const row &r : rows) {
    const port_update u = after_bind(r.remembered, r.bound);
    EXPECT_EQ(u.log_change, r.log_change) << r.remembered << " " << r.bound;
    EXPECT_EQ(u.write_file, r.write_file) << r.remembered << " " << r.bound;
  }
}

// The accept loop with a scripted accept: each entry is a socket (> 0), or a failure that is
// transient (-1) or final (-2).
struct accept_script {
  std::vector<int> results;
  size_t next = 0;
  std::atomic<int> *running;
  size_t stop_after = ~size_t(0); // clears `running` after this many accepts
  fake_socket operator()(bool &transient) {
    const int r = next < results.size() ? results[next] : -2;
    if (++next == stop_after)
      *running = 0;
    transient = r == -1;
    return r > 0 ? fake_socket(r) : fake_socket();
  }
};

TEST(AcceptLoop, TransientFailuresGoOnAndEverySlotComesBack) {
  struct row {
    std::vector<int> results;
    size_t stop_after;
    std::vector<int> served;
    size_t accepts;
  };
  const row rows[] = {
      {{5, -1, 6, -2, 7}, ~size_t(0), {5, 6}, 4}, // a final failure ends the loop
      {{-1, -1, 8, -2}, ~size_t(0), {8}, 4},      // clients that gave up are no reason to stop
      {{5, -1, 6}, 2, {5}, 2},                    // shutting down: a failure then ends it
  };
  for (const row &r : rows) {
    ConnectionSlots slots(2);
    std::atomic<int> running{1};
    accept_script script{r.results, 0, &running, r.stop_after};
    std::vector<int> served;
    run_accept_loop(slots, running, std::ref(script), [&](fake_socket s) {
      served.push_back(s.get());
      EXPECT_EQ(slots.available(), 1); // the served connection holds one slot
      slots.give_back();               // as the connection's thread does when done
    });
    EXPECT_EQ(served, r.served);
    EXPECT_EQ(script.next, r.accepts);
    EXPECT_EQ(slots.available(), 2); // failed accepts gave their slots back
  }
  std::atomic<int> stopped{0};
  ConnectionSlots slots(1);
  bool accepted = false;
  run_accept_loop(
      slots, stopped,
      [&](bool &) {
        accepted = true;
        return fake_socket();
      },
      [](fake_socket) {});
  EXPECT_FALSE(accepted); // a stopped server accepts nothing
}

TEST(MainLoop, OnlyAnInterruptedWaitIsRepeated) {
  EXPECT_EQ(after_poll(1, false), poll_step::handle);
  EXPECT_EQ(after_poll(0, false), poll_step::handle);
  EXPECT_EQ(after_poll(-1, true), poll_step::wait_again);
  EXPECT_EQ(after_poll(-1, false), poll_step::stop); // EBADF, ENOMEM, EINVAL: never spin on them
}

} // namespace
