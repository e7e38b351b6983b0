// Export to and import from a JSON file.

function exportState() {
  const blob = new Blob([JSON.stringify(state, null, 2)], { type: 'application/json' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = 'Vellora备份_' + todayStr() + '.json';
  document.body.appendChild(a);
  a.click();
  a.remove();
  URL.revokeObjectURL(url);
  toast('💾 已导出备份');
}

function importText(text) {
  let next = null;
  try {
    next = parseImport(JSON.parse(text), todayStr());
  } catch (e) {
    next = null;
  }
  if (!next) {
    alert('导入失败：文件格式不正确');
    return;
  }
  // the weekly roster as the page keeps it; a file's other settings pass as they are
  if (hasOwn(next.settings, 'roster')) next.settings = Object.assign({}, next.settings, { roster: normRoster(next.settings.roster) });
  const copy = (v) => JSON.parse(JSON.stringify(v));
  const before = { days: copy(state.days), current: state.current, settings: copy(state.settings) };
  if (state.rev && typeof state.rev === 'object') before.rev = copy(state.rev);
  state = next;
  save();
  render();
  toast('📥 导入成功', [{ label: '撤销', fn: () => undoImport(before) }]);
}

// Puts back the days, the day on view, the settings and the revisions from before an import.
function undoImport(before) {
  state = before;
  save();
  render();
  toast('↩️ 已恢复导入前的数据');
}

$('export').addEventListener('click', exportState);
$('import').addEventListener('click', () => $file.click());
$file.addEventListener('change', () => {
  const f = $file.files && $file.files[0];
  if (!f) return;
  f.text().then(importText, () => alert('导入失败：文件格式不正确')).then(() => {
    $file.value = '';
  });
});
