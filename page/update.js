// The update notice: when the background check has downloaded a newer page by the time the
// planner has been on screen a while, a toast offers to open it now; otherwise the new page
// simply takes over at the next opening.
(function () {
  'use strict';
  const NOTICE_MS = 3500;

  function notice() {
    const ver = window.__vlUpdateReady;
    const vl = window.__vl;
    if (!ver || typeof window.__vlApplyUpdate !== 'function' || !vl || typeof vl.toast !== 'function') return;
    vl.toast('🔄 发现新版本 ' + ver + '（下次打开自动生效）', [{ label: '立即更新', fn: () => window.__vlApplyUpdate() }]);
  }

  const later = () => setTimeout(notice, NOTICE_MS);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', later);
  else later();
})();
