import { supplyRoundRect } from './roundRect.js';

// Safe draw: canvas drawing without shadow blur (and HALVERN's canvases at density
// 1), for web views whose drawing once crashed them at start-up.
//
// A page start leaves a mark that it removes once it has proved healthy (10 s, or
// the page being hidden first). A mark found at the next start means that start
// ended early. One start ending early is no proof of a crash: hosts close the
// editor at any moment, and a web view that is torn down fires no page-hide. So a
// first early end only makes the next start draw safely (and notes a strike); a
// second early end of a normal start in a row is a crash, and safe draw stays on
// for a week. Any normal start that proves healthy clears the strike.
export const BOOT_KEY = 'orvane.halvern.boot';
export const SAFE_UNTIL_KEY = 'orvane.halvern.safeUntil';
export const STRIKE_KEY = 'orvane.halvern.strike';

// A mark younger than this belongs to the start before this one.
export const FRESH_MARK_MS = 5 * 60 * 1000;
export const SAFE_FOR_MS = 604_800_000;
export const HEALTHY_AFTER_MS = 10_000;

export const CRASH_MESSAGE = 'HALVERN: the last load ended in a crash; using safe draw.';
export const EARLY_END_MESSAGE = 'HALVERN: the last load ended early; drawing safely this time.';

// The address query "safe": undefined (no choice), true or false.
export function queryChoice(search) {
  const value = new URLSearchParams(search ?? '').get('safe');
  if (value === null)
    return undefined;
  return !(value === '0' || value === 'false');
}

const storedTime = (text) => {
  if (typeof text !== 'string' || text.trim() === '')
    return undefined;
  const t = Number(text);
  return Number.isFinite(t) ? t : undefined;
};

// The decision of one page start, from the address query, the three stored keys
// (null when the page has no local storage) and the time now (ms). It returns
// whether safe draw is on, whether to arm this start's mark, the storage changes
// to make and the message to log, if any.
export function decideSafeDraw({ query, stored, now, canRoundRect = true }) {
  const choice = queryChoice(query);
  const set = {};
  const remove = [];
  let log;
  let storedOn = false;

  if (stored && choice === false) {
    remove.push(BOOT_KEY, SAFE_UNTIL_KEY, STRIKE_KEY);
  } else if (stored) {
    const boot = storedTime(stored[BOOT_KEY]);
    const strike = storedTime(stored[STRIKE_KEY]);
    let safeUntil = storedTime(stored[SAFE_UNTIL_KEY]);
    const within = (t, span) => t !== undefined && now - t >= 0 && now - t < span;

    if (within(boot, FRESH_MARK_MS)) {
      if (within(strike, SAFE_FOR_MS)) {
        safeUntil = now + SAFE_FOR_MS;
        set[SAFE_UNTIL_KEY] = String(safeUntil);
        remove.push(STRIKE_KEY);
        log = CRASH_MESSAGE;
      } else {
        set[STRIKE_KEY] = String(now);
        storedOn = true;
        log = EARLY_END_MESSAGE;
      }
    }
    if (stored[BOOT_KEY] !== null && stored[BOOT_KEY] !== undefined)
      remove.push(BOOT_KEY);
    // A time further ahead than one safe period was not written by this page.
    if (safeUntil !== undefined && safeUntil - now > SAFE_FOR_MS) {
      remove.push(SAFE_UNTIL_KEY);
      safeUntil = undefined;
    }
    storedOn ||= safeUntil !== undefined && safeUntil > now;
  }

  const safe = choice ?? (!canRoundRect || storedOn);
  return { safe, arm: !safe && Boolean(stored), set, remove, log };
}

function readStored(store) {
  if (!store.available())
    return null;
  return Object.fromEntries([BOOT_KEY, SAFE_UNTIL_KEY, STRIKE_KEY].map((key) => [key, store.read(key)]));
}

// Writes this start's mark and removes it, and the strike with it, once the page
// has proved healthy: hidden (a normal close), or alive for 10 s.
function armMark(store, win, now) {
  if (!store.write(BOOT_KEY, String(now)))
    return;
  let done = false;
  const healthy = () => {
    if (done)
      return;
    done = true;
    store.remove(BOOT_KEY);
    store.remove(STRIKE_KEY);
    win.removeEventListener('pagehide', healthy);
    win.document.removeEventListener('visibilitychange', onVisibility);
  };
  const onVisibility = () => {
    if (win.document.visibilityState === 'hidden')
      healthy();
  };
  win.addEventListener('pagehide', healthy);
  win.document.addEventListener('visibilitychange', onVisibility);
  win.setTimeout(healthy, HEALTHY_AFTER_MS);
}

// The canvas never draws shadow blur: every value set reads back and draws as 0.
function disableShadowBlur(proto) {
  const own = Object.getOwnPropertyDescriptor(proto, 'shadowBlur');
  if (!own?.set)
    return;
  Object.defineProperty(proto, 'shadowBlur', {
    configurable: true,
    enumerable: own.enumerable,
    get() {
      return own.get.call(this);
    },
    set() {
      own.set.call(this, 0);
    },
  });
}

export const safeDraw = { on: false };

// Once, when the script loads.
export function installSafeDraw({ win = window, store, now = Date.now() } = {}) {
  const proto = win.CanvasRenderingContext2D?.prototype;
  const canRoundRect = typeof proto?.roundRect === 'function';
  const decision = decideSafeDraw({ query: win.location?.search, stored: readStored(store), now, canRoundRect });
  for (const [key, text] of Object.entries(decision.set))
    store.write(key, text);
  decision.remove.forEach((key) => store.remove(key));
  if (decision.log)
    console.warn(decision.log);
  safeDraw.on = decision.safe;
  supplyRoundRect(proto);
  if (decision.safe && proto)
    disableShadowBlur(proto);
  if (decision.arm)
    armMark(store, win, now);
  return decision;
}

// The pixel density of a canvas: the device's, at most 2; HALVERN's canvases draw
// at 1 in safe draw.
export function canvasDensity(devicePixelRatio, { halvern = false } = {}) {
  if (halvern && safeDraw.on)
    return 1;
  return Math.min(2, devicePixelRatio || 1);
}
