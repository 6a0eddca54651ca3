// Loopback transport of the test host, run right before the page bridge (src/shell/page_bridge.js).
//
// tovik-ui-host serves this script, with its token in place of the placeholder below and the page
// bridge appended, at /__tovik/bridge.js to same-origin pages only. It defines the bridge's loopback
// seam:
//   window.__TOVIK_LOOPBACK__(messageText) -> Promise<replyText>: one POST to /__tovik/invoke.
// and feeds events into window.__TOVIK_EVENTS__.dispatch(handlerId, eventText) from one server-sent-
// event stream per page (/__tovik/events). The stream is opened when the script runs; every call waits
// until the host has registered it, so that a listener never misses an event sent after its listen
// call was answered. The calling window's label comes from the page address (?window=main|chip|notice,
// default "main").
(() => {
  'use strict';
  if (window.__TOVIK_LOOPBACK__) return;

  const token = '__TOVIK_BRIDGE_TOKEN__';
  const label = new URLSearchParams(location.search).get('window') || 'main';

  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const streamId = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  const headers = { 'X-Tovik-Token': token, 'X-Tovik-Window': label, 'X-Tovik-Stream': streamId };

  // A stream message is {"handler": id, "event": {event, id, payload}}; the page bridge gets the event
  // object back as text, as an argument.
  function deliver(data) {
    let message;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    const events = window.__TOVIK_EVENTS__;
    if (events) events.dispatch(message.handler, JSON.stringify(message.event));
  }

  // Resolves once the host has registered the stream (its first message, "ready").
  const ready = new Promise((resolve, reject) => {
    fetch('/__tovik/events', { headers, cache: 'no-store' })
      .then(async (res) => {
        if (!res.ok) throw `${res.status} ${await res.text()}`;
        const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
        let buffer = '';
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buffer += value;
          let end;
          while ((end = buffer.indexOf('\n\n')) >= 0) {
            const block = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            let kind = 'message';
            let data = '';
            for (const line of block.split('\n')) {
              if (line.startsWith('event: ')) kind = line.slice(7);
              else if (line.startsWith('data: ')) data += line.slice(6);
            }
            if (kind === 'ready') resolve();
            else if (kind === 'message') deliver(data);
          }
        }
        throw 'Event stream closed';
      })
      .catch(reject);
  });
  ready.catch(() => {});

  async function post(messageText) {
    await ready;
    const res = await fetch('/__tovik/invoke', {
      method: 'POST', cache: 'no-store', headers: { ...headers, 'Content-Type': 'application/json' },
      body: messageText,
    });
    if (!res.ok) throw `${res.status} ${await res.text()}`;
    return res.text();
  }

  Object.defineProperty(window, '__TOVIK_LOOPBACK__', {
    value: post, writable: false, configurable: false, enumerable: false,
  });
})();
