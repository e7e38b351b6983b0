// The account dialog (meBox): nickname, avatar, colour theme, password and "sync to this
// account". Profile changes apply on the device first and are then sent; the service's answer
// never undoes them (a change that does not reach it stays here and shows as offline).

const AVATARS = ['🐰', '🦊', '🐻', '🐼', '🐨', '🐯', '🦁', '🐮', '🐷', '🐸', '🐵', '🐔', '🦉', '🦄', '🐙', '🐳'];

const $meBox = document.getElementById('meBox');
const $meAcc = document.getElementById('meAcc');
const $meName = document.getElementById('meName');
const $meAvatars = document.getElementById('meAvatars');
const $meThemes = document.getElementById('meThemes');
const $meOld = document.getElementById('meOld');
const $meNew = document.getElementById('meNew');

// Marks the one button of `grid` whose data-v is `value` (none when nothing matches).
function meMark(grid, value) {
  for (const b of grid.children) b.classList.toggle('on', b.dataset.v === value);
}

function mePickBtn(value, label) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'mpick';
  b.dataset.v = value;
  b.title = label;
  return b;
}

function buildMePicks(user) {
  $meAvatars.textContent = '';
  for (const a of AVATARS) {
    const b = mePickBtn(a, a);
    b.textContent = a;
    $meAvatars.appendChild(b);
  }
  $meThemes.textContent = '';
  for (const t of THEMES) {
    const b = mePickBtn(t.id, t.name);
    const sw = document.createElement('span');
    sw.className = 'msw';
    sw.style.background = t.swatch;
    b.appendChild(sw);
    b.appendChild(document.createTextNode(t.name));
    $meThemes.appendChild(b);
  }
  // only what the account has stored is marked: with nothing stored, nothing is
  meMark($meAvatars, typeof user.avatar === 'string' ? user.avatar : null);
  meMark($meThemes, typeof user.theme === 'string' ? user.theme : null);
}

function openMe() {
  if (!AUTH.token || !AUTH.user) {
    openAuth('login');
    return;
  }
  const u = AUTH.user;
  $meName.value = typeof u.displayName === 'string' ? u.displayName : '';
  $meAcc.textContent = u.username == null ? '' : String(u.username);
  $meOld.value = '';
  $meNew.value = '';
  buildMePicks(u);
  refreshMeSync();
  refreshFeed();
  showBox($meBox);
}

// The dialog may stay open after signing out: its actions then do nothing.
function meUser() {
  return AUTH.token && AUTH.user ? AUTH.user : null;
}

function meSend(body) {
  return api('/profile', { method: 'POST', body });
}

// A profile change that did not reach the service stays here: offline when the service was not
// reached, else its refusal on the dot.
function meFailed(e) {
  if (AUTH.token) setSync(reachedService(e) ? 'err' : 'offline', reachedService(e) ? e.message : undefined);
}

function pickAvatar(emoji) {
  const u = meUser();
  if (!u) return;
  u.avatar = emoji;
  saveAuth();
  applyLook(u);
  renderUserBar();
  meMark($meAvatars, emoji);
  meSend({ avatar: emoji }).catch(meFailed);
}

function pickTheme(id) {
  const u = meUser();
  if (!u) return;
  u.theme = id;
  saveAuth();
  applyLook(u);
  meMark($meThemes, id);
  meSend({ theme: id }).catch(meFailed);
}

function saveName() {
  const u = meUser();
  if (!u) return;
  const name = $meName.value.trim();
  if (!name) {
    VL.toast('昵称不能为空');
    return;
  }
  u.displayName = name;
  saveAuth();
  renderUserBar();
  meSend({ displayName: name }).then(
    () => VL.toast('✅ 已保存'),
    (e) => VL.toast('保存失败：' + ((e && e.message) || '')),
  );
}

// Runs `fn` (returning a promise) with `btn` disabled until it settles, so a double click
// sends once.
function meBusy(btn, fn) {
  if (btn.disabled) return;
  btn.disabled = true;
  Promise.resolve()
    .then(fn)
    .catch(() => undefined)
    .then(() => {
      btn.disabled = false;
    });
}

function changePwd(btn) {
  if (!meUser()) return;
  const nw = $meNew.value;
  // UTF-16 length, as the service counts
  if (nw.length < 4) {
    VL.toast('新密码至少 4 位');
    return;
  }
  const run = () =>
    api('/password', { method: 'POST', body: { oldPassword: $meOld.value, newPassword: nw } }).then(
      () => {
        $meOld.value = '';
        $meNew.value = '';
        VL.toast('密码已改，请重新登录');
        // the sign-in that changed it ends, not one made in the meantime
        const token = AUTH.token;
        setTimeout(() => {
          if (AUTH.token && AUTH.token === token) logout();
        }, 800);
      },
      (e) => VL.toast((e && e.message) || '修改失败'),
    );
  if (btn) meBusy(btn, run);
  else run();
}

function pushFromMe(btn) {
  const u = meUser();
  if (!u) return;
  const name = u.username == null ? '' : String(u.username);
  meBusy(btn, () =>
    pushAllToAccount().then(
      () => {
        VL.toast('☁️ 本机数据已同步到 ' + name);
        refreshMeSync();
        VL.render();
      },
      () => {
        VL.toast('同步失败，数据已存本机，联网后再试');
        refreshMeSync();
      },
    ),
  );
}

$meBox.addEventListener('click', (e) => {
  const pick = e.target.closest('.mpick');
  if (pick) {
    if (pick.parentNode === $meAvatars) pickAvatar(pick.dataset.v);
    else if (pick.parentNode === $meThemes) pickTheme(pick.dataset.v);
    return;
  }
  const b = e.target.closest('[data-m]');
  if (!b) return;
  const m = b.dataset.m;
  if (m === 'saveName') saveName();
  else if (m === 'pwd') changePwd(b);
  else if (m === 'push') pushFromMe(b);
  else if (m === 'logout') logout();
  else if (m === 'close') hideBox($meBox);
});

$meName.addEventListener('keydown', (e) => {
  if (e.key === 'Enter' && !e.isComposing) saveName();
});
$meNew.addEventListener('keydown', (e) => {
  if (e.key === 'Enter' && !e.isComposing) changePwd($meBox.querySelector('[data-m="pwd"]'));
});
