// The page's only native API, injected at document start into our own page.
// A call travels as one JSON text (this also unwraps reactive proxies): the
// engine hands a string across as it is, where an object would be copied
// member by member on both sides. A failed command rejects with its error
// text itself.
(() => {
  const port = window.webkit.messageHandlers.krBridge;
  const listeners = new Map();
  // What the page hands over before the native side releases it.
  let keeper = null;

  // The call leaves at once and its answer is read in one step: every step
  // more is one more promise job on each call, and a few thousand calls
  // later the engine spends its compiler on promise plumbing.
  const invoke = (command, args = {}) => {
    let sent;
    try {
      sent = port.postMessage(JSON.stringify({ command: String(command), args: args ?? {} }));
    } catch (error) {
      return Promise.reject(error);
    }
    return sent.then((text) => {
      const answer = JSON.parse(text);
      if (answer && answer.ok === true) return answer.value ?? null;
      throw answer && 'error' in answer ? answer.error : 'no answer from the native side';
    });
  };

  const unlisten = (event, handler) => {
    listeners.get(event)?.delete(handler);
  };

  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    // Events the native side held back for a listener come now.
    port
      .postMessage(JSON.stringify({ command: 'page_listening', args: { event: String(event) } }))
      .catch(() => {});
    return Promise.resolve(() => unlisten(event, handler));
  };

  const emit = (event, payload) => {
    for (const handler of [...(listeners.get(event) ?? [])]) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error('Failed to handle event', event, error);
      }
    }
  };

  // provider() answers the page's record, or null while the page is in the
  // middle of something and must not be released yet.
  const keep = (provider) => {
    keeper = typeof provider === 'function' ? provider : null;
  };

  const collect = () => {
    try {
      if (keeper === null) return '{}';
      const record = keeper();
      return JSON.stringify(record === null || record === undefined ? { busy: true } : { keep: record });
    } catch (error) {
      console.error('Failed to collect the page state', error);
      return '{}';
    }
  };

  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, 'bridge', { ...fixed, value: Object.freeze({ invoke, listen, unlisten, keep }) });
  Object.defineProperty(window, '__krBridgeEmit', { ...fixed, value: emit });
  Object.defineProperty(window, '__krBridgeCollect', { ...fixed, value: collect });
})();
