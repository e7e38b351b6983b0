// The page's sync engine (page/account/engine.js) loaded into node with a stand-in page core,
// so that its merges and its bookkeeping can be tested without a browser.
//
//   const e = loadEngine(state, { token: 't', api });   api(path, opt): the service's stand-in
//   e.mergeDays(...), e.applyServer(...), e.hasDirty(), e.dirtyDays(), ...   the real functions
//   e.saves        every save the engine made: the days it named
//   e.timers       every timer the engine set: the function, with its delay as `ms`
//   e.fpCalls()    how many day fingerprints the engine computed so far
//   e.core.edit(fn) changes the state as the core does: fn(state), then save(changed days)
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from '../../server/lib/service.mjs';
import { fpDay, fpItem, sameFp, merge3 } from '../../../page/lib/sync.js';
import { norm } from '../../../page/lib/items.js';

// the service's limits, as the page's build inlines them
const SRC = readFileSync(join(ROOT, 'page', 'account', 'engine.js'), 'utf8').replace('/*@js lib/limits.json*/', () => readFileSync(join(ROOT, 'page', 'lib', 'limits.json'), 'utf8'));
const NAMES = ['mergeDays', 'applyServer', 'hasDirty', 'dirtyDays', 'ensureSrv', 'countItems', 'startSession', 'pushNow', 'schedulePush'];

export function loadEngine(state, { token = null, api = () => Promise.reject(new Error('offline')) } = {}) {
  let fps = 0;
  const saves = [];
  const win = { __vlSig: {} };
  const known = new Map(Object.entries(state.days).map(([k, v]) => [k, JSON.stringify(v)]));
  const VL = {
    getState: () => st,
    setState: (s) => (st = s),
    normItem: norm,
    render() {},
    toast() {},
    // as the core: the days named whose text changed go to the hook
    save(days) {
      saves.push(days);
      const changed = [];
      for (const k of days) {
        const t = JSON.stringify(st.days[k] || []);
        if (known.get(k) !== t) changed.push(k);
        known.set(k, t);
      }
      win.__vlOnSave(st, changed);
    },
    copies: { get: async () => null, put: async () => undefined },
  };
  let st = state;
  const countingFpDay = (list) => {
    fps++;
    return fpDay(list);
  };
  const dot = { textContent: '', style: {}, title: '' };
  const doc = { getElementById: () => null, hidden: false, activeElement: null };
  const fn = new Function(
    'VL', 'window', 'document', 'AUTH', 'API', 'api', 'fpDay', 'fpItem', 'sameFp', 'merge3', '$syncDot', 'setTimeout', 'clearTimeout',
    SRC + '\nreturn {' + NAMES.join(',') + '};',
  );
  const timers = [];
  const engine = fn(VL, win, doc, { token }, token ? '/api' : '', api, countingFpDay, fpItem, sameFp, merge3, dot,
    (f, ms) => timers.push(Object.assign(f, { ms })), () => undefined);
  return {
    ...engine,
    saves,
    window: win,
    timers,
    fpCalls: () => fps,
    core: {
      edit(f) {
        const before = new Map(Object.keys(st.days).map((k) => [k, JSON.stringify(st.days[k])]));
        f(st);
        VL.save(Object.keys(st.days).filter((k) => before.get(k) !== JSON.stringify(st.days[k])));
      },
    },
  };
}
