// The admin panel (adminBox): statistics, the user table and its actions, creating accounts and
// a read-only viewer of any user's day. Everything shown comes from the service's admin calls,
// which the service refuses to anyone but an administrator; every text from it goes in as text.

const $adminBox = document.getElementById('adminBox');
const $adminBody = document.getElementById('adminBody');

let admUsers = [];
let admLoads = 0; // the newest load wins when rebuilds overlap
let admViews = 0; // likewise for the viewer

// A value from the service as display text (null and undefined as empty).
function admText(v) {
  return v == null ? '' : typeof v === 'object' ? '' : String(v);
}

function admEl(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function admHint(box, text, bad) {
  box.textContent = '';
  box.appendChild(admEl('div', bad ? 'ahint bad' : 'ahint', text));
}

// A table with fixed column widths: cols = [[header, width or ''], ...].
function admTable(cols) {
  const t = admEl('table', 'atbl');
  const cg = admEl('colgroup');
  const tr = admEl('tr');
  for (const [h, w] of cols) {
    const c = admEl('col');
    if (w) c.style.width = w;
    cg.appendChild(c);
    tr.appendChild(admEl('th', '', h));
  }
  const head = admEl('thead');
  head.appendChild(tr);
  const body = admEl('tbody');
  t.append(cg, head, body);
  return { table: t, body };
}

function admCell(tr, text, cls) {
  const td = admEl('td', cls, text);
  td.title = text;
  tr.appendChild(td);
  return td;
}

function admChip(label, value, cls) {
  const c = admEl('span', 'chip' + (cls ? ' ' + cls : ''), label);
  c.appendChild(admEl('b', '', admText(value)));
  return c;
}

function admButton(label, action, cls) {
  const b = admEl('button', 'abtn' + (cls ? ' ' + cls : ''), label);
  b.type = 'button';
  b.dataset.a = action;
  return b;
}

const ADM_STATUS = { active: ['已通过', 'ok'], pending: ['待审核', 'wait'] };

function buildUserRow(u, selfId) {
  const tr = admEl('tr');
  tr.dataset.id = admText(u.id);
  admCell(tr, u.avatar ? admText(u.avatar) : '🐰', 'aav');
  admCell(tr, admText(u.username), 'aname');
  admCell(tr, admText(u.displayName));
  admCell(tr, u.role === 'admin' ? '管理员' : '普通');
  const [st, stCls] = ADM_STATUS[u.status] || ['已驳回', 'rej'];
  admCell(tr, st, 'ast ' + stCls);
  admCell(tr, admText(u.dayCnt || 0) + ' 天');
  const ops = admEl('td', 'aops');
  if (u.status !== 'active') ops.appendChild(admButton('通过', 'approve', 'ok'));
  if (u.status !== 'rejected') ops.appendChild(admButton('驳回', 'reject', 'warn'));
  ops.appendChild(admButton('重置密码', 'reset'));
  ops.appendChild(admButton('看内容', 'view'));
  if (Number(u.id) !== selfId) ops.appendChild(admButton('删除', 'delete', 'del'));
  tr.appendChild(ops);
  return tr;
}

function admInput(id, placeholder, type) {
  const i = admEl('input', 'afield');
  i.id = id;
  i.type = type || 'text';
  i.placeholder = placeholder;
  i.setAttribute('aria-label', placeholder);
  i.autocomplete = 'off';
  return i;
}

function buildAdmin(stats) {
  const frag = document.createDocumentFragment();
  const chips = admEl('div', 'stats achips');
  chips.append(
    admChip('👥 用户 ', stats.total),
    admChip('✅ 已通过 ', stats.active, 'aok'),
    admChip('⏳ 待审核 ', stats.pending, 'await'),
    admChip('📅 今日有人排期 ', stats.todayUsers),
  );
  frag.appendChild(chips);

  frag.appendChild(admEl('div', 'ahd', '👤 用户管理'));
  const users = admTable([
    ['头像', '52px'], ['账号', ''], ['昵称', ''], ['角色', '80px'], ['状态', '86px'], ['数据', '70px'], ['操作', '230px'],
  ]);
  const selfId = AUTH.user ? Number(AUTH.user.id) : NaN;
  for (const u of admUsers) users.body.appendChild(buildUserRow(u, selfId));
  const wrap = admEl('div', 'awrap');
  wrap.appendChild(users.table);
  frag.appendChild(wrap);

  frag.appendChild(admEl('div', 'ahd', '➕ 直接开号（分配账号密码，建好就能登录）'));
  const form = admEl('div', 'aform');
  const role = admEl('select', 'afield');
  role.id = 'nuRole';
  role.setAttribute('aria-label', '角色');
  for (const [v, t] of [['user', '普通用户'], ['admin', '管理员']]) {
    const o = admEl('option', '', t);
    o.value = v;
    role.appendChild(o);
  }
  role.value = 'user';
  const create = admButton('建号', 'create', 'go');
  create.id = 'nuCreate';
  form.append(admInput('nuUser', '账号'), admInput('nuPass', '密码（≥4 位）'), admInput('nuName', '昵称'), role, create);
  frag.appendChild(form);

  frag.appendChild(admEl('div', 'ahd', '📖 查看任意用户的内容'));
  const view = admEl('div', 'aform');
  const sel = admEl('select', 'afield');
  sel.id = 'vwUser';
  sel.setAttribute('aria-label', '用户');
  for (const u of admUsers) {
    const name = admText(u.username);
    const o = admEl('option', '', (admText(u.displayName) || name) + '（' + name + '）');
    o.value = admText(u.id);
    sel.appendChild(o);
  }
  const day = admInput('vwDay', '日期', 'date');
  day.value = VL.todayStr();
  const go = admButton('查看', 'viewGo', 'go');
  go.id = 'vwGo';
  view.append(sel, day, go);
  frag.appendChild(view);
  const out = admEl('div', 'avw');
  out.id = 'vwBody';
  frag.appendChild(out);

  $adminBody.textContent = '';
  $adminBody.appendChild(frag);
}

function loadAdmin() {
  const seq = ++admLoads;
  admViews++; // a viewer reply still on its way belongs to the body being replaced
  admHint($adminBody, '加载中…');
  return Promise.all([api('/admin/users'), api('/admin/stats')]).then(
    ([u, s]) => {
      if (seq !== admLoads) return;
      admUsers = u && Array.isArray(u.users) ? u.users.filter((x) => x && typeof x === 'object') : [];
      buildAdmin(s || {});
    },
    (e) => {
      if (seq !== admLoads) return;
      admHint($adminBody, '加载失败：' + ((e && e.message) || ''), true);
    },
  );
}

function openAdmin() {
  showBox($adminBox);
  return loadAdmin();
}

function adminAction(id, action) {
  const u = admUsers.find((x) => Number(x.id) === id);
  const name = u && admText(u.username) ? admText(u.username) : '该用户';
  const body = { action, id };
  if (action === 'delete' && !confirm('确定删除 ' + name + '？其排期数据会一起删掉，不可恢复。')) return Promise.resolve();
  if (action === 'reset') {
    const pw = prompt('给 ' + name + ' 设一个新密码（≥4 位）：');
    if (pw == null || pw === '') return Promise.resolve();
    if (pw.length < 4) {
      VL.toast('密码至少 4 位');
      return Promise.resolve();
    }
    body.password = pw;
  }
  return api('/admin/user', { method: 'POST', body }).then(
    (r) => {
      VL.toast('✅ ' + (admText(r && r.msg) || '已处理'));
      return loadAdmin();
    },
    (e) => VL.toast((e && e.message) || '操作失败'),
  );
}

function admCreate() {
  const username = document.getElementById('nuUser').value.trim();
  const password = document.getElementById('nuPass').value;
  const displayName = document.getElementById('nuName').value.trim();
  const role = document.getElementById('nuRole').value;
  if (!username || password.length < 4) {
    VL.toast('账号要填、密码≥4 位');
    return Promise.resolve();
  }
  return api('/admin/user', { method: 'POST', body: { action: 'create', username, password, displayName, role } }).then(
    () => {
      VL.toast('✅ 账号建好了');
      return loadAdmin();
    },
    (e) => VL.toast((e && e.message) || '建号失败'),
  );
}

// One item of a stored day as the viewer's cells (anything odd shows as text or empty).
function admViewCells(it, i) {
  const topics = Array.isArray(it.topics) ? it.topics.map(admText).filter((t) => t.trim() !== '') : [];
  return [String(i + 1), admText(it.name), admText(it.count), topics.length ? topics.join('、') : '—', admText(it.time), it.done === true ? '✅' : '⏳', admText(it.next), admText(it.note)];
}

function viewUserDay() {
  const sel = document.getElementById('vwUser');
  const out = document.getElementById('vwBody');
  if (!sel || !out || !sel.value) return Promise.resolve();
  const id = sel.value;
  const day = document.getElementById('vwDay').value;
  const seq = ++admViews;
  admHint(out, '读取中…');
  return api('/admin/state?user=' + encodeURIComponent(id)).then(
    (r) => {
      if (seq !== admViews) return;
      const days = r && r.state && r.state.days;
      const raw = days && typeof days === 'object' && Object.prototype.hasOwnProperty.call(days, day) ? days[day] : null;
      const list = Array.isArray(raw) ? raw.filter((x) => x && typeof x === 'object') : [];
      if (!list.length) {
        admHint(out, '这一天（' + day + '）没有排期。');
        return;
      }
      const u = (r.user && typeof r.user === 'object' ? r.user : null) || admUsers.find((x) => admText(x.id) === id) || {};
      out.textContent = '';
      out.appendChild(admEl('div', 'avhd', (admText(u.displayName) || admText(u.username)) + ' · ' + day + ' · 共 ' + list.length + ' 人'));
      const t = admTable([
        ['#', '42px'], ['姓名', ''], ['题数', '78px'], ['题目', ''], ['时刻', '96px'], ['完成', '76px'], ['下一步', ''], ['备注', ''],
      ]);
      list.forEach((it, i) => {
        const tr = admEl('tr');
        for (const c of admViewCells(it, i)) admCell(tr, c);
        t.body.appendChild(tr);
      });
      out.appendChild(t.table);
    },
    (e) => {
      if (seq !== admViews) return;
      admHint(out, (e && e.message) || '读取失败', true);
    },
  );
}

// Runs a button's request with the button disabled until it settles, so a double click sends
// once.
function admBusy(btn, run) {
  if (btn.disabled) return;
  btn.disabled = true;
  Promise.resolve()
    .then(run)
    .catch(() => undefined)
    .then(() => {
      btn.disabled = false;
    });
}

$adminBox.addEventListener('click', (e) => {
  const b = e.target.closest('button');
  if (!b || !$adminBox.contains(b)) return;
  if (b.dataset.m === 'close') {
    hideBox($adminBox);
    return;
  }
  const a = b.dataset.a;
  if (a === 'create') admBusy(b, admCreate);
  else if (a === 'viewGo') viewUserDay();
  else if (a) {
    const tr = b.closest('tr');
    if (!tr) return;
    const id = Number(tr.dataset.id);
    if (a === 'view') {
      const sel = document.getElementById('vwUser');
      if (sel) sel.value = tr.dataset.id;
      viewUserDay();
      const out = document.getElementById('vwBody');
      if (out) out.scrollIntoView({ block: 'nearest' });
    } else admBusy(b, () => adminAction(id, a));
  }
});

document.getElementById('adminBtn').addEventListener('click', openAdmin);
