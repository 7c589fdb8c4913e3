// A stand-in for the web view's native bridge, installed before the page's scripts
// run. It records every send and listen in order, can deliver native events, and can
// refuse to register one event's listener (a bridge failure the page must survive
// by showing its error panel).
export function fakeBackendScript({ refuseListenerOnce } = {}) {
  return `(() => {
    const refuse = ${JSON.stringify(refuseListenerOnce ?? null)};
    const log = [];
    const listeners = {};
    window.__bridgeLog = log;
    window.__deliver = (name, payload) => (listeners[name] || []).forEach((fn) => fn(payload));
    window.__JUCE__ = {
      backend: {
        emitEvent(name, payload) {
          log.push({ op: 'send', name, payload: JSON.parse(JSON.stringify(payload)) });
        },
        addEventListener(name, handler) {
          log.push({ op: 'listen', name });
          if (name === refuse && !sessionStorage.getItem('refused')) {
            sessionStorage.setItem('refused', '1');
            throw new Error('bridge refused ' + name);
          }
          (listeners[name] = listeners[name] || []).push(handler);
          return [name, listeners[name].length];
        },
        removeEventListener() {},
      },
    };
  })();`;
}

export const bridgeLog = (page) => page.evaluate(() => window.__bridgeLog);
export const sentMessages = async (page) =>
  (await bridgeLog(page)).filter((entry) => entry.op === 'send').map((entry) => entry.payload);
export const deliver = (page, name, payload) =>
  page.evaluate(([n, p]) => window.__deliver(n, p), [name, payload]);
