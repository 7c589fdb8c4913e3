import { useEffect, useRef } from 'react';

// The latest props in a ref, for handlers bound once.
export function useLatest(value) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

// A wheel handler that may stop the page from scrolling: React's own wheel handlers
// are passive and cannot.
export function useWheel(ref, handler) {
  const latest = useLatest(handler);
  useEffect(() => {
    const element = ref.current;
    if (!element)
      return undefined;
    const onWheel = (event) => latest.current(event);
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, [ref, latest]);
}

// Runs `step(now, seconds since the last frame)` on every animation frame while the
// element is mounted.
export function useAnimationFrame(step) {
  const latest = useLatest(step);
  useEffect(() => {
    let id;
    let last;
    const frame = (now) => {
      latest.current(now, last === undefined ? 0 : (now - last) / 1000);
      last = now;
      id = requestAnimationFrame(frame);
    };
    id = requestAnimationFrame(frame);
    return () => cancelAnimationFrame(id);
  }, [latest]);
}

// Runs `tick(now)` every `ms` while the element is mounted.
export function useInterval(tick, ms) {
  const latest = useLatest(tick);
  useEffect(() => {
    const id = setInterval(() => latest.current(performance.now()), ms);
    return () => clearInterval(id);
  }, [latest, ms]);
}
