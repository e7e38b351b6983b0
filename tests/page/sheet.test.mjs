// The spreadsheets ("📊 表格") on the page the Linux shell serves, at a laptop's 1366 px and a
// phone's 390 px: the CSV round trip through export and import (preview, "撤销"), the exported file
// read back by Python's csv module, refusals of broken files, and axe-core in the dialog.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { item, open, setup, stateOf, stored } from './harness.mjs';
import { scanPage } from './a11y-lib.mjs';

const h = setup();
before(h.before);
after(h.after);

const DAY = '2024-03-04'; // a Monday, and "today" on the test's clock
const SIZES = [['1366 px', { width: 1366, height: 768 }], ['390 px', { width: 390, height: 844 }]];
const at = (days, viewport, settings = {}) => ({
  storage: { 'homework-planner-v5': stateOf(days, DAY, { settings: { autoNext: false, ...settings } }) },
  clock: new Date('2024-03-04T09:00:00'),
  viewport,
  locale: 'zh-CN',
});
const toastText = (page) => page.evaluate(() => (document.getElementById('toast').classList.contains('show') ? document.querySelector('#toast span').textContent : ''));
const shown = (page, id) => page.evaluate((x) => document.getElementById(x).classList.contains('show'), id);
const view = (it) => [it.name, it.time, it.count, it.note];

