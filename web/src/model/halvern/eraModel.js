// The HALVERN era model: from a year and a room amount to the setting of all 25
// module parameters, the era's wear, and the fade toward the neutral setting.
import { frequencyText } from '../zephrinModel.js';
import { ANCHOR_VALUES, ANCHOR_WEAR, ANCHOR_YEARS, ERAS, FIRST_YEAR, NEUTRAL_VALUES, YEAR_SPAN } from './eraAnchors.js';
import { ERA_PARAMETERS } from './eraParameters.js';

const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));
const LAST_ANCHOR = ANCHOR_YEARS.length - 1;
// The anchors lie ten years apart.
const ANCHOR_STEP = 10;
// At this depth and above the era's values stay as they are.
const FULL_DEPTH = 0.999;
// Below this depth a gated room opens up.
const GATE_DEPTH = 0.35;

// The page's year value (0..1) as a year.
export const year = (v) => Math.round(FIRST_YEAR + v * YEAR_SPAN);

// The anchor at or before a year and how far it is toward the next one (0..1).
export function yearPosition(y) {
  if (y <= ANCHOR_YEARS[0])
    return { anchor: 0, t: 0 };
  if (y >= ANCHOR_YEARS[LAST_ANCHOR])
    return { anchor: LAST_ANCHOR, t: 0 };
  let anchor = 0;
  while (anchor < LAST_ANCHOR && ANCHOR_YEARS[anchor + 1] <= y)
    ++anchor;
  return { anchor, t: (y - ANCHOR_YEARS[anchor]) / ANCHOR_STEP };
}

// One parameter between two anchor values.
export function blendValue(param, x, y, t) {
  if (param.scale === 'choice')
    return t < 0.5 ? x : y;
  if (param.offAtZero) {
    if (x === 0 && y === 0)
      return 0;
    if (y === 0)
      return t < 0.5 ? x : 0;
    if (x === 0)
      return t < 0.5 ? 0 : y;
  }
  // Geometric, in a form that lands exactly on both ends.
  if (param.scale === 'log' && x > 0 && y > 0)
    return x * (y / x) ** t;
  return x + (y - x) * t;
}

function blendAt(param, values, { anchor, t }) {
  const x = values[anchor];
  return t === 0 ? x : blendValue(param, x, values[anchor + 1], t);
}

// Every parameter's value for a year and a room amount (0..1): the room amount
// grows or shrinks the room and leans the squash and the sustain.
export function eraValues(y, room) {
  const position = yearPosition(y);
  const r = clamp(Number.isFinite(room) ? room : 0, 0, 1);
  const values = {};
  for (const param of ERA_PARAMETERS)
    values[param.id] = blendAt(param, ANCHOR_VALUES[param.id], position);
  const adjust = (id, f) => {
    const param = ERA_PARAMETERS.find((p) => p.id === id);
    values[id] = clamp(f(values[id]), param.min, param.max);
  };
  adjust('room.size', (v) => v * (0.4 + 1.2 * r));
  adjust('room.decay', (v) => v * (0.5 + 1.5 * r));
  adjust('squash.threshold', (v) => v + 6 * (r - 0.5));
  adjust('hit.sustain', (v) => v + 30 * (r - 0.5));
  return values;
}

// The wear (percent) a year brings with it.
export const eraWear = (y) => blendAt({ scale: 'linear' }, ANCHOR_WEAR, yearPosition(y));

export const eraIndex = (y) => clamp(Math.floor((y - FIRST_YEAR) / 10), 0, ERAS.length - 1);

// The values moved toward the neutral setting: depth 1 keeps them, depth 0 gives
// the neutral setting. Choices keep their value; a gate stays only above 0.35.
export function fadeToNeutral(values, depth) {
  const d = clamp(Number.isFinite(depth) ? depth : 1, 0, 1);
  if (d >= FULL_DEPTH)
    return { ...values };
  const faded = {};
  for (const param of ERA_PARAMETERS) {
    const v = values[param.id];
    const n = NEUTRAL_VALUES[param.id];
    if (param.scale === 'choice')
      faded[param.id] = v;
    else if (param.offAtZero)
      faded[param.id] = d > GATE_DEPTH ? v : 0;
    else if (param.scale === 'log' && n > 0 && v > 0)
      faded[param.id] = n * (v / n) ** d;
    else
      faded[param.id] = n + (v - n) * d;
  }
  return faded;
}

// A position 0..1 over a parameter's range, as a value: whole for a choice,
// geometric for a log parameter.
export function valueAtPosition(param, x) {
  const p = clamp(x, 0, 1);
  if (param.scale === 'choice')
    return Math.round(param.min + p * (param.max - param.min));
  if (param.scale === 'log')
    return Math.exp(Math.log(param.min) + (Math.log(param.max) - Math.log(param.min)) * p);
  return param.min + p * (param.max - param.min);
}

// The position 0..1 of a value over a parameter's range (the inverse of the above).
export function positionOfValue(param, v) {
  const p = param.scale === 'log'
    ? (Math.log(Math.max(param.min, v)) - Math.log(param.min)) / (Math.log(param.max) - Math.log(param.min))
    : (v - param.min) / (param.max - param.min);
  return clamp(p, 0, 1);
}

const MINUS = '\u2212';
const signed = (rounded, text) => `${rounded > 0 ? '+' : rounded < 0 ? MINUS : ''}${text}`;

const TEXTS = {
  decibels: (v) => {
    const rounded = Number(v.toFixed(1));
    return `${signed(rounded, Math.abs(rounded).toFixed(1))} dB`;
  },
  percent: (v) => `${Math.round(v) + 0} %`,
  signedPercent: (v) => {
    const rounded = Math.round(v) + 0;
    return `${signed(rounded, String(Math.abs(rounded)))} %`;
  },
  frequency: frequencyText,
  milliseconds: (v) => `${v < 10 ? v.toFixed(1) : Math.round(v)} ms`,
  bits: (v) => `${Math.round(v)} bit`,
  ratio: (v) => `${v.toFixed(1)}:1`,
  seconds: (v) => `${v.toFixed(2)} s`,
  gate: (v) => (v < 20 ? 'off' : `${Math.round(v)} ms`),
};

// How a module value reads: "+2.0 dB", "−20 %", "28.84 kHz", "Tape".
export function eraValueText(param, v) {
  if (param.text === 'choice')
    return param.choices[Math.round(v)] ?? param.choices[0];
  return TEXTS[param.text](v);
}
