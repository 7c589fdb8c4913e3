// The 157 host keys as the page computes them from the rack: the rack's faders and
// mix, the six macros, the eighteen slots, every unit's On key and the settings of
// the twelve units that have host keys. The native side names the same keys in its
// parameter table; the page's tests hold the two tables against each other.
import { settingSteps } from '../model/settingSteps.js';
import { INITIAL_CHAIN, UNITY_IN, UNITY_OUT } from '../model/rackState.js';
import { UNIT_DEFAULTS } from '../model/unitDefaults.js';
import { isMessageUnit, UNIT_IDS } from '../model/unitIds.js';

export const MACRO_COUNT = 6;
export const SLOT_COUNT = 18;
// A macro the rack does not have sits at the middle.
const ABSENT_MACRO = 0.5;
const SLOT_STEPS = SLOT_COUNT + 1;
const SWITCH_STEPS = 2;

const capitalised = (key) => key[0].toUpperCase() + key.slice(1);

// The twelve units with host keys for their settings, and those keys in table order.
const HOST_UNITS = UNIT_IDS.filter((unit) => !isMessageUnit(unit));
const settingKeysOf = (unit) => Object.keys(UNIT_DEFAULTS[unit]).filter((key) => key !== 'preset');

// One entry per host key: the key, its step count (0 for continuous) and where its
// page value comes from.
function buildKeyTable() {
  const keys = [
    { key: 'rackIn', steps: 0, from: { rack: 'inF' }, pageDefault: UNITY_IN },
    { key: 'rackOut', steps: 0, from: { rack: 'outF' }, pageDefault: UNITY_OUT },
    { key: 'rackMix', steps: 0, from: { rack: 'mix' }, pageDefault: 1 },
  ];
  for (let i = 0; i < MACRO_COUNT; ++i)
    keys.push({ key: `macro${i + 1}`, steps: 0, from: { macro: i }, pageDefault: ABSENT_MACRO });
  for (let i = 0; i < SLOT_COUNT; ++i) {
    const unit = INITIAL_CHAIN[i];
    keys.push({ key: `slot${i + 1}`, steps: SLOT_STEPS, from: { slot: i },
      pageDefault: unit ? UNIT_IDS.indexOf(unit) + 1 : 0 });
  }
  for (const unit of UNIT_IDS)
    keys.push({ key: `${unit}On`, steps: SWITCH_STEPS, from: { on: unit }, pageDefault: 1 });
  for (const unit of HOST_UNITS) {
    for (const setting of settingKeysOf(unit)) {
      keys.push({ key: `${unit}${capitalised(setting)}`, steps: settingSteps(unit, setting),
        from: { unit, setting }, pageDefault: UNIT_DEFAULTS[unit][setting] });
    }
  }
  return Object.freeze(keys.map(Object.freeze));
}

// Every host key with its step count and the page's default (a step index when
// stepped): the rack's defaults, the first five units in the slots, every unit on.
export const HOST_KEYS = buildKeyTable();
const byKey = new Map(HOST_KEYS.map((entry) => [entry.key, entry]));

export const hostKey = (key) => byKey.get(key);

// What "hostParam" carries for a page value: step index / (steps - 1) when stepped.
export function normalisedValue(key, pageValue) {
  const entry = byKey.get(key);
  return entry && entry.steps > 0 ? pageValue / (entry.steps - 1) : pageValue;
}

const stepped = (v, steps) => Math.min(steps - 1, Math.max(0, Math.round(v)));

// Whether a unit's On key is 1: in the chain, not switched off, and either the
// soloed unit or no unit soloed.
const isSounding = (rack, unit, inChain) =>
  inChain.has(unit) && rack.off[unit] !== true && (rack.solo === null || rack.solo === unit);

// The page value of every host key for a rack; `bypassed` is the rack screen's
// BYPASS, which sends a rack mix of 0 without touching the rack.
export function flatKeys(rack, bypassed = false) {
  const chain = rack.chain.filter((unit) => UNIT_IDS.includes(unit));
  const inChain = new Set(chain);
  const map = {};
  for (const entry of HOST_KEYS) {
    const { from } = entry;
    let v;
    if (from.rack)
      v = from.rack === 'mix' && bypassed ? 0 : rack[from.rack];
    else if (from.macro !== undefined)
      v = rack.macros[from.macro]?.v ?? ABSENT_MACRO;
    else if (from.slot !== undefined)
      v = chain[from.slot] === undefined ? 0 : UNIT_IDS.indexOf(chain[from.slot]) + 1;
    else if (from.on)
      v = isSounding(rack, from.on, inChain) ? 1 : 0;
    else {
      const stored = rack.p[from.unit]?.[from.setting];
      v = Number.isFinite(stored) ? stored : UNIT_DEFAULTS[from.unit][from.setting];
      if (entry.steps > 0)
        v = stepped(v, entry.steps);
    }
    map[entry.key] = v;
  }
  return map;
}

// What a host value means for the rack: a macro turned, a unit setting set, or
// nothing (the faders, mix, slots and On keys follow the page alone, and message
// units have no setting keys).
export function hostKeyToRack(key, normalised) {
  const entry = typeof key === 'string' ? byKey.get(key) : undefined;
  if (!entry || typeof normalised !== 'number' || !Number.isFinite(normalised))
    return undefined;
  const v = Math.min(1, Math.max(0, normalised));
  if (entry.from.macro !== undefined)
    return { macro: entry.from.macro, value: v };
  if (entry.from.unit) {
    const value = entry.steps > 0 ? Math.round(v * (entry.steps - 1)) : v;
    return { unit: entry.from.unit, key: entry.from.setting, value };
  }
  return undefined;
}
