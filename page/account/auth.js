// The sign-in record, the look of an account, the toolbar's user area, the sign-in dialog with
// registration, signing out, the sync offer and the frames of the account dialogs.
//
// What the other account files use from here and from the engine (all in this one scope):
//   AUTH                  { token, user, base }: signed in means a token is present; base is
//                         the absolute address of the service that issued the token.
//   api(path, opt)        one service call (api.js): resolves with the reply, rejects with
//                         err.api set for a service error, unmarked for a network failure.
//   saveAuth()            stores AUTH (only when the user kept the sign-in; else memory only)
//                         and drops the "stay offline" mark.
//   applyLook(user)       the user's theme on the root and avatar on the mascot (defaults: none).
//   renderUserBar()       redraws loginBtn / userChip / adminBtn / syncDot for AUTH.
//   logout()              signs out (the days stay on the device).
//   openAuth(mode)        the sign-in dialog on its "login" or "reg" tab.
//   setSync(status, msg)  the sync dot: "idle", "ok", "syncing", "offline", "err".
//   syncWord()            the dot's status in words, for the account dialog.
//   countItems(state)     rows over all days of a planner state.
//   pushAllToAccount()    union of the device and the account (promise).
//   refreshMeSync()       fills #meSyncInfo, when the account dialog is there.
//   showBox(el)/hideBox(el)  show or hide a modal of the page's frame: a mousedown on the
//                         backdrop hides it, focus goes in and comes back where it was.
//   THEMES                [{ id, name, swatch }] in the order of the theme buttons.
// The user chip's click calls openMe() when the account dialog's file defines it.

const THEMES = [
  { id: 'macaron', name: '马卡龙粉', swatch: '#ff8fa3' },
  { id: 'mint', name: '薄荷绿', swatch: '#5cc9a0' },
  { id: 'lavender', name: '薰衣草', swatch: '#a48ce8' },
  { id: 'sky', name: '天空蓝', swatch: '#5aa9e6' },
  { id: 'sunset', name: '日落橙', swatch: '#ff9b62' },
  { id: 'lemon', name: '柠檬黄', swatch: '#e8c34a' },
  { id: 'slate', name: '石墨灰', swatch: '#7b8794' },
];
const AUTH_KEY = 'velloraAuth';
const SKIP_KEY = 'velloraSkipLogin';
const DEFAULT_AVATAR = '🐰';

const AUTH = { token: null, user: null, base: null };
// Whether the sign-in outlives this opening of the page: set by "保持登录状态" at sign-in, and
// true for a record found stored.
let keepAuth = true;
let authMode = 'login';

const byId = (id) => document.getElementById(id);
const $loginBtn = byId('loginBtn');
const $userChip = byId('userChip');
const $adminBtn = byId('adminBtn');
const $syncDot = byId('syncDot');
const $authBox = byId('authBox');
const $syncBox = byId('syncBox');
const $aApi = byId('aApi');
const $aApiNote = byId('aApiNote');
const $aUser = byId('aUser');
const $aPass = byId('aPass');
const $aName = byId('aName');
const $aKeep = byId('aKeep');
const $aErr = byId('aErr');
const $aGo = byId('aGo');

// A stored record counts only for the service in use: one that names another service (or one
// from before records named theirs, when this copy knows no service) is signed out. A record
// without a base was written by an older page for the service it used, which is this one.
function loadAuth() {
  AUTH.token = null;
  AUTH.user = null;
  AUTH.base = null;
  try {
    const v = JSON.parse(localStorage.getItem(AUTH_KEY));
    const here = absBase(API);
    const base = v && typeof v === 'object' && typeof v.base === 'string' ? v.base : here;
    if (v && typeof v === 'object' && typeof v.token === 'string' && v.token && here && base === here) {
      AUTH.token = v.token;
      AUTH.user = v.user && typeof v.user === 'object' ? v.user : null;
      AUTH.base = here;
      keepAuth = true;
    }
  } catch (e) {
    // unreadable: signed out
  }
}

function saveAuth() {
  try {
    if (keepAuth) localStorage.setItem(AUTH_KEY, JSON.stringify({ token: AUTH.token, user: AUTH.user, base: AUTH.base, ts: Date.now() }));
    else localStorage.removeItem(AUTH_KEY);
    localStorage.removeItem(SKIP_KEY);
  } catch (e) {
    // the record lives in memory for this opening
  }
}

