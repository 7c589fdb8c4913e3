// The tempo block's arithmetic: the field's text, its steps and tap tempo.
import { BPM_MAX, BPM_MIN, heldBpm } from '../model/rackSanitise.js';

export const TEMPO_RANGE_TEXT = `${BPM_MIN}–${BPM_MAX}`;
const FIELD_LENGTH = 5;
export const TAP_RESET_MS = 2000;
const TAPS_KEPT = 6;
// Pixel-mode wheel movement adds up to one step.
export const WHEEL_STEP_PX = 30;

export const tempoText = (bpm) => bpm.toFixed(1);

// What typing leaves in the field: digits, "." and ",", at most five characters.
export const typedTempo = (text) => text.replace(/[^0-9.,]/g, '').slice(0, FIELD_LENGTH);

// The tempo the field's text names (a comma is a point), or undefined.
export function readTempo(text) {
  const value = Number(text.replace(',', '.'));
  return text.trim() !== '' && Number.isFinite(value) ? heldBpm(value) : undefined;
}

// One step up or down: 1 from the rounded value, or 0.1 from the exact one (Shift).
export function stepTempo(bpm, up, fine) {
  const next = fine ? bpm + (up ? 0.1 : -0.1) : Math.round(bpm) + (up ? 1 : -1);
  return heldBpm(next);
}

// The taps kept after one at `now` and the tempo they give (from the second on).
export function tapTempo(taps, now) {
  const last = taps[taps.length - 1];
  const kept = last !== undefined && now - last <= TAP_RESET_MS ? [...taps, now].slice(-TAPS_KEPT) : [now];
  if (kept.length < 2)
    return { taps: kept, bpm: undefined };
  const meanInterval = (kept[kept.length - 1] - kept[0]) / (kept.length - 1);
  return { taps: kept, bpm: heldBpm(60000 / meanInterval) };
}
