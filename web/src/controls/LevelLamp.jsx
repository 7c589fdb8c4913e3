import { useRef } from 'react';
import { LAMP_REST, lampStep } from './meterBallistics.js';
import { useAnimationFrame } from './pointerHooks.js';

const rounded = (x) => Math.round(x * 1000) / 1000;

// An LED bar with a peak-hold mark; `read` gives a peak in dBFS or nothing.
export function LevelLamp({ label, read }) {
  const lampRef = useRef(null);
  const barRef = useRef(null);
  const holdRef = useRef(null);
  const state = useRef({ ballistics: LAMP_REST, shown: '' });

  useAnimationFrame((now) => {
    const s = state.current;
    s.ballistics = lampStep(s.ballistics, read(), now);
    const { level, hold, hot } = s.ballistics;
    const shown = `${rounded(level)}/${rounded(hold)}/${hot}`;
    if (shown === s.shown || !lampRef.current)
      return;
    s.shown = shown;
    barRef.current.style.clipPath = `inset(${rounded((1 - level) * 100)}% 0 0 0)`;
    holdRef.current.style.bottom = `${rounded(hold * 100)}%`;
    lampRef.current.classList.toggle('hot', hot);
  });

  return (
    <span ref={lampRef} className="led" role="img" aria-label={label} title={label}>
      <i ref={barRef} style={{ clipPath: 'inset(100% 0 0 0)' }} />
      <b ref={holdRef} style={{ bottom: '0%' }} />
    </span>
  );
}
