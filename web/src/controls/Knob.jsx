import { useRef } from 'react';
import { knobDragValue, knobKeyValue, knobWheelValue } from './controlValues.js';
import { useLatest, useWheel } from './pointerHooks.js';

export const KNOB_SIZE = 46;
const clamp01 = (x) => Math.min(1, Math.max(0, Number.isFinite(x) ? x : 0));

// A round knob drawn by the stylesheet from --v (the value), --s (the size) and
// --kc (the colour). Drag up or down, arrow keys, or the wheel.
export function Knob({ label, value, onChange, size = KNOB_SIZE, sub, colour, className = '', title }) {
  const dialRef = useRef(null);
  const drag = useRef(null);
  const v = clamp01(value);
  const latest = useLatest({ v, onChange });

  useWheel(dialRef, (event) => {
    event.preventDefault();
    latest.current.onChange(knobWheelValue(latest.current.v, event.deltaY));
  });

  const style = { '--v': v, '--s': `${size}px` };
  if (colour)
    style['--kc'] = colour;

  return (
    <div className={`k ${className}`.trim()} style={style} title={title}>
      <div ref={dialRef} className="d" role="slider" tabIndex={0} aria-label={label} aria-valuemin={0}
        aria-valuemax={100} aria-valuenow={Math.round(v * 100)} aria-valuetext={sub}
        onPointerDown={(event) => {
          event.currentTarget.setPointerCapture(event.pointerId);
          drag.current = { y: event.clientY, v };
        }}
        onPointerMove={(event) => {
          if (drag.current)
            onChange(knobDragValue(drag.current.v, drag.current.y, event.clientY));
        }}
        onPointerUp={() => { drag.current = null; }}
        onPointerCancel={() => { drag.current = null; }}
        onKeyDown={(event) => {
          const next = knobKeyValue(v, event.key);
          if (next !== undefined) {
            event.preventDefault();
            onChange(next);
          }
        }}>
        <div className="c" />
      </div>
      <span>{label}</span>
      {sub !== undefined && <em>{sub}</em>}
    </div>
  );
}
