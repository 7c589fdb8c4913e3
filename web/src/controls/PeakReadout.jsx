import { useRef } from 'react';
import { limiterLit, PEAK_READ_MS, PEAK_REST, peakIsOver, peakStep, peakText } from './meterBallistics.js';
import { useInterval } from './pointerHooks.js';

const LIMIT_TITLE = "The safety limiter after the rack is holding the output down. Lower OUT, or the preset's level.";

// The held peak in dB, read every 80 ms; with `limiting`, the limiter's lamp too.
export function PeakReadout({ read, limiting }) {
  const valueRef = useRef(null);
  const limitRef = useRef(null);
  const state = useRef({ peak: PEAK_REST, text: undefined, lit: undefined });

  useInterval((now) => {
    const s = state.current;
    s.peak = peakStep(s.peak, read(), now);
    const text = peakText(s.peak.held);
    if (text !== s.text && valueRef.current) {
      s.text = text;
      valueRef.current.textContent = text;
      valueRef.current.classList.toggle('over', peakIsOver(s.peak.held));
    }
    const lit = limiting ? limiterLit(limiting()) : false;
    if (lit !== s.lit && limitRef.current) {
      s.lit = lit;
      limitRef.current.classList.toggle('on', lit);
    }
  }, PEAK_READ_MS);

  return (
    <div className="pkread">
      <span className="pk-l">PEAK</span>
      <span className="pk-v" ref={valueRef}>–</span>
      <span className="pk-u">dB</span>
      {limiting && <span className="limit" ref={limitRef} title={LIMIT_TITLE}>LIMIT</span>}
    </div>
  );
}
