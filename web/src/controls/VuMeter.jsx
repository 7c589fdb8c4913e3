import { useId, useMemo, useRef } from 'react';
import { VU_FLOOR, vuLampOpacity, vuNeedleAngle, vuStep } from './meterBallistics.js';
import { useAnimationFrame } from './pointerHooks.js';

// The meter face, in SVG units: the needle turns about a pivot below the card.
const PIVOT = { x: 80, y: 112 };
const NEEDLE_LENGTH = 85;
const SCALE_RADIUS = 78;
const PERCENT_RADIUS = 64;
const MAJOR = [[-20, '20'], [-10, '10'], [-7, '7'], [-5, '5'], [-3, '3'], [0, '0'], [3, '+3']];
const MINOR = [-9, -8, -6, -4, -2, -1, 1, 2];
const PERCENTS = [0, 20, 40, 60, 80, 100];
const CARD_STOPS = [['0%', '#fffbe6'], ['22%', '#ffeeb0'], ['45%', '#fbd277'], ['68%', '#e2a646'], ['86%', '#a8701f'],
  ['100%', '#6e430e']];
const SCALE_INK = '#2b1a07';
const RED = '#a3201a';

const at = (degrees, radius) => {
  const a = (degrees * Math.PI) / 180;
  return { x: PIVOT.x + radius * Math.sin(a), y: PIVOT.y - radius * Math.cos(a) };
};
const arc = (from, to, radius) => {
  const a = at(from, radius);
  const b = at(to, radius);
  return `M ${a.x} ${a.y} A ${radius} ${radius} 0 0 1 ${b.x} ${b.y}`;
};
const tick = (degrees, inner, outer, props) => {
  const a = at(degrees, inner);
  const b = at(degrees, outer);
  return <line key={`${degrees}-${inner}`} x1={a.x} y1={a.y} x2={b.x} y2={b.y} {...props} />;
};
// A percentage of the reference level, on the VU scale.
const percentAngle = (percent) => vuNeedleAngle(percent === 0 ? VU_FLOOR : 20 * Math.log10(percent / 100));

function Scale({ label }) {
  return (
    <g className="vu-scale" fill="none">
      <path d={arc(-48, 24, SCALE_RADIUS)} stroke={SCALE_INK} strokeWidth="1.2" />
      <path d={arc(24, 48, SCALE_RADIUS)} stroke={RED} strokeWidth="3.2" />
      {MAJOR.map(([vu]) => tick(vuNeedleAngle(vu), SCALE_RADIUS, SCALE_RADIUS + 8,
        { stroke: vu > 0 ? RED : SCALE_INK, strokeWidth: 1.4 }))}
      {MINOR.map((vu) => tick(vuNeedleAngle(vu), SCALE_RADIUS, SCALE_RADIUS + 4,
        { stroke: vu > 0 ? RED : SCALE_INK, strokeWidth: 1 }))}
      <path d={arc(-48, 24, PERCENT_RADIUS)} stroke={SCALE_INK} strokeWidth="0.7" opacity="0.7" />
      {PERCENTS.map((p) => tick(percentAngle(p), PERCENT_RADIUS - 3, PERCENT_RADIUS, { stroke: SCALE_INK,
        strokeWidth: 0.8 }))}
      <g fill={SCALE_INK} stroke="none" textAnchor="middle">
        {MAJOR.map(([vu, text]) => {
          const p = at(vuNeedleAngle(vu), SCALE_RADIUS + 15);
          return <text key={vu} x={p.x} y={p.y + 3} fontSize="8.5" fontWeight="700" fill={vu > 0 ? RED : SCALE_INK}>
            {text}</text>;
        })}
        {PERCENTS.map((p) => {
          const q = at(percentAngle(p), PERCENT_RADIUS - 8);
          return <text key={p} x={q.x} y={q.y + 2} fontSize="5" opacity="0.75">{p}</text>;
        })}
        <text x="80" y="78" fontSize="14" fontWeight="700" letterSpacing="1">VU</text>
        <text x="80" y="89" fontSize="6" letterSpacing="1.5" opacity="0.8">{label}</text>
        <text x="13" y="93" fontSize="11" fontWeight="700">−</text>
        <text x="147" y="93" fontSize="11" fontWeight="700" fill={RED}>+</text>
      </g>
    </g>
  );
}

// A VU meter: `read` gives the level in dBFS (or nothing) on every frame.
export function VuMeter({ label, read }) {
  const id = `kr-vu-${useId().replace(/[^a-zA-Z0-9]/g, '')}`;
  const needleRef = useRef(null);
  const lampRef = useRef(null);
  const shown = useRef({ vu: VU_FLOOR, angle: undefined, lamp: undefined });
  const scale = useMemo(() => <Scale label={label} />, [label]);

  useAnimationFrame(() => {
    const s = shown.current;
    s.vu = vuStep(s.vu, read());
    const angle = Math.round(vuNeedleAngle(s.vu) * 100) / 100;
    const lamp = Math.round(vuLampOpacity(s.vu) * 1000) / 1000;
    if (angle !== s.angle && needleRef.current) {
      s.angle = angle;
      needleRef.current.setAttribute('transform', `rotate(${angle} ${PIVOT.x} ${PIVOT.y})`);
    }
    if (lamp !== s.lamp && lampRef.current) {
      s.lamp = lamp;
      lampRef.current.setAttribute('opacity', String(lamp));
    }
  });

  return (
    <div className="vu" role="img" aria-label={`${label} VU meter`}>
      <svg viewBox="0 0 160 106" width="138" height="102" preserveAspectRatio="none">
        <defs>
          <radialGradient id={`${id}-card`} cx="50%" cy="78%" r="85%">
            {CARD_STOPS.map(([offset, colour]) => <stop key={offset} offset={offset} stopColor={colour} />)}
          </radialGradient>
          <linearGradient id={`${id}-shade`} x1="0" y1="0" x2="0" y2="1">
            <stop offset="0" stopColor="#000" stopOpacity="0.45" />
            <stop offset="0.28" stopColor="#000" stopOpacity="0" />
          </linearGradient>
          <filter id={`${id}-grain`} x="0" y="0" width="100%" height="100%">
            <feTurbulence type="fractalNoise" baseFrequency="0.9" numOctaves="2" seed="7" />
            <feColorMatrix values="0 0 0 0 0.3  0 0 0 0 0.2  0 0 0 0 0.05  0 0 0 0.16 0" />
          </filter>
        </defs>
        <rect width="160" height="106" fill="#3a2408" />
        <rect ref={lampRef} width="160" height="106" fill={`url(#${id}-card)`} opacity="0.5" />
        <rect width="160" height="106" filter={`url(#${id}-grain)`} />
        {scale}
        <g ref={needleRef} transform={`rotate(-48 ${PIVOT.x} ${PIVOT.y})`}>
          <line x1={PIVOT.x} y1={PIVOT.y} x2={PIVOT.x} y2={PIVOT.y - NEEDLE_LENGTH} stroke="#1a0f04" strokeWidth="1.3" />
        </g>
        <rect width="160" height="106" fill={`url(#${id}-shade)`} />
        <rect y="96" width="160" height="10" fill="#1b140c" />
        <circle cx={PIVOT.x} cy="104" r="9" fill="#2a2118" stroke="#0c0906" />
      </svg>
    </div>
  );
}
