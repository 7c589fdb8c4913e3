// Which unit settings are stepped, and into how many steps: their page value is a
// step index from 0 to steps - 1. Every key ending in "On" is a switch.
const STEPS = Object.freeze({
  brasken: { alloy: 4 },
  tamsel: { bodyR: 5, crackR: 5, airR: 5 },
  quisk: { time: 6 },
  vardle: { tide: 4, hold: 2 },
  fosker: { cab: 4 },
  lumbrel: { len: 4, hold: 2 },
  harrick: { chatter: 5 },
  cabbon: { kicks: 4 },
  brannow: { console: 4 },
  skerrin: { path: 6, rate: 5 },
  ombry: { ship: 3, location: 4 },
});

const SWITCH_STEPS = 2;

// The step count of a unit's setting; 0 for a continuous one.
export function settingSteps(unit, key) {
  const table = Object.hasOwn(STEPS, unit) ? STEPS[unit] : undefined;
  if (table && Object.hasOwn(table, key))
    return table[key];
  return key.endsWith('On') ? SWITCH_STEPS : 0;
}
