// Keyboard: Enter through the exercise cells, Alt+N for the next student, Alt+H for a student's
// history, and Ctrl+Z (⌘Z) for the undo that the toast on screen offers.

// Fields whose own Ctrl+Z undoes typing: there the browser keeps it.
function ownsUndo(el) {
  if (!el) return false;
  if (el.isContentEditable || el.tagName === 'TEXTAREA') return true;
  return el.tagName === 'INPUT' && !/^(checkbox|radio|button|submit|reset|range|color|file)$/.test(el.type);
}

// Enter in an exercise cell: the next cell of the row; from the last one, the first cell of the
// next row shown, or the row's next-step plan when no row with cells follows (the note field
// only opens its editor, so what was typed there next would be lost).
$lists.addEventListener('keydown', (e) => {
  if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229 || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  const el = e.target;
  if (!el.dataset || el.dataset.f !== 'topic') return;
  const tr = el.closest('tr[data-id]');
  if (!tr) return;
  e.preventDefault();
  const cells = [...tr.querySelectorAll('[data-f="topic"]')];
  let to = cells[cells.indexOf(el) + 1];
  if (!to) {
    const rows = [...$lists.querySelectorAll('tr[data-id]')];
    const nx = rows[rows.indexOf(tr) + 1];
    to = nx && nx.querySelector('[data-f="topic"]');
  }
  if (!to) to = tr.querySelector('[data-f="next"]');
  if (!to) return;
  to.focus();
  to.select();
  to.scrollIntoView({ block: 'nearest' });
});

document.addEventListener('keydown', (e) => {
  if (e.defaultPrevented || e.isComposing) return;
  // Alt+N and Alt+H by the key's place, so a layout or the Mac's Option characters do not matter
  if (e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey && (e.code === 'KeyN' || e.code === 'KeyH')) {
    if (document.querySelector('.modal.show') || $wrapEl.inert) return;
    e.preventDefault();
    if (e.code === 'KeyN') {
      $('add').click();
      return;
    }
    const tr = document.activeElement && document.activeElement.closest && document.activeElement.closest('#lists tr[data-id]');
    const it = tr && find(tr.dataset.id);
    if (it) openHistory(it.name);
    else toast('先点进某个学生那一行，再按 Alt+H 看历次记录');
    return;
  }
  // Ctrl+Z (⌘Z on a Mac) presses the toast's "撤销" while that toast is on screen: the undo
  // belongs to the toast, and once it has gone the teacher can no longer see what would be
  // undone. In a text field the field's own undo of typing comes first.
  if (e.ctrlKey === e.metaKey || e.altKey || e.shiftKey || (e.key !== 'z' && e.key !== 'Z' && e.code !== 'KeyZ')) return;
  if (ownsUndo(document.activeElement) || document.querySelector('.modal.show')) return;
  if (!$toast.classList.contains('show')) return;
  const undo = [...$toast.querySelectorAll('.tact')].find((b) => b.textContent === '撤销');
  if (!undo) return;
  e.preventDefault();
  undo.click();
});
