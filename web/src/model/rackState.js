// The rack state: the one plain value every screen reads and replaces. All
// operations here are pure: they return a new rack and leave the old one alone.
import { allUnitValues, cleanChain, cleanMacros, finiteOr, heldBpm } from './rackSanitise.js';
import { heldValue } from './valueRanges.js';

export { year } from './halvern/eraModel.js';

// Fader positions of unity gain.
export const UNITY_IN = 0.68;
export const UNITY_OUT = 0.74;
export const DEFAULT_BPM = 120;
// The chain a fresh instance's host parameters name, so that a new rack and its host
// agree from the first moment.
export const INITIAL_CHAIN = Object.freeze(['brasken', 'dovrel', 'tamsel', 'quisk', 'vardle']);

// The lowest output level a preset stores, in fader terms.
const QUIETEST_OUT = 0.05;
const USER_GROUP = 'Mine';
const USER_CATEGORY = 'Saved';

export function initialRack() {
  return {
    chain: [...INITIAL_CHAIN],
    p: allUnitValues({}),
    off: {},
    small: {},
    solo: null,
    macros: [],
    bpm: DEFAULT_BPM,
    inF: UNITY_IN,
    outF: UNITY_OUT,
    mix: 1,
  };
}

// The rack with one unit value set (held in the key's range); an unknown key or a
// value that is no number leaves the rack as it is.
export function setUnitValue(rack, unit, key, value) {
  const v = heldValue(unit, key, value);
  if (v === undefined || !rack.p[unit] || rack.p[unit][key] === v)
    return rack;
  return { ...rack, p: { ...rack.p, [unit]: { ...rack.p[unit], [key]: v } } };
}

// Macro i turned to v: each target [unit, key, lo, hi] moves to lo + v (hi - lo),
// so lo above hi turns the key the other way. Units outside the chain move too.
export function turnMacro(rack, index, v) {
  const macro = rack.macros[index];
  if (!macro || !Number.isFinite(v))
    return rack;
  const value = Math.min(1, Math.max(0, v));
  const macros = rack.macros.map((m, i) => (i === index ? { ...m, v: value } : m));
  let turned = { ...rack, macros };
  for (const [unit, key, lo, hi] of macro.t)
    turned = setUnitValue(turned, unit, key, lo + value * (hi - lo));
  return turned;
}

// A rack preset made into a rack: every unit's defaults with the preset's values,
// its chain and macros without anything that cannot be in a chain, its tempo, and
// its output level as the output fader.
export function rackFromPreset(preset) {
  const out = finiteOr(preset?.out, 0);
  return {
    chain: cleanChain(preset?.chain),
    p: allUnitValues(preset?.p),
    off: {},
    small: {},
    solo: null,
    macros: cleanMacros(preset?.macros),
    bpm: heldBpm(finiteOr(preset?.bpm, DEFAULT_BPM)),
    inF: UNITY_IN,
    outF: Math.min(1, Math.max(0, UNITY_OUT * 10 ** (out / 40))),
    mix: 1,
  };
}

// The rack saved as a user preset: the values of the units in the chain, and the
// output fader as a level in dB with one decimal.
export function userPresetFromRack(rack, name) {
  const out = 40 * Math.log10(Math.max(QUIETEST_OUT, rack.outF) / UNITY_OUT);
  return {
    name,
    group: USER_GROUP,
    cat: USER_CATEGORY,
    bpm: rack.bpm,
    chain: [...rack.chain],
    p: Object.fromEntries(rack.chain.map((unit) => [unit, { ...rack.p[unit] }])),
    macros: rack.macros.map((m) => ({ ...m, t: m.t.map((target) => [...target]) })),
    user: true,
    out: Math.round(out * 10) / 10 + 0,
  };
}