function clearAuth() {
  try {
    localStorage.removeItem(AUTH_KEY);
  } catch (e) {
    // nothing stored to remove
  }
  AUTH.token = null;
  AUTH.user = null;
  AUTH.base = null;
}

const userName = (u) => (u && u.username != null ? String(u.username) : '');
const nickName = (u) => (u && u.displayName ? String(u.displayName) : userName(u));

function applyLook(user) {
  const theme = user && typeof user.theme === 'string' && user.theme ? user.theme : 'macaron';
  document.documentElement.setAttribute('data-theme', theme);
  const m = document.querySelector('.mascot');
  if (m) m.textContent = user && user.avatar ? String(user.avatar) : DEFAULT_AVATAR;
}

function span(cls, text) {
  const s = document.createElement('span');
  s.className = cls;
  s.textContent = text;
  return s;
}

// Without a known service the sign-in is still offered (its dialog asks for the address), but
// there is no sync dot to tab to.
function renderUserBar() {
  const u = AUTH.token ? AUTH.user || {} : null;
  $loginBtn.hidden = !!u;
  $userChip.hidden = !u;
  $adminBtn.hidden = !(u && u.role === 'admin');
  $syncDot.hidden = !API;
  $userChip.textContent = '';
  if (u) {
    $userChip.append(span('uav', u.avatar ? String(u.avatar) : DEFAULT_AVATAR), span('uname', nickName(u)));
    if (u.role === 'admin') $userChip.append(span('ubadge', '管理员'));
  } else setSync('idle');
}

// ---------------------------------------------------------------- dialog frames

const boxReturn = new WeakMap();

function showBox(el) {
  if (!el) return;
  if (!el.dataset.bound) {
    el.dataset.bound = '1';
    el.addEventListener('mousedown', (e) => {
      if (e.target === el) hideBox(el);
    });
  }
  if (!el.classList.contains('show')) boxReturn.set(el, document.activeElement);
  el.classList.add('show');
  const first = el.querySelector('input:not([hidden]), button, [tabindex]');
  if (first && !el.contains(document.activeElement)) first.focus();
}

function hideBox(el) {
  if (!el || !el.classList.contains('show')) return;
  el.classList.remove('show');
  const back = boxReturn.get(el);
  boxReturn.delete(el);
  if (el.contains(document.activeElement) || document.activeElement === document.body) {
    if (back && back !== document.body && back.isConnected && typeof back.focus === 'function') back.focus();
    else document.activeElement.blur();
  }
}

const ACCOUNT_BOXES = ['authBox', 'meBox', 'adminBox', 'syncBox'];
document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape') return;
  for (const id of ACCOUNT_BOXES) hideBox(byId(id));
});

// ---------------------------------------------------------------- sign-in dialog

// Whether the sign-in dialog has been opened in this page yet (the prompt at start opens it only
// for a teacher who has not).
let authOpened = false;
// The address a link brought (?api=), while the dialog shows it unchanged: the note then says
// where it came from.
let linkAddress = '';

// What is wrong with a service address, in the page's words.
const ADDRESS_ERRORS = {
  empty: '先填上学校的服务地址哦（不知道的话问问管理员）',
  form: '这个地址看不懂哦，像这样写：https://school.example.org',
  http: '为了账号安全，http:// 只能连本机或局域网里的服务；外网的地址请用 https://',
  unreachable: '连不上这个地址：看看地址写对没有、服务开着没有、网络通不通',
  notVellora: '这个地址上不是 Vellora 服务，再核对一下地址吧',
};

// Opens the sign-in dialog on its "login" or "reg" tab. `address`: a service address to fill in
// (from a link); nothing is sent to it until the teacher submits the dialog.
function openAuth(mode, address) {
  authOpened = true;
  authMode = mode === 'reg' ? 'reg' : 'login';
  const wasOpen = $authBox.classList.contains('show');
  if (typeof address === 'string') {
    linkAddress = address;
    $aApi.value = address;
  } else if (!wasOpen) {
    linkAddress = '';
    $aApi.value = serviceAddressText(absBase(API));
  }
  $aApi.readOnly = API_FIXED;
  showBox($authBox);
  syncAuthUI();
  syncApiNote();
  if (typeof address === 'string') {
    const p = parseServiceAddress(address);
    if (p.error) authErr(ADDRESS_ERRORS[p.error]);
  }
  // the address first while the service is new to this page, else the user name
  if (!wasOpen) (newAddress() || !$aApi.value ? $aApi : $aUser).focus();
}

