// The calendar feed's part of the account dialog: the teacher's secret address of her days as
// a calendar, with copy and "换一个" (a new address; the old one stops working). The service
// keeps only the address's hash and shows it once, when it is made, so the device remembers it
// (velloraFeed, with the service and account it belongs to); on another device she makes a new one.
const FEED_KEY = 'velloraFeed';
const FEED_HINT = '把这个地址加到手机或电脑的日历里，排了时间的学生就会出现在日历上。地址等于钥匙，别发给别人哦';
const FEED_RENEW_ASK = '换一个新地址？用旧地址订阅的日历会停止更新，要用新地址重新订阅一次。';
const FEED_ELSEWHERE = '订阅地址只在生成时显示一次，这台设备上没有存。点「换一个」生成新地址（旧地址会失效）';

const $meFeedUrl = document.getElementById('meFeedUrl');
const $meFeedInfo = document.getElementById('meFeedInfo');
const $meFeedCopy = document.getElementById('meFeedCopy');

// Whose address this device may show: the signed-in account on its own service.
function feedOwner() {
  return AUTH.token && AUTH.user && AUTH.base ? AUTH.base + '\n' + String(AUTH.user.id) : '';
}

function feedRemembered() {
  try {
    const v = JSON.parse(localStorage.getItem(FEED_KEY) || 'null');
    return v && v.owner === feedOwner() && typeof v.url === 'string' ? v.url : '';
  } catch (e) {
    return '';
  }
}

function feedRemember(url) {
  try {
    localStorage.setItem(FEED_KEY, JSON.stringify({ owner: feedOwner(), url }));
  } catch (e) {
    // shown for now; a later opening offers "换一个"
  }
}

// The service's path as a full address on the service this account belongs to. Only a path
// of the feed's own form is taken.
function feedUrlOf(path) {
  if (typeof path !== 'string' || !/^\/vellora\/feed\/[0-9a-f]{64}\.ics$/.test(path)) return '';
  try {
    return new URL(path, AUTH.base).href;
  } catch (e) {
    return '';
  }
}

function showFeed(url, info) {
  $meFeedUrl.value = url;
  $meFeedCopy.disabled = !url;
  $meFeedInfo.textContent = info;
}

// Fills the block when the dialog opens: the remembered address, else the service's (made on
// the first ask).
function refreshFeed() {
  const owner = feedOwner();
  if (!owner) return;
  const known = feedRemembered();
  if (known) {
    showFeed(known, FEED_HINT);
    return;
  }
  showFeed('', '正在取订阅地址…');
  api('/feed').then(
    (j) => {
      if (feedOwner() !== owner) return;
      const url = feedUrlOf(j.path);
      if (url) feedRemember(url);
      showFeed(url, url ? FEED_HINT : FEED_ELSEWHERE);
    },
    () => {
      if (feedOwner() === owner) showFeed('', '订阅地址暂时取不到，联网后再打开看看');
    },
  );
}

function renewFeed(btn) {
  const owner = feedOwner();
  if (!owner || btn.disabled) return;
  // a calendar subscribed to the shown address would stop following the days
  if ($meFeedUrl.value && !confirm(FEED_RENEW_ASK)) return;
  meBusy(btn, () =>
    api('/feed', { method: 'POST' }).then(
      (j) => {
        const url = feedUrlOf(j.path);
        if (feedOwner() !== owner || !url) return;
        feedRemember(url);
        showFeed(url, FEED_HINT);
        VL.toast('📅 已换新地址，旧地址不能再用了');
      },
      (e) => VL.toast('没换成：' + ((e && e.message) || '请联网后再试')),
    ),
  );
}

function copyFeed() {
  const url = $meFeedUrl.value;
  if (!url) return;
  const done = () => VL.toast('📋 订阅地址已复制');
  const byHand = () => {
    $meFeedUrl.focus();
    $meFeedUrl.select();
    let ok = false;
    try {
      ok = document.execCommand('copy');
    } catch (e) {
      ok = false;
    }
    if (ok) done();
    else VL.toast('没能复制，地址已选中，请按 Ctrl+C');
  };
  if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(url).then(done, byHand);
  else byHand();
}

document.getElementById('meFeed').addEventListener('click', (e) => {
  const b = e.target.closest('[data-feed]');
  if (!b) return;
  if (b.dataset.feed === 'copy') copyFeed();
  else if (b.dataset.feed === 'renew') renewFeed(b);
});
