// Owners of one system handle each: the handle is released when its owner goes out of scope, so no
// early return or error path leaks it. Move-only; `Traits` gives the handle type, the value that
// holds nothing (`none()`) and how a handle is given back (`close(h)`). The platform layers define
// their traits (descriptors, sockets, device contexts, registry keys, COM pointers) beside this.
#pragma once
#include <cstdio>

template <typename Traits> class scoped {
public:
  using handle = typename Traits::handle;

  scoped() noexcept = default;
  explicit scoped(handle h) noexcept : h_(h) {}
  scoped(scoped &&other) noexcept : h_(other.release()) {}
  scoped &operator=(scoped &&other) noexcept {
    reset(other.release());
    return *this;
  }
  scoped(const scoped &) = delete;
  scoped &operator=(const scoped &) = delete;
  ~scoped() { reset(); }

  handle get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != Traits::none(); }
  // For pointer handles (COM interfaces): calls on the object.
  handle operator->() const noexcept { return h_; }

  // Gives the handle up without releasing it.
  handle release() noexcept {
    const handle h = h_;
    h_ = Traits::none();
    return h;
  }
  // Releases the handle held (if any) and takes `h`.
  void reset(handle h = Traits::none()) noexcept {
    const handle old = h_;
    h_ = h;
    if (old != Traits::none())
      Traits::close(old);
  }
  // For functions that return a handle through a pointer: releases what is held, then lends the slot.
  handle *out() noexcept {
    reset();
    return &h_;
  }

private:
  handle h_ = Traits::none();
};

// Traits for handles that are null when absent and given back by one call, `Close(h)`.
template <typename H, auto Close> struct null_handle_traits {
  using handle = H;
  static handle none() noexcept { return nullptr; }
  static void close(handle h) noexcept { Close(h); }
};

struct stdio_file_traits {
  using handle = std::FILE *;
  static handle none() noexcept { return nullptr; }
  static void close(handle f) noexcept { std::fclose(f); }
};
// A C stream, closed by fclose.
using scoped_file = scoped<stdio_file_traits>;