function closeAuth() {
  hideBox($authBox);
}

function syncAuthUI() {
  const reg = authMode === 'reg';
  byId('authTitle').textContent = reg ? '📝 注册申请' : '🔑 登录';
  byId('authSub').textContent = reg
    ? '提交后等管理员审核通过，就能用这个账号登录啦'
    : '网站账号直接登录（如 admin、wanglaoshi、lilaoshi），手机号也行；本站注册的账号同样可以';
  $aGo.textContent = reg ? '提交申请' : '登录';
  $aName.hidden = !reg;
  byId('aKeepWrap').hidden = reg;
  for (const t of $authBox.querySelectorAll('.tab')) t.classList.toggle('on', t.dataset.t === authMode);
  authErr('');
}

// The typed address when it names another service than the one in use: { base, host }; else null.
function newAddress() {
  if (API_FIXED) return null;
  const p = parseServiceAddress($aApi.value);
  return p.base && p.base !== absBase(API) ? p : null;
}

// The line under the address: which host a new address reaches, where a link's address came
// from, and that the account signed in now signs out first.
function syncApiNote() {
  const p = newAddress();
  $aApiNote.textContent = '';
  $aApiNote.hidden = !p;
  if (!p) return;
  const b = document.createElement('b');
  b.textContent = p.host;
  const fromLink = linkAddress !== '' && $aApi.value === linkAddress;
  $aApiNote.append(fromLink ? '🔗 这个链接想让你连到 ' : '🏫 将连到 ', b, fromLink ? ' 的服务。' : ' 的服务。');
  if (fromLink) $aApiNote.append('确认是你们学校的再登录；不认识就点「先离线用」，什么都不会发过去。');
  if (AUTH.token) $aApiNote.append('现在登录的账号会先在本机退出，数据留在本机。');
}

function authErr(text) {
  $aErr.textContent = text || '';
}

// Makes the typed address the service in use, after checking that it is a Vellora service.
// Resolves once it is (at once when it already was); rejects with the teacher's message.
function confirmService() {
  if (API_FIXED) return Promise.resolve();
  const p = parseServiceAddress($aApi.value);
  if (p.error) return Promise.reject(new Error(ADDRESS_ERRORS[p.error]));
  if (p.base === absBase(API)) return Promise.resolve();
  return hello(p.base).then(
    () => {
      // the address may have been edited while the check ran: take only what was checked
      const now = parseServiceAddress($aApi.value);
      if (now.base !== p.base) throw new Error(ADDRESS_ERRORS.form);
      if (AUTH.token) signOut(true);
      useService(p.base);
      linkAddress = '';
      syncApiNote();
      renderUserBar();
    },
    (e) => {
      throw new Error(ADDRESS_ERRORS[e && e.why] || ADDRESS_ERRORS.unreachable);
    },
  );
}

function submitAuth() {
  if ($aGo.disabled) return;
  $aGo.disabled = true;
  const done = () => {
    $aGo.disabled = false;
  };
  confirmService().then(
    () => send(done),
    (e) => {
      authErr(e.message);
      done();
    },
  );
}

// Sends the dialog's form to the service in use.
function send(done) {
  const username = $aUser.value.trim();
  const password = $aPass.value;
  const displayName = $aName.value.trim();
  if (authMode === 'reg') {
    api('/register', { method: 'POST', body: { username, password, displayName } }).then(
      (r) => {
        authErr('');
        VL.toast('📨 ' + (r.msg ? String(r.msg) : '提交成功，等管理员通过'));
        closeAuth();
        done();
      },
      (e) => {
        authErr((e && e.message) || '提交失败');
        done();
      },
    );
    return;
  }
  const keep = $aKeep.checked;
  api('/login', { method: 'POST', body: { username, password } }).then(
    (r) => {
      signedIn(r, keep).then(done, (e) => {
        console.warn('sign-in', e);
        done();
      });
    },
    (e) => {
      authErr((e && e.message) || '登录失败');
      done();
    },
  );
}

