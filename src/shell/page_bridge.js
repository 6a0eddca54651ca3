// Tovik's page bridge, injected into every page of ours before the page's own scripts run.
//
// Gives the page one object, window.__TOVIK__ (frozen, not replaceable):
//   invoke(name, args) -> Promise: runs a native command; resolves with its JSON result, rejects with
//                          its rejection value (a text).
//   listen(event, handler) -> Promise<unlisten>: handler({event, id, payload}) runs for each event
//                          sent to this page's window; unlisten() -> Promise ends the subscription.
//   drawn(box):            tells the host where a see-through window's page draws: box {x, y, width,
//                          height, radius} in CSS pixels of the viewport, or null for nothing. Posted
//                          as JSON text to the host's handler "tovikShape" when it has one (WebKit, which
//                          shapes the window to it); elsewhere nothing happens.
//
// Transport seam: the bridge reaches the native side through one function,
//   post(messageText) -> Promise<replyText>
//     messageText: JSON {"name": command, "args": object}
//     replyText:   JSON {"ok": true, "value": result} or {"ok": false, "value": rejection}
// picked when this script runs, in this order:
//   WebKit:   window.webkit.messageHandlers.tovik.postMessage(messageText), a handler with reply;
//   loopback: window.__TOVIK_LOOPBACK__(messageText), defined by a test host before this script.
// Events come back through window.__TOVIK_EVENTS__.dispatch(handlerId, eventText), which the host
// calls with both values as arguments (eventText: JSON {"event", "id", "payload"}), never as script
// text. Nothing above this line depends on the host; only pickTransport() knows the hosts.
(function () {
  'use strict';
  if (window.__TOVIK__) return;

  function pickTransport() {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.tovik) {
      var port = handlers.tovik;
      return function (text) { return port.postMessage(text); };
    }
    if (typeof window.__TOVIK_LOOPBACK__ === 'function') {
      var loopback = window.__TOVIK_LOOPBACK__;
      return function (text) { return Promise.resolve(loopback(text)); };
    }
    return null;
  }

  var post = pickTransport();

  // The page's first contentful paint, posted once to the host's handler "tovikPaint" when the host
  // has one (WebKit), as the page's clock in milliseconds since the epoch.
  function reportFirstPaint() {
    var handlers = window.webkit && window.webkit.messageHandlers;
    var port = handlers && handlers.tovikPaint;
    if (!port || typeof PerformanceObserver !== 'function') return;
    var sent = false;
    try {
      new PerformanceObserver(function (list) {
        list.getEntries().forEach(function (entry) {
          if (sent || entry.name !== 'first-contentful-paint') return;
          sent = true;
          port.postMessage(String(performance.timeOrigin + entry.startTime));
        });
      }).observe({ type: 'paint', buffered: true });
    } catch (e) {
      // No paint timing in this engine: nothing is reported.
    }
  }
  reportFirstPaint();

  function drawn(box) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    var port = handlers && handlers.tovikShape;
    if (!port) return;
    var text = 'null';
    if (box) {
      text = JSON.stringify({
        x: Number(box.x), y: Number(box.y), width: Number(box.width), height: Number(box.height),
        radius: Number(box.radius) || 0,
      });
    }
    port.postMessage(text);
  }
  var callbacks = new Map();
  var nextCallback = 1;

  function invoke(name, args) {
    if (!post) return Promise.reject('No native bridge');
    var message;
    try {
      message = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('Arguments of ' + String(name) + ' are not JSON');
    }
    return post(message).then(function (replyText) {
      var reply = JSON.parse(replyText);
      if (reply.ok) return reply.value;
      throw reply.value;
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    var callback = nextCallback++;
    callbacks.set(callback, handler);
    return invoke('plugin:event|listen', { event: String(event), handler: callback }).then(
      function (eventId) {
        return function unlisten() {
          callbacks.delete(callback);
          return invoke('plugin:event|unlisten', { event: String(event), eventId: eventId });
        };
      },
      function (error) {
        callbacks.delete(callback);
        throw error;
      });
  }

  function dispatch(callback, eventText) {
    var handler = callbacks.get(callback);
    if (!handler) return;
    var event;
    try {
      event = JSON.parse(eventText);
    } catch (e) {
      return;
    }
    try {
      handler(event);
    } catch (e) {
      console.error(e);
    }
  }

  Object.defineProperty(window, '__TOVIK__', {
    value: Object.freeze({ invoke: invoke, listen: listen, drawn: drawn }),
    writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, '__TOVIK_EVENTS__', {
    value: Object.freeze({ dispatch: dispatch }),
    writable: false, configurable: false, enumerable: false,
  });
})();
