// The home-screen tip and the service worker. On a phone in the browser, the page invites the
// teacher to add it to the home screen, where it opens full-screen and works offline; once it
// has been installed the tip stays away for good. The service worker (a file of the site the page
// is served from) lets that copy open without a network.
(function () {
  'use strict';
  const OFF_KEY = 'velloraPwaTipOff';
  const SHOW_MS = 1400;
  // Fixed texts of this page, with their own emphasis and line break: markup by design, never data.
  const TIP_IOS =
    '用 <b>Safari</b> 打开本页 → 点底部中间的 <b>分享 ⬆️</b> → 往下滑选 <b>「添加到主屏幕」</b> → 点「添加」。<br>之后从桌面图标进去就是全屏 App，<b>没网也能用</b>。';
  const TIP_OTHER =
    '点浏览器右上角 <b>⋮ 菜单</b> → <b>「添加到主屏幕 / 安装应用」</b>。<br>之后从桌面图标进去就是全屏 App，<b>没网也能用</b>。';

  const matches = (q) => !!(window.matchMedia && window.matchMedia(q).matches);
  const ua = navigator.userAgent || '';
  const standalone = navigator.standalone === true || matches('(display-mode: standalone)');
  const phoneLike = matches('(max-width:820px)') || /iPhone|iPad|iPod|Android|Mobile/i.test(ua);
  const ios = /iPad|iPhone|iPod/.test(ua) || (navigator.platform === 'MacIntel' && navigator.maxTouchPoints > 1);

  const $tip = document.getElementById('pwaTip');
  const $text = document.getElementById('pwaTipS');
  const $install = document.getElementById('pwaInstall');
  let offer = null; // the browser's deferred install offer

  function tipOff() {
    try {
      return localStorage.getItem(OFF_KEY) === '1';
    } catch (e) {
      return false;
    }
  }

  function hide() {
    if ($tip) $tip.hidden = true;
  }

  function maybeShow() {
    if (!$tip || !$text || standalone || !phoneLike || tipOff()) return;
    $text.innerHTML = ios ? TIP_IOS : TIP_OTHER;
    $tip.hidden = false;
  }

  if ('serviceWorker' in navigator && /^http/.test(location.protocol)) {
    window.addEventListener('load', () => {
      try {
        navigator.serviceWorker.register('sw.js').catch(() => undefined);
      } catch (e) {
        // a browser that refuses outright: the page works without it
      }
    });
  }

  window.addEventListener('beforeinstallprompt', (e) => {
    e.preventDefault();
    offer = e;
    if ($install) $install.hidden = false;
    maybeShow();
  });

  window.addEventListener('appinstalled', () => {
    hide();
    try {
      localStorage.setItem(OFF_KEY, '1');
    } catch (e) {
      console.warn('the home-screen tip mark could not be stored', e);
    }
  });

  if ($tip) {
    document.getElementById('pwaLater').addEventListener('click', hide);
    document.getElementById('pwaClose').addEventListener('click', hide);
    $install.addEventListener('click', () => {
      hide();
      const held = offer;
      if (!held || typeof held.prompt !== 'function') return;
      Promise.resolve()
        .then(() => held.prompt())
        .then(() => held.userChoice)
        .catch(() => undefined)
        .then(() => {
          if (offer === held) offer = null;
        });
    });
  }

  setTimeout(maybeShow, SHOW_MS);
})();
