// Devices of one teacher whose traffic to the account service the test holds in its hand.
//
// Every call to "/state" is sent on to the real service as soon as the page makes it (so the
// service merges pushes in the order they were made), but its reply waits in `dev.pending` until
// the test delivers it (`deliver`, in any order) or loses it (`drop`: the service has merged the
// push, the page sees a broken connection). While `dev.offline` is set, calls fail before they
// reach the service. The page's clock is Playwright's, paused: its timers (the push debounce, the
// poll) fire only when the test moves the clock on.
//
//   const dev = await fleetDevice(cloud, name, pw, { seed, time })
//   await settle(dev)        // every call the page made is held or answered, and every answer
//                            // the page was given has been taken in
//   await deliver(dev, i) / await drop(dev, i)
//   dev.onCall = (call) => ...  // told of each held call as the service answered it:
//                            // { method, url, body, seq, json }
//   await snapshot(dev)      // { current, days: { day: [item, ...] } } without empty days
import { signIn } from './devices.mjs';

// The page's own fetch, counted (calls made, answers read) and its Math.random seeded, so that
// the ids a device makes are the same in a replay. The live stream is on: its news starts pulls
// as pushes land, which the test holds like any other call (so a replay may take another road).
function instrument(seed) {
  let s = seed >>> 0;
  Math.random = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const net = { started: 0, settled: 0 };
  window.__net = net;
  const orig = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = String(input && input.url ? input.url : input);
    if (!url.includes('/api/')) return orig(input, init);
    net.started++;
    // the live stream lasts: it counts as settled once it is open (or has failed)
    if (url.includes('/api/events')) {
      return orig(input, init).then(
        (res) => {
          net.settled++;
          return res;
        },
        (e) => {
          net.settled++;
          throw e;
        },
      );
    }
    return orig(input, init).then(
      (res) => {
        const text = res.text.bind(res);
        res.text = () =>
          text().then(
            (t) => {
              net.settled++;
              return t;
            },
            (e) => {
              net.settled++;
              throw e;
            },
          );
        return res;
      },
      (e) => {
        net.settled++;
        throw e;
      },
    );
  };
}

let order = 0; // the order in which the service saw the calls

export async function fleetDevice(cloud, name, { user, password, seed, time }) {
  const context = await cloud.browser.newContext({ viewport: { width: 1360, height: 900 } });
  await context.addInitScript(instrument, seed);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => d.accept());
  const dev = { name, context, page, errors, pending: [], handled: 0, offline: false, held: false, sent: [] };
  await context.route('**/api/**', async (route) => {
    const req = route.request();
    const url = req.url();
    if (!dev.held || !/\/api\/state(\?|$)/.test(url)) {
      await route.continue();
      dev.handled++;
      return;
    }
    if (dev.offline) {
      await route.abort('internetdisconnected');
      dev.handled++;
      return;
    }
    const body = req.postData();
    const call = { method: req.method(), url, body: body ? JSON.parse(body) : null, seq: ++order };
    try {
      call.resp = await route.fetch();
      call.json = JSON.parse(await call.resp.text());
    } catch (e) {
      await route.abort('failed');
      dev.handled++;
      return;
    }
    call.route = route;
    if (dev.onCall) dev.onCall(call);
    dev.pending.push(call);
    dev.sent.push(call);
    dev.handled++;
  });
  const t = new Date(time).getTime();
  await page.clock.install({ time: t });
  await page.goto(cloud.url);
  await page.evaluate(() => window.__vl.ready);
  await signIn(page, user, password);
  await page.clock.pauseAt(t + 60000);
  await settle(dev);
  dev.held = true;
  return dev;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function settle(dev) {
  let last = '';
  for (let i = 0; i < 2000; i++) {
    const [started, settled] = await dev.page.evaluate(() => [window.__net.started, window.__net.settled]);
    if (dev.handled === started && settled === started - dev.pending.length) return;
    last = `started ${started}, settled ${settled}, handled ${dev.handled}, held ${dev.pending.length}`;
    await sleep(5);
  }
  throw new Error(`${dev.name}: the page's calls do not settle (${last})`);
}

// Hands the held reply `i` to the page: resolves with the call once the page has taken it in.
export async function deliver(dev, i) {
  const [call] = dev.pending.splice(i, 1);
  await call.route.fulfill({ response: call.resp });
  call.delivered = true;
  await settle(dev);
  return call;
}

// Loses the held reply `i`: the service has done the call, the page sees the connection break.
export async function drop(dev, i) {
  const [call] = dev.pending.splice(i, 1);
  await call.route.abort('connectionreset');
  call.dropped = true;
  await settle(dev);
  return call;
}

export function snapshot(dev) {
  return dev.page.evaluate(() => {
    const st = window.__vl.getState();
    const days = {};
    for (const k of Object.keys(st.days)) if (Array.isArray(st.days[k]) && st.days[k].length) days[k] = st.days[k];
    return { current: st.current, days: JSON.parse(JSON.stringify(days)) };
  });
}
