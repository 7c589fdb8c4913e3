// The user's own rack presets and favourites as the page keeps them in local
// storage. What is stored there may have been written by another version of the
// page, edited by hand or cut short, so every entry is checked before it reaches
// the rack or the host: entries of the wrong shape are dropped, units and keys must
// be known, and numbers are held in range.
import { cleanChain, cleanMacros, finiteOr, heldBpm, isObject, unitValues } from './rackSanitise.js';
import { DEFAULT_BPM, UNITY_OUT } from './rackState.js';

export const USER_PRESETS_KEY = 'kolmrack.userPresets.v2';
export const FAVOURITES_KEY = 'kolmrack.favourites.v1';
// Stored text this page could not read in full is kept here before it is written
// over, so that nothing the user saved is lost.
export const UNREADABLE_SUFFIX = '.unreadable';

export const USER_GROUP = 'Mine';
export const USER_CATEGORY = 'Saved';
const LONGEST_NAME = 120;
// The output levels a stored preset can hold: the output fader's range in dB.
const QUIETEST_OUT_DB = Math.round(40 * Math.log10(0.05 / UNITY_OUT) * 10) / 10;
const LOUDEST_OUT_DB = Math.round(40 * Math.log10(1 / UNITY_OUT) * 10) / 10;

const MINE_SUFFIX = / \(mine(?: \d+)?\)$/;

// The name a save gives the rack: the current name without its "(mine)" ending,
// then " (mine)", or " (mine 2)", " (mine 3)" ... when that is taken.
export function savedPresetName(current, takenNames) {
  const taken = new Set(takenNames);
  const base = current.replace(MINE_SUFFIX, '');
  if (!taken.has(`${base} (mine)`))
    return `${base} (mine)`;
  for (let n = 2; ; n++) {
    if (!taken.has(`${base} (mine ${n})`))
      return `${base} (mine ${n})`;
  }
}

const cleanName = (name) => (typeof name === 'string' && name.trim() !== '' && name.length <= LONGEST_NAME
  ? name : undefined);

export function cleanUserPreset(stored) {
  if (!isObject(stored))
    return undefined;
  const name = cleanName(stored.name);
  if (name === undefined)
    return undefined;
  const chain = cleanChain(stored.chain);
  const p = Object.fromEntries(chain.map((unit) => [unit, unitValues(unit, isObject(stored.p) ? stored.p[unit] : {})]));
  const out = Math.min(LOUDEST_OUT_DB, Math.max(QUIETEST_OUT_DB, finiteOr(stored.out, 0)));
  return {
    name,
    group: USER_GROUP,
    cat: USER_CATEGORY,
    bpm: heldBpm(finiteOr(stored.bpm, DEFAULT_BPM)),
    chain,
    p,
    macros: cleanMacros(stored.macros),
    user: true,
    out,
  };
}

function parse(text) {
  try {
    return { value: JSON.parse(text) };
  } catch {
    return undefined;
  }
}

// A stored list: {list, damaged}, damaged when anything stored was left out.
function readList(text, cleanEntry, keyOf) {
  if (text === null || text === undefined)
    return { list: [], damaged: false };
  const parsed = parse(text);
  if (!parsed || !Array.isArray(parsed.value))
    return { list: [], damaged: true };
  const seen = new Set();
  const list = [];
  for (const entry of parsed.value) {
    const clean = cleanEntry(entry);
    if (clean === undefined || seen.has(keyOf(clean)))
      continue;
    seen.add(keyOf(clean));
    list.push(clean);
  }
  return { list, damaged: list.length !== parsed.value.length };
}

export const readUserPresets = (text) => readList(text, cleanUserPreset, (preset) => preset.name);
export const readFavourites = (text) => readList(text, cleanName, (name) => name);
