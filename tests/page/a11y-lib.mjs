// Accessibility scan of the planner page with axe-core, shared by every view's tests.
//
//   await scanPage(page, 'day view, 1366×768');                  // the whole page as it stands
//   await scanPage(page, 'notes editor', { include: '#zoom' });  // only inside one part
//
// Animations are finished first (a dialog popping in is measured as it ends up). The scan fails
// with one line per serious or critical violation: rule, impact, help and the elements hit
// (with the measured colours for contrast).
import assert from 'node:assert/strict';
import { AxeBuilder } from '@axe-core/playwright';

export const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'];
const BAD = new Set(['serious', 'critical']);

// The serious and critical violations, one readable line each. The scan runs with reduced motion
// asked for, so that a layer popping in while axe reads the page (the home-screen tip shows on its
// own timer) is read as it ends up, not half faded in.
export async function violations(page, { include, exclude } = {}) {
  const calm = await page.evaluate(() => matchMedia('(prefers-reduced-motion: reduce)').matches);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  try {
    return await scan(page, include, exclude);
  } finally {
    if (!calm) await page.emulateMedia({ reducedMotion: 'no-preference' });
  }
}

async function scan(page, include, exclude) {
  await page.evaluate(() => {
    for (const a of document.getAnimations()) {
      try {
        a.finish();
      } catch (e) {
        // an endless animation (the blobs, the mascot) cannot finish and needs not
      }
    }
  });
  let axe = new AxeBuilder({ page }).withTags(TAGS);
  if (include) axe = axe.include(include);
  if (exclude) axe = axe.exclude(exclude);
  const res = await axe.analyze();
  return res.violations.filter((v) => BAD.has(v.impact)).map((v) => {
    const nodes = v.nodes.slice(0, 6).map((n) => {
      const d = n.any.concat(n.all, n.none).map((c) => c.data).find((x) => x && x.contrastRatio);
      return n.target.join(' ') + (d ? ` [${d.fgColor} on ${d.bgColor}: ${d.contrastRatio}]` : '');
    });
    return `${v.id} (${v.impact}): ${v.help} — ${nodes.join('; ')}${v.nodes.length > 6 ? ` … ${v.nodes.length} in all` : ''}`;
  });
}

// Fails when the scan finds a serious or critical violation; `what` names the view in the message.
export async function scanPage(page, what, opts = {}) {
  const found = await violations(page, opts);
  assert.deepEqual(found, [], `${what}: ${found.length} serious or critical accessibility violations`);
}
