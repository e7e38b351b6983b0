// Owners of the Windows shell's handles (see core/scoped.hpp): each releases its handle the way
// the function that made it requires.
#pragma once
#include "core/scoped.hpp"

#include <objbase.h>
#include <windows.h>
#include <winsock2.h>

// Kernel objects that are null when absent (mutexes, threads), modules, registry keys, memory
// device contexts (CreateCompatibleDC), bitmaps and fonts, menus.
using scoped_handle = scoped<null_handle_traits<HANDLE, &CloseHandle>>;
using scoped_module = scoped<null_handle_traits<HMODULE, &FreeLibrary>>;
using scoped_reg_key = scoped<null_handle_traits<HKEY, &RegCloseKey>>;
using scoped_memory_dc = scoped<null_handle_traits<HDC, &DeleteDC>>;
template <typename T> using scoped_gdi = scoped<null_handle_traits<T, &DeleteObject>>;
using scoped_menu = scoped<null_handle_traits<HMENU, &DestroyMenu>>;

// Files from CreateFileW, which signals failure with INVALID_HANDLE_VALUE.
struct file_handle_traits {
  using handle = HANDLE;
  static handle none() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(handle h) noexcept { CloseHandle(h); }
};
using scoped_file_handle = scoped<file_handle_traits>;

struct socket_traits {
  using handle = SOCKET;
  static handle none() noexcept { return INVALID_SOCKET; }
  static void close(handle s) noexcept { closesocket(s); }
};
using scoped_socket = scoped<socket_traits>;

// The screen's device context from GetDC(nullptr).
struct screen_dc_traits {
  using handle = HDC;
  static handle none() noexcept { return nullptr; }
  static void close(handle dc) noexcept { ReleaseDC(nullptr, dc); }
};
using scoped_screen_dc = scoped<screen_dc_traits>;

template <typename T> struct com_traits {
  using handle = T *;
  static handle none() noexcept { return nullptr; }
  static void close(handle p) noexcept { p->Release(); }
};
// A COM interface pointer; out_void() lends its slot to CoCreateInstance and QueryInterface.
template <typename T> class com_ptr : public scoped<com_traits<T>> {
public:
  void **out_void() noexcept { return reinterpret_cast<void **>(this->out()); }
};

// Puts `object` into `dc` for the owner's lifetime and puts the previous one back at its end, so
// that the object can be deleted afterwards. Declare it after the owners of the DC and the object.
class scoped_select {
public:
  scoped_select(HDC dc, HGDIOBJ object) noexcept : dc_(dc), old_(SelectObject(dc, object)) {}
  scoped_select(const scoped_select &) = delete;
  scoped_select &operator=(const scoped_select &) = delete;
  ~scoped_select() {
    if (old_ && old_ != HGDI_ERROR)
      SelectObject(dc_, old_);
  }

private:
  HDC dc_;
  HGDIOBJ old_;
};

// COM on the calling thread for the owner's lifetime (the shortcuts of the install command).
class com_apartment {
public:
  com_apartment() noexcept : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  com_apartment(const com_apartment &) = delete;
  com_apartment &operator=(const com_apartment &) = delete;
  ~com_apartment() {
    if (SUCCEEDED(hr_)) // S_FALSE too: every successful call is matched
      CoUninitialize();
  }

private:
  HRESULT hr_;
};

// Winsock for the owner's lifetime; ready() tells whether WSAStartup succeeded.
class winsock_session {
public:
  winsock_session() noexcept {
    WSADATA wsa;
    ok_ = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  }
  winsock_session(const winsock_session &) = delete;
  winsock_session &operator=(const winsock_session &) = delete;
  ~winsock_session() {
    if (ok_)
      WSACleanup();
  }
  bool ready() const noexcept { return ok_; }

private:
  bool ok_;
};
