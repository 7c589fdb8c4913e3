// How the meters move, one step at a time, as pure functions of their last state
// and a reading in dBFS (undefined when there is none).
import { signedFixed } from '../model/numberText.js';

const clamp01 = (x) => Math.min(1, Math.max(0, x));

// VU meter: 0 VU sits at -20 dBFS; the needle rises by a quarter of the distance per
// frame and falls by 8 %.
export const VU_FLOOR = -20;
const VU_REFERENCE_DBFS = -20;
const VU_RISE = 0.25;
const VU_FALL = 0.08;
// (VU, degrees) along the printed scale.
export const VU_SCALE_POINTS = Object.freeze([[-20, -48], [-10, -30], [-7, -19], [-5, -9], [-3, 3], [0, 24], [3, 48]]);
const VU_TOP = 3;

export function vuStep(shown, dB) {
  const target = dB === undefined ? VU_FLOOR : dB - VU_REFERENCE_DBFS;
  return shown + (target - shown) * (target > shown ? VU_RISE : VU_FALL);
}

export function vuNeedleAngle(vu) {
  const v = Math.min(VU_TOP, Math.max(VU_FLOOR, vu));
  for (let i = 1; i < VU_SCALE_POINTS.length; i++) {
    const [v1, a1] = VU_SCALE_POINTS[i];
    if (v <= v1) {
      const [v0, a0] = VU_SCALE_POINTS[i - 1];
      return a0 + ((v - v0) / (v1 - v0)) * (a1 - a0);
    }
  }
  return VU_SCALE_POINTS[VU_SCALE_POINTS.length - 1][1];
}

export const vuLampOpacity = (vu) => 0.5 + 0.5 * clamp01((vu - VU_FLOOR) / (VU_TOP - VU_FLOOR));

// Level lamp: 48 dB of bar; it rises at once and falls by at most 0.03 a frame; the
// hold mark stays 900 ms, then sinks by 0.012 a frame, never below the bar.
const LAMP_RANGE_DB = 48;
const LAMP_FALL = 0.03;
export const LAMP_HOLD_MS = 900;
const LAMP_SINK = 0.012;
const LAMP_HOT = 47 / 48;

export const LAMP_REST = Object.freeze({ level: 0, hold: 0, holdAt: -Infinity, hot: false });

export function lampStep(state, dB, now) {
  const x = dB === undefined ? 0 : clamp01((dB + LAMP_RANGE_DB) / LAMP_RANGE_DB);
  const level = x >= state.level ? x : Math.max(x, state.level - LAMP_FALL);
  let { hold, holdAt } = state;
  if (x > hold) {
    hold = x;
    holdAt = now;
  } else if (now - holdAt > LAMP_HOLD_MS) {
    hold -= LAMP_SINK;
  }
  hold = Math.max(level, hold);
  return { level, hold, holdAt, hot: hold > LAMP_HOT };
}

// Peak readout, read every 80 ms: a reading at or above the held one is held for a
// second; after that the readout follows the readings.
export const PEAK_READ_MS = 80;
export const PEAK_HOLD_MS = 1000;
const OVER_DB = -0.3;
const LIMITING_DB = 0.5;

export const PEAK_REST = Object.freeze({ held: undefined, heldAt: -Infinity });

export function peakStep(state, reading, now) {
  if (reading !== undefined && (state.held === undefined || reading >= state.held))
    return { held: reading, heldAt: now };
  if (now - state.heldAt >= PEAK_HOLD_MS)
    return { held: reading, heldAt: state.heldAt };
  return state;
}

export const peakText = (held) => (held === undefined ? '–' : signedFixed(held, 1));
export const peakIsOver = (held) => held !== undefined && held > OVER_DB;
export const limiterLit = (reductionDb) => typeof reductionDb === 'number' && reductionDb > LIMITING_DB;
