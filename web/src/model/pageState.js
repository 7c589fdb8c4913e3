// The page state: the text {"v": 1, "cur": preset name, "rack": rack state} that the
// plug-in stores with the host session and hands back on restore.
import { allUnitValues, cleanChain, cleanFlags, cleanMacros, cleanSolo, cleanUnit, finiteOr, heldBpm, isObject }
  from './rackSanitise.js';

export const PAGE_STATE_VERSION = 1;

export const pageStateText = (cur, rack) => JSON.stringify({ v: PAGE_STATE_VERSION, cur, rack });

function parse(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// The rack and preset name a stored page state holds, or null when the text is no
// page state (unreadable, or without a rack, its chain and its values). The state
// comes from a host session, so none of it is trusted: unknown units and keys are
// dropped, numbers held in range, and a field that is missing or broken keeps the
// value it has in `current`.
export function readPageState(text, current) {
  const state = typeof text === 'string' ? parse(text) : undefined;
  const stored = isObject(state) ? state.rack : undefined;
  if (!isObject(stored) || !Array.isArray(stored.chain) || !isObject(stored.p))
    return null;
  const rack = {
    chain: cleanChain(stored.chain),
    p: allUnitValues(stored.p),
    off: cleanFlags(stored.off),
    small: isObject(stored.small) ? cleanFlags(stored.small) : current.small,
    solo: Object.hasOwn(stored, 'solo') ? cleanSolo(stored.solo) : current.solo,
    macros: cleanMacros(stored.macros),
    bpm: heldBpm(finiteOr(stored.bpm, current.bpm)),
    inF: cleanUnit(stored.inF, current.inF),
    outF: cleanUnit(stored.outF, current.outF),
    mix: cleanUnit(stored.mix, current.mix),
  };
  const cur = typeof state.cur === 'string' && state.cur !== '' ? state.cur : undefined;
  return { rack, cur };
}
