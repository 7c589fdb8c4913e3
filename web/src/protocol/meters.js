// The meter part of "rackFrame": levels and peaks arrive as linear amplitudes and
// read as decibels while frames stay fresh. A frame without new meters keeps the
// last ones for 300 ms, after which every read gives nothing.
const UNITS = 18;
export const METER_STALE_MS = 300;
// Quieter than this reads as no signal.
const SILENT = 0.00001;
const NETTICK_QUIET_DB = -120;

const number = (x, fallback) => (typeof x === 'number' && Number.isFinite(x) ? x : fallback);

export function createMeterState() {
  return Object.freeze({
    fresh: false,
    freshAt: -Infinity,
    inPeak: 0,
    outPeak: 0,
    inLevel: 0,
    outLevel: 0,
    unitPeaks: Object.freeze(new Array(UNITS).fill(0)),
    nettickGr: 0,
    nettickLv: NETTICK_QUIET_DB,
  });
}

function unitPeaksOf(band, kept) {
  if (!Array.isArray(band))
    return kept;
  return Object.freeze(Array.from({ length: UNITS }, (_, i) => number(band[i], 0)));
}

// The meter state after one frame, received at time `now` (ms).
export function applyFrameMeters(state, frame, now) {
  if (frame?.fresh !== true) {
    if (state.fresh && now - state.freshAt > METER_STALE_MS)
      return Object.freeze({ ...state, fresh: false });
    return state;
  }
  return Object.freeze({
    fresh: true,
    freshAt: now,
    inPeak: number(frame.inPeak, 0),
    outPeak: number(frame.outPeak, 0),
    inLevel: Math.max(number(frame.inL, 0), number(frame.inR, 0)),
    outLevel: Math.max(number(frame.outL, 0), number(frame.outR, 0)),
    unitPeaks: unitPeaksOf(frame.band, state.unitPeaks),
    nettickGr: number(frame.nettickGr, 0),
    nettickLv: number(frame.nettickLv, NETTICK_QUIET_DB),
  });
}

const decibels = (state, v) => (state.fresh && v > SILENT ? 20 * Math.log10(v) : undefined);

export const inputPeak = (state) => decibels(state, state.inPeak);
export const outputPeak = (state) => decibels(state, state.outPeak);
export const inputLevel = (state) => decibels(state, state.inLevel);
export const outputLevel = (state) => decibels(state, state.outLevel);
// By unit id (0..17).
export const unitPeak = (state, unit) => decibels(state, state.unitPeaks[unit]);
export const nettickMeter = (state) => (state.fresh ? { gr: state.nettickGr, lv: state.nettickLv } : undefined);
