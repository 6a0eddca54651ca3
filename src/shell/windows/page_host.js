// The page bridge's transport on Windows, injected into every page of ours before the page bridge
// (shell/page_bridge.js): the bridge's loopback seam, carried by WebView2's message channel.
//   page -> host: JSON {"call": id, "message": messageText} for a bridge call,
//                 JSON {"paint": "<ms since the epoch>"} once, at the main page's first contentful paint;
//   host -> page: JSON {"reply": id, "text": replyText} answers a call,
//                 JSON {"handler": id, "event": eventText} delivers an event to the bridge's dispatch.
// Every value crosses as message data, never as script text.
(function () {
  'use strict';
  var channel = window.chrome && window.chrome.webview;
  if (!channel || window.__TOVIK_LOOPBACK__) return;
  var pending = new Map();
  var next = 1;
  channel.addEventListener('message', function (e) {
    var data;
    try { data = JSON.parse(e.data); } catch (err) { return; }
    if (!data || typeof data !== 'object') return;
    if (typeof data.reply === 'number' && pending.has(data.reply)) {
      var resolve = pending.get(data.reply);
      pending.delete(data.reply);
      resolve(String(data.text));
    } else if (typeof data.handler === 'number' && window.__TOVIK_EVENTS__) {
      window.__TOVIK_EVENTS__.dispatch(data.handler, String(data.event));
    }
  });
  Object.defineProperty(window, '__TOVIK_LOOPBACK__', {
    value: function (text) {
      return new Promise(function (resolve) {
        var id = next++;
        pending.set(id, resolve);
        channel.postMessage(JSON.stringify({ call: id, message: String(text) }));
      });
    },
  });
  if (typeof PerformanceObserver === 'function') {
    var sent = false;
    try {
      new PerformanceObserver(function (list) {
        list.getEntries().forEach(function (entry) {
          if (sent || entry.name !== 'first-contentful-paint') return;
          sent = true;
          channel.postMessage(JSON.stringify({ paint: String(performance.timeOrigin + entry.startTime) }));
        });
      }).observe({ type: 'paint', buffered: true });
    } catch (err) {
      // No paint timing: nothing is reported.
    }
  }
})();
