// The page's one road to the native side. Inside the product the web view defines
// window.__JUCE__.backend; in an ordinary browser there is none, and every send and
// listen quietly does nothing, so the same page runs in both.
import { PAGE_TO_NATIVE_EVENT } from '../protocol/messages.js';

export function createBridge(host = globalThis) {
  const backend = () => {
    const candidate = host.__JUCE__?.backend;
    return candidate && typeof candidate === 'object' ? candidate : undefined;
  };

  return {
    backend,
    inProduct: () => backend() !== undefined,
    send(message) {
      backend()?.emitEvent(PAGE_TO_NATIVE_EVENT, message);
    },
    // Listeners live as long as the page: nothing ever removes them.
    listen(eventName, handler) {
      backend()?.addEventListener(eventName, handler);
    },
  };
}

export const bridge = createBridge();
