// The page's only native API, injected at document start into our own page.
// Arguments travel as JSON (this also unwraps reactive proxies); a failed
// command rejects with its error text itself.
(() => {
  const port = window.webkit.messageHandlers.krBridge;
  const listeners = new Map();

  const invoke = (command, args = {}) =>
    new Promise((resolve) => resolve(JSON.parse(JSON.stringify(args ?? {}))))
      .then((plain) => port.postMessage({ command: String(command), args: plain }))
      .then((text) => JSON.parse(text))
      .then((answer) => {
        if (answer && answer.ok === true) return answer.value ?? null;
        throw answer && 'error' in answer ? answer.error : 'no answer from the native side';
      });

  const unlisten = (event, handler) => {
    listeners.get(event)?.delete(handler);
  };

  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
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

  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, 'bridge', { ...fixed, value: Object.freeze({ invoke, listen, unlisten }) });
  Object.defineProperty(window, '__krBridgeEmit', { ...fixed, value: emit });
})();
