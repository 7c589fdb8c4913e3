// What a "rackFrame" changes in the rack: the host's tempo in SYNC mode, and host
// values of the page's own keys that moved outside the page (automation, a restore).
import { heldBpm } from '../model/rackSanitise.js';
import { setUnitValue, turnMacro } from '../model/rackState.js';
import { hostKeyToRack } from './hostKeys.js';

// Smaller tempo differences than this are the host's rounding, not a change.
const TEMPO_TOLERANCE = 0.05;
// Host values this close to the page's are the page's own, echoed.
const VALUE_TOLERANCE = 0.0001;

// The rack following the host's tempo, rounded to one decimal.
export function followHostTempo(rack, hostBpm) {
  if (typeof hostBpm !== 'number' || !Number.isFinite(hostBpm) || hostBpm <= 0)
    return rack;
  if (Math.abs(hostBpm - rack.bpm) <= TEMPO_TOLERANCE)
    return rack;
  const bpm = heldBpm(Math.round(hostBpm * 10) / 10);
  return bpm === rack.bpm ? rack : { ...rack, bpm };
}

// The rack with the host values of a frame's `host` list applied: macros turn (their
// targets with them), unit settings are set; everything else is the page's alone.
export function applyHostValues(rack, host) {
  if (!Array.isArray(host))
    return rack;
  let next = rack;
  for (const entry of host) {
    const change = hostKeyToRack(entry?.t, entry?.v);
    if (!change)
      continue;
    if (change.macro !== undefined) {
      const macro = next.macros[change.macro];
      if (macro && Math.abs(macro.v - change.value) > VALUE_TOLERANCE)
        next = turnMacro(next, change.macro, change.value);
    } else {
      const current = next.p[change.unit]?.[change.key];
      if (current === undefined || Math.abs(current - change.value) > VALUE_TOLERANCE)
        next = setUnitValue(next, change.unit, change.key, change.value);
    }
  }
  return next;
}
