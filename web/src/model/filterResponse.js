// Filter designs and responses shared by the SELWICK, NETTICK and FOSKER panels and
// the page's audio engine. The designs are the cookbook forms the native designers
// use, so that a curve drawn here is the curve the unit runs.
import { valueOf } from './engineeringValues.js';

export const BiquadType = Object.freeze({ lowPass: 0, highPass: 1, bandPass: 2, peak: 3, lowShelf: 4, highShelf: 5 });

// The designer holds its frequency below this share of the sample rate.
const FREQUENCY_LIMIT = 0.45;

// [b0, b1, b2, a1, a2], divided by a0. The band-pass peaks at 0 dB; the shelves have
// a slope of 1.
export function biquadDesign(type, f, fs, q, db) {
  const w = (2 * Math.PI * Math.min(f, FREQUENCY_LIMIT * fs)) / fs;
  const c = Math.cos(w);
  const s = Math.sin(w);
  const alpha = s / (2 * q);
  const A = 10 ** (db / 40);
  const shelf = 2 * Math.sqrt(A) * (s / 2) * Math.SQRT2;
  let k;
  switch (type) {
    case BiquadType.lowPass:
      k = [(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha];
      break;
    case BiquadType.highPass:
      k = [(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha];
      break;
    case BiquadType.bandPass:
      k = [alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha];
      break;
    case BiquadType.peak:
      k = [1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A];
      break;
    case BiquadType.lowShelf:
      k = [A * (A + 1 - (A - 1) * c + shelf), 2 * A * (A - 1 - (A + 1) * c), A * (A + 1 - (A - 1) * c - shelf),
        A + 1 + (A - 1) * c + shelf, -2 * (A - 1 + (A + 1) * c), A + 1 + (A - 1) * c - shelf];
      break;
    default:
      k = [A * (A + 1 + (A - 1) * c + shelf), -2 * A * (A - 1 + (A + 1) * c), A * (A + 1 + (A - 1) * c - shelf),
        A + 1 - (A - 1) * c + shelf, 2 * (A - 1 - (A + 1) * c), A + 1 - (A - 1) * c - shelf];
  }
  const [b0, b1, b2, a0, a1, a2] = k;
  return [b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0];
}

// The gain in dB of a design at frequency f.
export function biquadResponse([b0, b1, b2, a1, a2], f, fs) {
  const w = (2 * Math.PI * f) / fs;
  const [c1, s1, c2, s2] = [Math.cos(w), Math.sin(w), Math.cos(2 * w), Math.sin(2 * w)];
  const numRe = b0 + b1 * c1 + b2 * c2;
  const numIm = -(b1 * s1 + b2 * s2);
  const denRe = 1 + a1 * c1 + a2 * c2;
  const denIm = -(a1 * s1 + a2 * s2);
  const magnitude2 = (numRe * numRe + numIm * numIm) / (denRe * denRe + denIm * denIm);
  return 10 * Math.log10(magnitude2 + 1e-30);
}

// Band gains below this size count as flat.
const FLAT_DB = 0.01;
const flat = (db) => (Math.abs(db) < FLAT_DB ? 0 : db);

// SELWICK's values in its own units; a band that is switched off is flat.
export function selwickValues(p) {
  const on = (key) => p[key] > 0.5;
  const gain = (key, switchKey) => (on(switchKey) ? flat(valueOf('selwick', key, p[key])) : 0);
  return {
    hpOn: on('hpOn'),
    hp: valueOf('selwick', 'hp', p.hp),
    low: gain('low', 'lowOn'),
    midHz: valueOf('selwick', 'midHz', p.midHz),
    mid: gain('mid', 'midOn'),
    midQ: valueOf('selwick', 'midQ', p.midQ),
    high: gain('high', 'highOn'),
    out: flat(valueOf('selwick', 'out', p.out)),
  };
}

const SELWICK_LOW_SHELF_HZ = 160;
const SELWICK_HIGH_SHELF_HZ = 4200;
const SELWICK_SHELF_Q = 1;

// SELWICK's curve in dB at f: the output gain and every band, or one band alone
// ("hp", "low", "mid" or "high").
export function selwickResponse(p, f, fs, band) {
  const v = selwickValues(p);
  const bands = {
    hp: () => (v.hpOn ? biquadResponse(biquadDesign(BiquadType.highPass, v.hp, fs, Math.SQRT1_2, 0), f, fs) : 0),
    low: () => biquadResponse(biquadDesign(BiquadType.lowShelf, SELWICK_LOW_SHELF_HZ, fs, SELWICK_SHELF_Q, v.low), f, fs),
    mid: () => biquadResponse(biquadDesign(BiquadType.peak, v.midHz, fs, v.midQ, v.mid), f, fs),
    high: () => biquadResponse(biquadDesign(BiquadType.highShelf, SELWICK_HIGH_SHELF_HZ, fs, SELWICK_SHELF_Q, v.high),
      f, fs),
  };
  if (band !== undefined)
    return bands[band]?.() ?? 0;
  return v.out + Object.values(bands).reduce((sum, response) => sum + response(), 0);
}

// Two shelves of opposite gain form a tilt: the high gain, else nothing.
const TILT_TOLERANCE_DB = 0.26;
export function selwickTilt(p) {
  const v = selwickValues(p);
  return Math.abs(v.low + v.high) < TILT_TOLERANCE_DB ? v.high : undefined;
}

// NETTICK's gain reduction in dB for a detector level x (dB), with a soft knee of
// width W around the threshold T.
export function nettickCurve(x, T, R, W) {
  if (R <= 1)
    return 0;
  const d = x - T;
  const s = 1 - 1 / R;
  if (W <= 0)
    return s * Math.max(0, d);
  if (d <= -W / 2)
    return 0;
  if (d >= W / 2)
    return s * d;
  return (s * (d + W / 2) ** 2) / (2 * W);
}

// The one-knob position (0..100) when threshold and ratio lie on its line, else
// nothing.
export function nettickOneKnob(p) {
  const T = valueOf('nettick', 'thresh', p.thresh);
  const R = valueOf('nettick', 'ratio', p.ratio);
  const t = (-10 - T) / 0.3;
  if (t >= -0.5 && t <= 100.5 && Math.abs(1 + t / 15 - R) < 0.12)
    return Math.min(100, Math.max(0, t));
  return undefined;
}

// FOSKER's cabinet voices by `cab`: high-pass Hz, resonance Hz, resonance dB, low-pass Hz.
const CABINET_VOICES = [undefined, [130, 245, 3.3, 3100], [72, 140, 2.2, 4650], [72, 119, 3.7, 5600]];

// A FOSKER cabinet's curve in dB at f; the mic moves toward the cone's edge and away
// from it with `mic` and `dist` (0..1).
export function cabinetResponse(cab, mic, dist, f, fs) {
  const voice = CABINET_VOICES[Math.round(cab)];
  if (cab < 1 || !voice)
    return 0;
  const [hp, resHz, resDb, lp] = voice;
  const response = (type, freq, q, db) => biquadResponse(biquadDesign(type, freq, fs, q, db), f, fs);
  return response(BiquadType.highPass, hp, 0.64, 0)
    + response(BiquadType.peak, resHz, 0.8, resDb)
    + response(BiquadType.peak, 1350, 0.82, 2.8 - 3.3 * mic)
    + response(BiquadType.lowPass, lp * (1.2 - 0.56 * mic) * (1 - 0.28 * dist), 0.74, 0);
}
