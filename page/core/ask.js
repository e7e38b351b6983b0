// A question or a message in the page's modal frame, instead of the browser's own confirm: the
// same look as the other dialogs, the Tab key kept inside it, Escape to say no.

const $askBox = $('askBox');
const $askTitle = $('askTitle');
const $askText = $('askText');
const $askYes = $askBox.querySelector('[data-a="yes"]');
const $askNo = $askBox.querySelector('[data-a="no"]');
const $askHint = $askBox.querySelector('.zhint');
let askDone = null;
let askFrom = null;

// Resolves to true when the teacher takes `yes`; false for `no`, Escape, a click beside the card.
// Without `no` it is a message with one button.
function ask(title, text, yes, no) {
  if (askDone) closeAsk(false);
  $askTitle.textContent = title;
  $askText.textContent = text;
  $askYes.textContent = yes;
  $askNo.hidden = !no;
  $askNo.textContent = no || '';
  $askHint.textContent = no ? 'Esc 取消' : 'Esc 关闭';
  askFrom = document.activeElement;
  $askBox.classList.add('show');
  // a question starts on its safe answer
  (no ? $askNo : $askYes).focus({ preventScroll: true });
  return new Promise((resolve) => (askDone = resolve));
}

function closeAsk(yes) {
  const done = askDone;
  if (!done) return;
  askDone = null;
  $askBox.classList.remove('show');
  const from = askFrom && askFrom.isConnected && askFrom !== document.body ? askFrom : $('add');
  askFrom = null;
  from.focus({ preventScroll: true });
  done(yes);
}

$askBox.addEventListener('click', (e) => {
  const b = e.target.closest('[data-a]');
  if (b) closeAsk(b.dataset.a === 'yes');
});
$askBox.addEventListener('mousedown', (e) => {
  if (e.target === $askBox) closeAsk(false);
});
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && askDone) {
    e.preventDefault();
    e.stopImmediatePropagation();
    closeAsk(false);
  }
});
