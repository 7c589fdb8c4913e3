// Links never open inside the plug-in window: window.open hands secure web addresses
// to the native side, which opens them in the desktop's browser after its own checks.
import { MessageType } from '../protocol/messages.js';

const SECURE_WEB_PREFIX = 'https://';

export function isSecureWebAddress(url) {
  return url.startsWith(SECURE_WEB_PREFIX);
}

export function makeWindowOpen(bridge) {
  return function openExternally(url) {
    const text = url === undefined || url === null ? '' : String(url);
    if (isSecureWebAddress(text))
      bridge.send({ type: MessageType.openExternal, url: text });
    return null;
  };
}
