// The side windows' shape: where the chip's and the notice's pages draw their one element, told to the
// host, whose see-through window follows it. Loaded before the page's own script.
(function () {
  'use strict';
  const { drawn } = window.__TOVIK__;

  // Follows `element`'s drawn box for the host: `shown()` says whether it is meant to be on screen,
  // `radiusScale(rect)` by how much its corner radius is drawn scaled now. Reports nothing from the moment
  // it leaves (a window without compositing would fade it out through black), and only what changed.
  // Returns the page's followSoon: report now, then on every frame while the element moves, and once more
  // when it has settled.
  function followShape(element, shown, radiusScale) {
    let following = null;  // the frame that reports the box next
    let reported = '';

    const moving = () => element.getAnimations().some((a) => a.playState === 'running');

    function report() {
      let box = null;
      if (shown()) {
        const r = element.getBoundingClientRect();
        const radius = (parseFloat(getComputedStyle(element).borderTopLeftRadius) || 0) * radiusScale(r);
        if (r.width > 0 && r.height > 0) box = { x: r.left, y: r.top, width: r.width, height: r.height, radius };
      }
      const text = JSON.stringify(box);
      if (text === reported) return;
      reported = text;
      drawn(box);
    }

    function follow() {
      following = null;
      report();
      if (moving()) following = requestAnimationFrame(follow);
    }

    return function followSoon() {
      report();
      if (following === null) following = requestAnimationFrame(follow);
    };
  }

  Object.defineProperty(window, '__TOVIK_SHAPE__', { value: Object.freeze({ followShape }) });
})();
