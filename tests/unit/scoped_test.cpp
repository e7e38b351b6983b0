#include "core/scoped.hpp"

#include <gtest/gtest.h>

#include <vector>

#ifndef _WIN32
#include "linux/scoped_posix.hpp"

#include <cerrno>
#include <fcntl.h>
#endif

namespace {

// Handles are small numbers; 0 holds nothing; every close is recorded.
std::vector<int> g_closed;
struct fake_traits {
  using handle = int;
  static handle none() noexcept { return 0; }
  static void close(handle h) noexcept { g_closed.push_back(h); }
};
using owner = scoped<fake_traits>;

TEST(Scoped, ReleasesExactlyOnceWhateverThePath) {
  g_closed.clear();
  {
    owner a(7);
    owner empty;
    EXPECT_TRUE(a);
    EXPECT_FALSE(empty);
  }
  EXPECT_EQ(g_closed, std::vector<int>{7}); // the empty owner closes nothing

  g_closed.clear();
  {
    owner a(1);
    owner b(std::move(a)); // moved: only the new owner closes it
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), 1);
    owner c(2);
    c = std::move(b); // the overwritten handle is closed at once
    EXPECT_EQ(g_closed, std::vector<int>{2});
  }
  EXPECT_EQ(g_closed, (std::vector<int>{2, 1}));

  g_closed.clear();
  {
    owner a(3);
    EXPECT_EQ(a.release(), 3); // given away: not closed
    owner b(4);
    b.reset(5);
    *b.out() = 6; // a function that fills the slot: the held handle goes first
    EXPECT_EQ(b.get(), 6);
  }
  EXPECT_EQ(g_closed, (std::vector<int>{4, 5, 6}));
}

// A pointer handle given back by one call.
std::vector<int *> g_freed;
void free_fake(int *p) { g_freed.push_back(p); }

TEST(Scoped, NullHandlesGoBackThroughTheirCall) {
  int a = 0, b = 0;
  {
    scoped<null_handle_traits<int *, &free_fake>> first(&a), none;
    scoped<null_handle_traits<int *, &free_fake>> second(&b);
    EXPECT_FALSE(none);
  }
  EXPECT_EQ(g_freed, (std::vector<int *>{&b, &a}));
}

#ifndef _WIN32
TEST(Scoped, ADescriptorIsClosedWithItsOwner) {
  int fd;
  {
    scoped_fd owned(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(owned);
    fd = owned.get();
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
  }
  errno = 0;
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}
#endif

} // namespace
