// Display labels of unit keys, and the line under a mapped macro knob.
import { engineeringRow } from './engineeringValues.js';
import { UNIT_DESCRIPTORS } from './unitDescriptors.js';

const ZEPHRIN_BAND_WORDS = ['sub', 'body', 'crack', 'air'];
const ZEPHRIN_BAND_KEY = /^b([0-3])(.+)$/;
const RADIUS_KEYS = new Set(['bodyW', 'crackW', 'airW']);

const spacedLowerCase = (key) => key.replace(/([A-Z])/g, ' $1').toLowerCase();

export function labelOf(unit, key) {
  const row = engineeringRow(unit, key);
  if (row)
    return row.label;
  const quick = UNIT_DESCRIPTORS[unit]?.quick.find(([k]) => k === key);
  if (quick)
    return quick[1];
  const band = unit === 'zephrin' ? ZEPHRIN_BAND_KEY.exec(key) : null;
  if (band)
    return `${ZEPHRIN_BAND_WORDS[Number(band[1])]} ${band[2]}`;
  if (RADIUS_KEYS.has(key))
    return `${key.slice(0, -1)} radius`;
  return spacedLowerCase(key);
}

const SHOWN_TARGETS = 2;

// "HALVERN Year · OMBRY Tune +3", or why there is nothing to show.
export function macroSummary(targets, chain) {
  const inRack = targets.filter(([unit]) => chain.includes(unit));
  if (inRack.length === 0)
    return targets.length > 0 ? 'not in the rack' : 'nothing mapped';
  const shown = inRack.slice(0, SHOWN_TARGETS)
    .map(([unit, key]) => `${UNIT_DESCRIPTORS[unit].name} ${labelOf(unit, key)}`).join(' · ');
  const more = inRack.length - SHOWN_TARGETS;
  return more > 0 ? `${shown} +${more}` : shown;
}
