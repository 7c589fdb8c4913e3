import { useRef } from 'react';
import { padKeyValue, padPointValue } from './controlValues.js';

// A pad that sets x and y (0..1, y growing downward) from the pointer while it is
// pressed, or step by step from the arrow keys.
export function XYPad({ x, y, onChange, className = '', style, label, children }) {
  const pressed = useRef(false);
  const follow = (event) => {
    const { x: nx, y: ny } = padPointValue(event.clientX, event.clientY, event.currentTarget.getBoundingClientRect());
    onChange(nx, ny);
  };
  return (
    <div className={`xy ${className}`.trim()} style={style} role="application" tabIndex={0} aria-label={label}
      onPointerDown={(event) => {
        event.currentTarget.setPointerCapture(event.pointerId);
        pressed.current = true;
        follow(event);
      }}
      onPointerMove={(event) => {
        if (pressed.current)
          follow(event);
      }}
      onPointerUp={() => { pressed.current = false; }}
      onPointerCancel={() => { pressed.current = false; }}
      onKeyDown={(event) => {
        const next = padKeyValue({ x, y }, event.key);
        if (next) {
          event.preventDefault();
          onChange(next.x, next.y);
        }
      }}>
      {children}
    </div>
  );
}
