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

// Reads a backup file's text: a file that is no planner state fails with the browser's alert; one
// over a limit of the account service is refused whole, naming the day, the row and the limit;
// otherwise the teacher is asked first, with the number of days the file replaces.
function importText(text) {
  let next = null;
  try {
    next = parseImport(JSON.parse(text), todayStr());
  } catch (e) {
    next = null;
  }
  if (!next) {
    alert('导入失败：文件格式不正确');
    return Promise.resolve();
  }
  const over = overLimit(next, LIMITS);
  if (over) return ask('📥 这个备份导入不了', over + '。这次什么都没有导入，本机的数据都还在。', '知道了');
  freshIds(next.days);
  const had = filledDays(state.days);
  const got = filledDays(next.days);
  const say = had
    ? '本机现在有排期的 ' + had + ' 天会被整个换成备份里的 ' + got + ' 天。导入后提示条上可以撤销。'
    : '备份里有 ' + got + ' 天的排期，导入后本机就是这些。';
  return ask('📥 导入这个备份？', say, '导入', '取消').then((yes) => {
    if (yes) takeImport(next);
  });
}

// Days that hold at least one row.
function filledDays(days) {
  let n = 0;
  for (const k of Object.keys(days)) if (Array.isArray(days[k]) && days[k].length) n++;
  return n;
}

function takeImport(next) {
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
  // cleared once read, so that the same file can be chosen again
  f.text().then(
    (text) => {
      $file.value = '';
      return importText(text);
    },
    () => {
      $file.value = '';
      alert('导入失败：文件格式不正确');
    },
  );
});