for (const [size, viewport] of SIZES) {
  describe(`Spreadsheets (${size})`, () => {
    test('export, read by Python\'s csv; import of the edited file with a preview, then "撤销"', async () => {
      const note = '=HYPERLINK("http://x","点我")';
      const days = {
        [DAY]: [
          item('a', '张小明', { count: '3', topics: ['分数加法', '', 'P14，第2问'], time: '16:10', done: true, next: '+讲错题', note }),
          item('b', '李雷', { time: '08:00', note: '家长说："周三请假"\n记得补' }),
        ],
        '2024-03-06': [item('c', 'Amy', { count: '-1', time: '待定' })],
        '2024-04-01': [item('d', '下个月', {})],
      };
      const { page, context } = await open(h.env.browser, h.env.url, at(days, viewport));
      await page.clock.resume(); // the accessibility scan waits on timers
      await page.click('#sheetBtn');
      assert.equal(await shown(page, 'sheetBox'), true);
      assert.deepEqual([await page.inputValue('#shFrom'), await page.inputValue('#shTo')], ['2024-03-01', '2024-03-31']);
      assert.equal(await page.textContent('#shSays'), '这段日子有 2 天、3 行排期');
      await scanPage(page, `spreadsheet dialog (${size})`, { include: '#sheetBox' });
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#sheetBox [data-sh="export"]')]);
      assert.equal(download.suggestedFilename(), 'Vellora表格_2024-03-01_2024-03-31.csv');
      const path = await download.path();
      const bytes = await readFile(path);
      assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'UTF-8 with a byte order mark');
      const read = JSON.parse(execFileSync('python3', ['-c',
        'import csv, json, sys\nwith open(sys.argv[1], encoding="utf-8-sig", newline="") as f: print(json.dumps(list(csv.reader(f))))', path], { encoding: 'utf8' }));
      assert.deepEqual(read, [
        ['日期', '学生姓名', '题目数量', '题目', '讲解时刻', '是否完成', '下一步计划', '备注'],
        [DAY, '李雷', '', '', '08:00', '否', '', '家长说："周三请假"\n记得补'],
        [DAY, '张小明', '3', '分数加法\n\nP14，第2问', '16:10', '是', "'+讲错题", "'" + note],
        ['2024-03-06', 'Amy', "'-1", '', '待定', '否', '', ''],
      ]);

      // the teacher edits it in a spreadsheet: 李雷 done with a plan, a new student on 03-08
      const edited = [read[0], [DAY, '李雷', '2', '口算', '8:00', '是', '=明天听写', read[1][7]], read[2], read[3], ['2024/3/8', '新同学', '1', '', '', '否', '', '第一次来']];
      const text = execFileSync('python3', ['-c',
        'import csv, json, sys\nw = csv.writer(sys.stdout, lineterminator="\\r\\n")\nfor r in json.loads(sys.stdin.read()): w.writerow(r)'], { input: JSON.stringify(edited), encoding: 'utf8' });
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#sheetBox [data-sh="pick"]')]);
      await chooser.setFiles({ name: 'edited.csv', mimeType: 'text/csv', buffer: Buffer.from(text) }); // no BOM this time
      await page.waitForFunction(() => !document.getElementById('shPreview').hidden);
      assert.equal(await page.textContent('#shPlanSay'), '会新排 1 天、改动 1 天：新增 1 行，改动 1 行。别的行都不动。');
      assert.deepEqual(await page.$$eval('#shPlan li', (els) => els.map((e) => e.textContent)), ['2024-03-04 周一：改动 1 行', '2024-03-08 周五（新的一天）：新增 1 行']);
      assert.deepEqual(await stored(page).then((s) => s.days), days, 'nothing changes before the import is confirmed');
      await scanPage(page, `spreadsheet dialog, preview (${size})`, { include: '#sheetBox' });
      await page.click('#sheetBox [data-sh="go"]');
      assert.equal(await shown(page, 'sheetBox'), false);
      assert.equal(await toastText(page), '📥 已从表格导入：2 天，新增 1 行，改动 1 行');
      let st = await stored(page);
      assert.deepEqual(st.days[DAY][1], item('b', '李雷', { count: '2', topics: ['口算'], time: '08:00', done: true, next: '=明天听写', note: read[1][7] }));
      assert.deepEqual(st.days[DAY][0], days[DAY][0], 'a row the sheet gives back unchanged stays as it was');
      assert.deepEqual(st.days['2024-03-08'].map(view), [['新同学', '', '1', '第一次来']]);
      assert.deepEqual(st.days['2024-04-01'], days['2024-04-01']);
      await page.keyboard.press('Control+z'); // the toast's "撤销"
      st = await stored(page);
      assert.deepEqual(st.days[DAY], days[DAY]);
      assert.deepEqual(st.days['2024-03-08'], []);
      assert.equal(await toastText(page), '↩️ 表格导入已撤销');
      await context.close();
    });

    test('a broken or hostile file is refused in words naming the line; nothing changes', async () => {
      const days = { [DAY]: [item('a', '小明')] };
      const { page, context } = await open(h.env.browser, h.env.url, at(days, viewport));
      await page.click('#sheetBtn');
      const head = '\uFEFF日期,学生姓名,题目数量,题目,讲解时刻,是否完成,下一步计划,备注\r\n';
      const files = [
        [head + '2024-03-04,小明,1,,,否,,\r\n"2024-13-01",小红,,,,否,,\r\n', '导入不了：第 3 行：日期「2024-13-01」不对，要写成 2024-03-04 这样的真实日期'],
        [head + '2024-03-04,小明,1,,,否,,"没有结束\r\n', '导入不了：第 2 行：有个引号 " 没有配对，这一格从这里一直到文件末尾都没结束'],
        [head + '2024-03-04,小明,,,,否,,' + '长'.repeat(7000) + '\r\n', '导入不了：第 2 行：「备注」太长了（超过 20000 字节，约 6666 个汉字），删短一点再导入吧'],
        ['{"days":{"2024-03-04":[]}}', '导入不了：第 1 行：不是 Vellora 导出的表格，第一行要是「日期,学生姓名,题目数量,题目,讲解时刻,是否完成,下一步计划,备注」'],
      ];
      for (const [text, msg] of files) {
        await page.setInputFiles('#shFile', { name: 'x.csv', mimeType: 'text/csv', buffer: Buffer.from(text) });
        await page.waitForFunction((m) => document.getElementById('shMsg').textContent === m, msg);
        assert.equal(await page.isHidden('#shPreview'), true);
      }
      assert.equal(await page.getAttribute('#shMsg', 'role'), 'alert');
      assert.deepEqual((await stored(page)).days, days);
      await page.keyboard.press('Escape');
      assert.equal(await shown(page, 'sheetBox'), false);
      await context.close();
    });
  });
}

