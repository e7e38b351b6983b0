// The module's start: the triggers of the engine, the stored sign-in, a link's service address,
// the sign-in prompt and resuming a stored sign-in with the service.

const SIGN_IN_PROMPT_MS = 700;

function bindTriggers() {
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) {
      stopPoll();
      return;
    }
    startPoll();
    if (AUTH.token) tickSync();
  });
  window.addEventListener('focus', () => {
    if (AUTH.token && !document.hidden) tickSync();
  });
  window.addEventListener('online', () => {
    if (!AUTH.token) return;
    tickSync();
    liveNow();
  });
  $syncDot.addEventListener('click', () => {
    if (!AUTH.token) {
      openAuth('login');
      return;
    }
    VL.toast('🔄 正在跟服务器对一次…');
    syncNow(true).then(
      () => VL.toast('✅ 同步完成'),
      () => VL.toast('同步失败，稍后再试'),
    );
  });
}

// A stored sign-in: shown at once, then checked with the service. Only a refused sign-in (401,
// which ends it in api()) signs the teacher out; any other refusal is a sync error on the dot, and
// a network failure keeps everything as it is until the triggers reach the service again.
function resume() {
  const token = AUTH.token;
  applyLook(AUTH.user);
  api('/me')
    .then((r) => {
      if (AUTH.token !== token) return undefined;
      if (r.user && typeof r.user === 'object') AUTH.user = r.user;
      saveAuth();
      applyLook(AUTH.user);
      renderUserBar();
      ownSnapshot();
      return takeAccountCache(userName(AUTH.user)).then(() => {
        if (AUTH.token !== token) return undefined;
        stashOffline();
        startSession(r.state);
        applyServer(r.state || {}, false);
        VL.render();
        startPoll();
        startLive();
        return pushNow().then(() => {
          VL.render();
          setSync('ok');
        });
      });
    })
    .catch((e) => {
      if (AUTH.token !== token) return;
      // the stream and the poll go on: a refusal may pass (a day shortened), a network come back
      if (!pollTimer) startPoll();
      startLive();
      setSync(reachedService(e) ? 'err' : 'offline', e && e.message);
    });
}

// The service no longer knows this device's sign-in (a password changed elsewhere, a sign-out
// of every device, an expired session): signed out here, the days stay, and she is told why.
function authLost(token) {
  if (!AUTH.token || AUTH.token !== token) return;
  signOut(true, true);
  VL.toast('🔑 登录已失效（可能在别处改了密码或退出了），数据都还在本机，重新登录就能接着同步');
}

// A link's service address (?api=) only fills in the sign-in dialog, and leaves the address bar
// so that a reload does not ask again; nothing goes to it until the teacher submits the dialog.
// A link to the service in use asks nothing of a teacher already signed in there.
function takeLink() {
  if (LINK_API === null) return false;
  try {
    history.replaceState(history.state, '', location.pathname + withoutApiParam(location.search) + location.hash);
  } catch (e) {
    // the address keeps it; the dialog still asks first
  }
  const p = parseServiceAddress(LINK_API);
  if (LINK_API.trim() === '' || (AUTH.token && p.base === absBase(API))) return false;
  openAuth('login', LINK_API.trim());
  return true;
}

VL.ready.then(() => {
  bindTriggers();
  loadAuth();
  renderUserBar();
  let skip = false;
  try {
    skip = localStorage.getItem(SKIP_KEY) !== null;
  } catch (e) {
    skip = false;
  }
  const linked = takeLink();
  // the prompt only where a service is known: a copy without one stays an offline planner
  if (API && !linked && !AUTH.token && !skip) {
    // not when the teacher has opened it meanwhile: what is typed in it stays where it was typed
    setTimeout(() => {
      if (!AUTH.token && !authOpened) openAuth('login');
    }, SIGN_IN_PROMPT_MS);
  }
  if (AUTH.token) resume();
});
