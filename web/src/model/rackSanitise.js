// Reading rack data that came from outside the page's own code (a host session, a
// stored preset): only known units and keys survive, every number is finite and in
// range, and anything of the wrong type is dropped. Nothing here trusts its input.
import { isUnitKey, heldValue, keyRange } from './valueRanges.js';
import { ALL_UNIT_IDS, isLiveUnit } from './unitIds.js';
import { UNIT_DEFAULTS } from './unitDefaults.js';

export const MAX_MACROS = 6;
export const BPM_MIN = 40;
export const BPM_MAX = 240;

const isObject = (x) => typeof x === 'object' && x !== null && !Array.isArray(x);
const own = (object, key) => (isObject(object) && Object.hasOwn(object, key) ? object[key] : undefined);
const clamp01 = (x) => Math.min(1, Math.max(0, x));

export const finiteOr = (x, fallback) => (typeof x === 'number' && Number.isFinite(x) ? x : fallback);

// A tempo held to 40..240 BPM with one decimal.
export const heldBpm = (bpm) => Math.round(Math.min(BPM_MAX, Math.max(BPM_MIN, bpm)) * 10) / 10;

// A unit's defaults overlaid with the stored values that are valid for it.
export function unitValues(unit, stored) {
  const values = { ...UNIT_DEFAULTS[unit] };
  if (!isObject(stored))
    return values;
  for (const key of Object.keys(stored)) {
    if (!isUnitKey(unit, key))
      continue;
    const v = heldValue(unit, key, stored[key]);
    if (v !== undefined)
      values[key] = v;
  }
  return values;
}

// Every unit's values, live and dormant, from a stored `p`.
export const allUnitValues = (storedP) =>
  Object.fromEntries(ALL_UNIT_IDS.map((unit) => [unit, unitValues(unit, own(storedP, unit))]));

// The live units of a stored chain, each once, in order.
export function cleanChain(stored) {
  if (!Array.isArray(stored))
    return [];
  return stored.filter((id, i) => isLiveUnit(id) && stored.indexOf(id) === i);
}

// A stored unit-to-flag object: only live units set to true.
export function cleanFlags(stored) {
  if (!isObject(stored))
    return {};
  return Object.fromEntries(Object.keys(stored).filter((id) => isLiveUnit(id) && stored[id] === true)
    .map((id) => [id, true]));
}

export const cleanSolo = (stored) => (isLiveUnit(stored) ? stored : null);

// A macro target [unit, key, lo, hi] on a setting of a live unit (any but `preset`:
// the rack's own macros also throw switches and step choices), with lo and hi held
// to what the setting can take.
function cleanTarget(target) {
  if (!Array.isArray(target) || target.length < 4)
    return undefined;
  const [unit, key, lo, hi] = target;
  if (!isLiveUnit(unit) || typeof key !== 'string' || key === 'preset' || !Object.hasOwn(UNIT_DEFAULTS[unit], key))
    return undefined;
  if (!Number.isFinite(lo) || !Number.isFinite(hi))
    return undefined;
  const { max } = keyRange(unit, key);
  const held = (x) => Math.min(max, Math.max(0, x));
  return [unit, key, held(lo), held(hi)];
}

function cleanMacro(stored, index) {
  if (!isObject(stored))
    return undefined;
  const targets = Array.isArray(stored.t) ? stored.t : [];
  return {
    name: typeof stored.name === 'string' ? stored.name : `Macro ${index + 1}`,
    tg: typeof stored.tg === 'string' ? stored.tg : '',
    v: clamp01(finiteOr(stored.v, 0.5)),
    t: targets.map(cleanTarget).filter(Boolean),
    custom: stored.custom === true,
  };
}

// At most six macros; broken entries are dropped, and so are broken targets and
// targets on units that can never be in a chain.
export function cleanMacros(stored) {
  if (!Array.isArray(stored))
    return [];
  return stored.map(cleanMacro).filter(Boolean).slice(0, MAX_MACROS);
}

// A stored 0..1 field, or the fallback when it is missing or broken.
export const cleanUnit = (stored, fallback) => clamp01(finiteOr(stored, fallback));

export { isObject, own };
