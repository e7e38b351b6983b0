/*
 * Builds the ball's context menu and carries out the chosen item through the platform's function
 * table, which supplies the logging, the actions and the message texts; the menu logic itself
 * calls no window or registry code.
 */
#include "core/ball_menu.hpp"

#include "core/texts.hpp"

void ball_menu_items(int autostart_on, ball_menu_item (&out)[kBallMenuItems]) {
  out[0] = {menu_open, kMenuOpen};
  // The label follows the state passed in, so the items must be rebuilt before each showing.
  out[1] = {menu_autostart, autostart_on ? kMenuAutostartIsOn : kMenuAutostartIsOff};
  out[2] = {menu_data_folder, kMenuDataFolder};
  out[3] = {menu_install, kMenuInstall};
  // Id 0 is also what run_ball_menu_command ignores, so the separator can never trigger an action.
  out[4] = {0, nullptr};
  out[5] = {menu_exit, kMenuExit};
}

ball_message autostart_toggle_message(int switched_on, int ok) {
  if (!ok)
    return {kMsgAutostartFailed, 1};
  return {switched_on ? kMsgAutostartOn : kMsgAutostartOff, 0};
}

ball_message install_message(int ok) {
  return ok ? ball_message{kMsgInstalled, 0} : ball_message{kMsgInstallFailed, 1};
}

void run_ball_menu_command(int id, const ball_menu_ops &ops) {
  switch (id) {
  case menu_open:
    ops.log(kLogBallMenuOpen);
    ops.open_main(ops.ctx);
    break;
  case menu_exit:
    ops.log(kLogBallMenuExit);
    ops.exit(ops.ctx);
    break;
  case menu_data_folder:
    ops.open_data_folder(ops.ctx);
    break;
  case menu_autostart: {
    // The new state inverts the state read now, not the label that was shown. For example, reading
    // off gives on = 1.
    const int on = !ops.autostart_get(ops.ctx);
    const int ok = ops.autostart_set(ops.ctx, on);
    if (ok)
      ops.log(kLogBallMenuAutostart, on);
    ops.tell(ops.ctx, ops.autostart_message(on, ok));
    break;
  }
  case menu_install: {
    // Zeroed so the buffer is terminated before install_self writes to it.
    wchar_t path[kMenuPathChars] = {};
    const int ok = ops.install_self(ops.ctx, path, kMenuPathChars);
    if (ok)
      ops.log(kLogBallMenuInstalled, path);
    ops.tell(ops.ctx, ops.installed_message(ok));
    break;
  }
  default:
    break;
  }
}
