// The values a unit setting may hold, so that a stored or received value can be
// held in range: a preset index, a step index, an override (-1 follows the year),
// or a plain 0..1 value.
import { raveloSteps, RAVELO_SETTING_KEYS } from './raveloModel.js';
import { settingSteps } from './settingSteps.js';
import { HALVERN_OVERRIDE_KEYS, hasDefault } from './unitDefaults.js';

const NO_PRESET = -1;
const LARGEST_INDEX = 65535;
const AUTOMATIC = -1;

// HALVERN overrides that hold an index rather than a position.
const HALVERN_INDEX_OVERRIDES = { fmt: 5, tmode: 3 };
const halvernOverrides = new Set(HALVERN_OVERRIDE_KEYS);
const raveloSettings = new Set(RAVELO_SETTING_KEYS);
// Counts of the dormant units that have no step table of their own.
const DORMANT_COUNTS = new Set(['every', 'mutes']);

const range = (min, max, whole) => ({ min, max, whole });

// Whether the rack may hold this key for this unit at all.
export const isUnitKey = (unit, key) => hasDefault(unit, key) || (unit === 'ravelo' && raveloSettings.has(key));

// { min, max, whole } of a key the rack may hold; undefined for any other key.
export function keyRange(unit, key) {
  if (!isUnitKey(unit, key))
    return undefined;
  if (key === 'preset')
    return range(NO_PRESET, LARGEST_INDEX, true);
  if (unit === 'halvern' && halvernOverrides.has(key))
    return range(AUTOMATIC, HALVERN_INDEX_OVERRIDES[key] ?? 1, false);
  if (DORMANT_COUNTS.has(key))
    return range(0, LARGEST_INDEX, true);
  const steps = unit === 'ravelo' ? raveloSteps(key) : settingSteps(unit, key);
  return steps > 0 ? range(0, steps - 1, true) : range(0, 1, false);
}

// A value held in the key's range, or undefined when it is no finite number.
export function heldValue(unit, key, value) {
  const r = keyRange(unit, key);
  if (!r || typeof value !== 'number' || !Number.isFinite(value))
    return undefined;
  const v = r.whole ? Math.round(value) : value;
  return Math.min(r.max, Math.max(r.min, v));
}
