// The page's bridge to the program, injected into the top frame before any page script runs.
//   window.__QUILLMAR__.invoke(cmd, args) -> Promise of the reply value, rejected with the error text
//   window.__QUILLMAR__.listen(event, handler) -> handler({event, payload}) for each event; returns
//   a function that removes the handler
// Calls go out as JSON text through the "quillmar" message handler; replies and events come back
// in order, in batches of JSON texts handed to __QUILLMAR_RECEIVE__ as a function argument: an
// object keyed by each text's place, "0", "1", ...
(() => {
  'use strict';
  if (window.__QUILLMAR__) return;
  const channel = window.webkit.messageHandlers.quillmar;
  const post = channel.postMessage.bind(channel);
  const { parse, stringify } = JSON;
  // A lone surrogate would make the whole call unreadable on the native side: texts go out
  // well-formed (U+FFFD in its place).
  const wellFormed = (key, value) =>
    typeof value === 'string' && typeof value.toWellFormed === 'function' ? value.toWellFormed() : value;

  // The program refuses a call whose UTF-8 text is larger than this: it is refused here, with the
  // program's text, without sending it.
  const MAX_CALL_BYTES = 1 << 20;
  const TOO_LARGE = 'Invalid invoke: message larger than 1 MiB';
  const encoder = new TextEncoder();
  // A well-formed text takes 1 to 3 UTF-8 bytes per UTF-16 unit: only texts in between are encoded.
  const tooLarge = (text) =>
    text.length > MAX_CALL_BYTES || (text.length * 3 > MAX_CALL_BYTES && encoder.encode(text).length > MAX_CALL_BYTES);

  // Ids stay unique across reloads of the page, so a late reply to an earlier load is never taken
  // for a call of this one.
  const session = Math.random().toString(36).slice(2, 10) + Date.now().toString(36);
  let counter = 0;
  const pending = new Map();
  const listeners = new Map();

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = `${session}-${++counter}`;
      let text;
      try {
        text = stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args }, wellFormed);
      } catch (e) {
        reject(String(e));
        return;
      }
      if (tooLarge(text)) {
        reject(TOO_LARGE);
        return;
      }
      pending.set(id, { resolve, reject });
      post(text);
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
    const name = String(event);
    let entries = listeners.get(name);
    if (!entries) {
      entries = new Set();
      listeners.set(name, entries);
    }
    const entry = { handler };
    entries.add(entry);
    return () => entries.delete(entry);
  }

  function deliver(message) {
    if (message.kind === 'reply') {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value);
      else call.reject(message.error);
      return;
    }
    if (message.kind === 'event') {
      const entries = listeners.get(message.event);
      if (!entries) return;
      for (const entry of [...entries]) {
        try {
          entry.handler({ event: message.event, payload: message.payload });
        } catch (e) {
          console.error(e);
        }
      }
    }
  }

  function receive(batch) {
    const count = Object.keys(batch).length;
    for (let place = 0; place < count; place++) {
      const text = batch[place];
      let message;
      try {
        message = parse(text);
      } catch (e) {
        console.error('bridge: unreadable message', e);
        continue;
      }
      deliver(message);
    }
  }

  Object.defineProperty(window, '__QUILLMAR__', { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, '__QUILLMAR_RECEIVE__', { value: receive });
})();
