import { useRef, useState } from 'react';
import { useWheel } from '../controls/pointerHooks.js';
import { readTempo, stepTempo, tapTempo, TEMPO_RANGE_TEXT, tempoText, typedTempo, WHEEL_STEP_PX } from './tempo.js';

const SYNC_TITLE = {
  product: "FREE: the rack keeps its own tempo. SYNC: it follows the DAW's tempo.",
  browser: "FREE: the rack keeps its own tempo and the loop is stretched to it. SYNC: it follows the loop's tempo here, "
    + "and the DAW's tempo inside a DAW.",
};
const TAP_TITLE = 'Tap tempo: tap in time, two taps or more. The rack switches to FREE and keeps the tempo you tapped.';

// TAP, the tempo field and FREE / SYNC. Every tempo set here switches to FREE.
export function TempoBlock({ bpm, free, inProduct, onTempo, onFree }) {
  const [typing, setTyping] = useState(null);
  const taps = useRef([]);
  const wheel = useRef(0);
  const fieldRef = useRef(null);

  // A tempo from the field or the wheel counts only when it differs.
  const setTempo = (next) => {
    if (next !== undefined && next !== bpm)
      onTempo(next);
  };
  const commit = () => {
    if (typing !== null)
      setTempo(readTempo(typing));
    setTyping(null);
  };

  useWheel(fieldRef, (event) => {
    event.preventDefault();
    wheel.current += event.deltaMode === 0 ? event.deltaY : Math.sign(event.deltaY) * WHEEL_STEP_PX;
    if (Math.abs(wheel.current) < WHEEL_STEP_PX)
      return;
    const up = wheel.current < 0;
    wheel.current = 0;
    setTempo(stepTempo(bpm, up, event.shiftKey));
  });

  const title = `${free ? 'Fixed tempo' : "Following the loop's tempo"}. Type a tempo or scroll to change it (`
    + `${TEMPO_RANGE_TEXT} BPM; hold Shift for 0.1 steps).`;

  return (
    <div className="tempo">
      <button type="button" className="tap" title={TAP_TITLE} onClick={() => {
        const tapped = tapTempo(taps.current, performance.now());
        taps.current = tapped.taps;
        if (tapped.bpm !== undefined)
          onTempo(tapped.bpm);
      }}>TAP</button>
      <input ref={fieldRef} className="bpm" aria-label="Tempo in BPM" title={title} inputMode="decimal"
        value={typing ?? tempoText(bpm)}
        onFocus={(event) => event.target.select()}
        onChange={(event) => setTyping(typedTempo(event.target.value))}
        onBlur={commit}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            commit();
          } else if (event.key === 'Escape') {
            setTyping(null);
          } else if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
            event.preventDefault();
            setTyping(null);
            setTempo(stepTempo(bpm, event.key === 'ArrowUp', event.shiftKey));
          }
        }} />
      <span className="bpm-unit">BPM</span>
      <div className="sync" role="group" aria-label="Tempo sync" title={SYNC_TITLE[inProduct ? 'product' : 'browser']}>
        <button type="button" className={free ? 'on' : ''} aria-pressed={free} onClick={() => onFree(true)}>
          <i />FREE
        </button>
        <button type="button" className={free ? '' : 'on'} aria-pressed={!free} onClick={() => onFree(false)}>
          <i />SYNC
        </button>
      </div>
    </div>
  );
}
