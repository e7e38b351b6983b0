// The notes editor: a row's note opened large, saved when closed.

let zoomId = null;
let zoomFrom = null; // the element that had the focus when the editor opened
let zoomText = ''; // the editor's text as last taken (core/limits.js)

function openZoom(id) {
  const it = find(id);
  if (!it) return;
  zoomId = id;
  zoomFrom = document.activeElement;
  $ztitle.textContent = '💬 备注 · ' + (it.name.trim() || '未命名');
  $ztext.value = it.note;
  zoomText = it.note;
  $zoom.classList.add('show');
  setTimeout(() => {
    if (zoomId !== id) return;
    $ztext.focus();
    const n = $ztext.value.length;
    $ztext.setSelectionRange(n, n);
  }, 40);
}

function closeZoom(keep) {
  if (!$zoom.classList.contains('show')) return;
  const id = zoomId;
  const it = keep && id != null ? find(id) : null;
  if (it) {
    it.note = $ztext.value;
    saveDays(state.current);
    const tr = rowEl(id);
    const f = tr && tr.querySelector('[data-f="note"]');
    if (f) {
      f.value = it.note;
      f.title = it.note || '点一下放大编辑';
      printCopy(f, it.note);
    }
    toast('💬 备注已保存');
  }
  $zoom.classList.remove('show');
  zoomId = null;
  // back to the row's note field that opened the editor; when that row is gone, to where the
  // focus was before
  const tr = id != null && rowEl(id);
  const from = zoomFrom && zoomFrom.isConnected && zoomFrom !== document.body ? zoomFrom : null;
  zoomFrom = null;
  const back = tr ? tr.querySelector('[data-f="note"]') : from || $('add');
  back.focus({ preventScroll: true });
}

$zoom.addEventListener('mousedown', (e) => {
  if (e.target === $zoom) closeZoom(true);
});
$zoom.addEventListener('click', (e) => {
  const b = e.target.closest('[data-z]');
  if (b) closeZoom(b.dataset.z === 'save');
});
$ztext.addEventListener('keydown', (e) => {
  if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
    e.preventDefault();
    closeZoom(true);
  }
});
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && $zoom.classList.contains('show')) {
    e.preventDefault();
    closeZoom(true);
  }
});
