// Installation for the current user (a copy of the program and two shortcuts) and start at log-on.
#include "shell.hpp"

#include "core/install_rules.hpp"
#include "core/texts.hpp"
#include "scoped_win.hpp"

#include <shlobj.h>
#include <shlwapi.h>

// 1 or 0 as autostart_from_query judges the Run value; a Run key that cannot be opened reads as 0.
int autostart_get() {
  scoped_reg_key key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, key.out()) != ERROR_SUCCESS)
    return 0;
  unsigned char data[kRunQueryBytes];
  DWORD type = 0, size = sizeof data;
  const LONG r = RegQueryValueExW(key.get(), kRunValueName, nullptr, &type, data, &size);
  return autostart_from_query(r == ERROR_SUCCESS, type, data, size);
}

// The program the Run value starts: the installed copy when there is one, else this one.
static int autostart_target(wchar_t *exe) {
  wchar_t dir[kPathChars];
  if (ensure_app_dir(dir) && installed_exe_path(dir, exe, kPathChars) && PathFileExistsW(exe))
    return 1;
  // GetModuleFileNameW returns kPathChars when it truncates, so only a shorter length counts.
  DWORD n = GetModuleFileNameW(nullptr, exe, kPathChars);
  return n > 0 && n < kPathChars ? 1 : 0;
}

int autostart_set(int on) {
  scoped_reg_key key;
  // Both switching on and off need the key open for writing; a failure is logged by which was
  // asked.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_WRITE, key.out()) != ERROR_SUCCESS) {
    logf(on ? kLogAutostartWriteFailed : kLogAutostartDeleteFailed, kRunKey);
    return 0;
  }
  if (!on) {
    const LONG r = RegDeleteValueW(key.get(), kRunValueName);
    // Both flags go to autostart_off_done, so whether an already absent value counts as done is
    // decided there.
    if (!autostart_off_done(r == ERROR_SUCCESS, r == ERROR_FILE_NOT_FOUND)) {
      logf(kLogAutostartDeleteFailed);
      return 0;
    }
    logf(kLogAutostartDeleted);
    return 1;
  }
  wchar_t exe[kPathChars];
  wchar_t command[kRunDataCap];
  // The command written is built from the target by run_value_data; a target or command that does
  // not fit writes nothing.
  if (!autostart_target(exe) || !run_value_data(exe, command, kRunDataCap))
    return 0;
  const LONG r = RegSetValueExW(key.get(), kRunValueName, 0, REG_SZ, reinterpret_cast<const BYTE *>(command),
                                reg_sz_bytes(wcslen(command)));
  logf(r == ERROR_SUCCESS ? kLogAutostartWritten : kLogAutostartWriteFailed, command);
  return r == ERROR_SUCCESS ? 1 : 0;
}

// 1 when the shortcut file was saved.
int create_shortcut(const wchar_t *target, const wchar_t *working_dir, const wchar_t *link_path) {
  // Needs COM on the calling thread, as com_apartment provides on the server's threads.
  com_ptr<IShellLinkW> link;
  if (FAILED(
          CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.out_void())))
    return 0;
  if (FAILED(link->SetPath(target)) || FAILED(link->SetWorkingDirectory(working_dir)))
    return 0;
  com_ptr<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.out_void())))
    return 0;
  return SUCCEEDED(file->Save(link_path, TRUE)) ? 1 : 0;
}

static void shortcut_in(int folder_id, const wchar_t *target, const wchar_t *dir) {
  wchar_t folder[kPathChars];
  wchar_t link[kPathChars];
  if (SUCCEEDED(SHGetFolderPathW(nullptr, folder_id, nullptr, 0, folder)) &&
      shortcut_path(folder, link, kPathChars)) {
    if (!create_shortcut(target, dir, link))
      logf(kLogShortcutFailed, link);
    return;
  }
  // Without a folder path there is no link path to log, so the product name is logged instead.
  logf(kLogShortcutFailed, kProductName);
}

int install_self(wchar_t *path) {
  wchar_t source[kPathChars];
  DWORD n = GetModuleFileNameW(nullptr, source, kPathChars);
  if (n == 0 || n >= kPathChars)
    return 0;
  wchar_t dir[kPathChars];
  if (!ensure_app_dir(dir) || !installed_exe_path(dir, path, kPathChars))
    return 0;
  // The three paths reach the callbacks through the context pointer, since captureless lambdas
  // cannot see these locals.
  struct paths {
    const wchar_t *source, *installed, *dir;
  } where{source, path, dir};
  const install_ops ops{
      &where,
      logf,
      [](void *ctx) -> unsigned long {
        const auto *p = static_cast<paths *>(ctx);
        // Running from the installed copy skips the copy; otherwise any existing copy is
        // overwritten.
        if (same_path(p->source, p->installed) || CopyFileW(p->source, p->installed, FALSE))
          return 0;
        const DWORD error = GetLastError();
        // 0 is this step's success, so a missing error code becomes ERROR_GEN_FAILURE to keep a
        // failure nonzero.
        return error ? error : ERROR_GEN_FAILURE;
      },
      [](void *ctx) { return PathFileExistsW(static_cast<paths *>(ctx)->installed) != FALSE; },
      [](void *ctx) {
        const auto *p = static_cast<paths *>(ctx);
        // Shortcut failures are only logged; this step reports nothing back.
        shortcut_in(CSIDL_DESKTOPDIRECTORY, p->installed, p->dir);
        shortcut_in(CSIDL_PROGRAMS, p->installed, p->dir);
      },
      [](void *) { return autostart_set(1); },
      path,
  };
  return install_with(ops);
}