// The rest of a successful sign-in: the account's data comes in, the device's goes out.
function signedIn(r, keep) {
  keepAuth = keep;
  AUTH.token = String(r.token || '');
  AUTH.user = r.user && typeof r.user === 'object' ? r.user : null;
  AUTH.base = absBase(API);
  saveAuth();
  ownSnapshot();
  applyLook(AUTH.user);
  const name = userName(AUTH.user);
  const localCount = countItems(VL.getState());
  const accountCount = countItems(r.state);
  stashOffline();
  const token = AUTH.token;
  return takeAccountCache(name).then(() => {
    if (AUTH.token !== token) return undefined; // signed out meanwhile
    startSession(r.state);
    applyServer(r.state || {}, false);
    VL.render();
    renderUserBar();
    closeAuth();
    VL.toast('👋 欢迎回来，' + (nickName(AUTH.user) || name));
    if (localCount > 0 && accountCount === 0) {
      // Until she answers the offer, the device's own rows stay on the device: "以后再说" sends
      // none of them, "同步到此账号" sends them all.
      holdOwnRows();
      setTimeout(() => askSyncToAccount(localCount, accountCount), 700);
    }
    startPoll();
    startLive();
    return pushNow().then(
      () => VL.render(),
      () => VL.render(),
    );
  });
}

// Keeps every row now on the device from being sent, until pushAllToAccount.
function holdOwnRows() {
  const st = VL.getState();
  const ids = [];
  for (const d of Object.keys(isObj(st.days) ? st.days : {})) {
    if (Array.isArray(st.days[d])) for (const it of st.days[d]) if (isObj(it) && it.id != null && it.id !== '') ids.push(String(it.id));
  }
  setHeld(ids);
}

// Signs this device out; the days stay on it. `quiet`: no toast (the switch to another service
// says what happens in its own dialog). `dead`: the service has already ended the sign-in, so
// there is nothing to tell it.
function signOut(quiet, dead) {
  stopPoll();
  const name = userName(AUTH.user);
  stashLocal(name);
  stashOffline();
  // sent to the service the token came from, before the page may turn to another one
  if (AUTH.token && !dead) api('/logout', { method: 'POST' }).catch(() => undefined);
  clearAuth();
  endSession();
  applyLook(null);
  VL.save([]);
  renderUserBar();
  VL.render();
  if (!quiet) VL.toast('已退出登录（数据仍在本机，下次登录会带回来）');
}

function logout() {
  signOut(false);
}

// ---------------------------------------------------------------- sync offer

function askSyncToAccount(localCount, accountCount) {
  if (!AUTH.token) return;
  const sub = byId('syncSub');
  sub.textContent = '';
  const b = (t) => {
    const x = document.createElement('b');
    x.textContent = String(t);
    return x;
  };
  sub.append('本机有 ', b(localCount), ' 条排期，账号 ', b(userName(AUTH.user)), ' 的云端有 ', b(accountCount), ' 条。');
  sub.append(document.createElement('br'), '要把本机这份同步到这个账号吗？');
  showBox($syncBox);
}

$authBox.addEventListener('click', (e) => {
  const tab = e.target.closest('.tab');
  if (tab) {
    authMode = tab.dataset.t === 'reg' ? 'reg' : 'login';
    syncAuthUI();
    return;
  }
  const a = e.target.closest('[data-a]');
  if (a && a.dataset.a === 'skip') {
    closeAuth();
    try {
      localStorage.setItem(SKIP_KEY, '1');
    } catch (err) {
      // asked again at the next start
    }
    return;
  }
  if (e.target.closest('#aGo')) submitAuth();
});
$aPass.addEventListener('keydown', (e) => {
  if (e.key === 'Enter') submitAuth();
});
$aApi.addEventListener('input', () => {
  authErr('');
  syncApiNote();
});
$aApi.addEventListener('keydown', (e) => {
  if (e.key === 'Enter') $aUser.focus();
});
$syncBox.addEventListener('click', (e) => {
  const y = e.target.closest('[data-y]');
  if (!y) return;
  hideBox($syncBox);
  if (y.dataset.y !== 'yes') return;
  const name = userName(AUTH.user);
  pushAllToAccount().then(
    () => {
      VL.toast('☁️ 已同步到 ' + name);
      VL.render();
    },
    () => VL.toast('同步失败，数据已存本机，联网后再试'),
  );
});
$loginBtn.addEventListener('click', () => openAuth('login'));
$userChip.addEventListener('click', () => {
  if (typeof openMe === 'function') openMe();
});
