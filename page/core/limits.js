// The limits the account service enforces, kept where the teacher types: a text field at its
// limit takes no more characters and says so, a day that is full takes no more rows. The numbers
// are lib/limits.json, which the service reads too.
const LIMITS = Object.freeze(/*@js lib/limits.json*/);

const FULL_TEXT = '✋ 这一格写满啦：最多 ' + LIMITS.textBytes + ' 字节（约 ' + Math.floor(LIMITS.textBytes / 3) + ' 个汉字），多出来的没放进去';
const FULL_DAY = '✋ 这一天已经排满 ' + LIMITS.itemsPerDay + ' 行了，';

// Whether day `k` has room for `n` more rows; says so when it has not (`what`: the rest of the
// sentence, what did not happen).
function dayHasRoom(k, n, what) {
  const list = state.days[k];
  if ((Array.isArray(list) ? list.length : 0) + n <= LIMITS.itemsPerDay) return true;
  toast(FULL_DAY + what);
  return false;
}

// The text a field held before this input: the row's member, or the note editor's last text.
function textBefore(el) {
  if (el === $ztext) return zoomText;
  const f = el.dataset && el.dataset.f;
  const tr = f && el.closest('tr[data-id]');
  const it = tr && find(tr.dataset.id);
  if (!it) return null;
  if (f === 'topic') return str(Array.isArray(it.topics) ? it.topics[+el.dataset.i] : '');
  return f === 'name' || f === 'count' || f === 'next' ? str(it[f]) : null;
}

// Grew past the limit: more bytes than the limit and than before (an older text over the limit
// may still be shortened).
const grewPast = (v, old) => mayExceed(v, LIMITS.textBytes) && utf8Bytes(v) > utf8Bytes(old);

// Cuts what was just typed or pasted into `el` to the room left. True when it did.
function keepWithin(el, old) {
  if (!grewPast(el.value, old)) return false;
  const r = clipInsert(old, el.value, LIMITS.textBytes);
  el.value = r.value;
  el.setSelectionRange(r.caret, r.caret);
  toast(FULL_TEXT);
  return true;
}

// Before the row's own listener takes the text (capture phase). While an input method composes,
// a text over the limit is not taken yet; the end of the composition cuts it and hands it on.
function guardInput(e) {
  const el = e.target;
  const old = textBefore(el);
  if (old === null) return;
  if (e.isComposing && grewPast(el.value, old)) {
    e.stopImmediatePropagation();
    return;
  }
  if (!e.isComposing) keepWithin(el, old);
  if (el === $ztext) zoomText = el.value;
}

function guardComposed(e) {
  const el = e.target;
  const old = textBefore(el);
  if (old === null || !keepWithin(el, old)) return;
  el.dispatchEvent(new Event('input', { bubbles: true }));
}

$lists.addEventListener('input', guardInput, true);
$lists.addEventListener('compositionend', guardComposed, true);
$ztext.addEventListener('input', guardInput, true);
$ztext.addEventListener('compositionend', guardComposed, true);
