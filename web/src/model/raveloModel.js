// RAVELO's page model: the 49 settings the unit runs on, with the unit's own
// defaults, and its eight performance pads. The rack keeps any setting the user
// changed under `p.ravelo`; the rest follow these defaults.
const STEPPED = { time: 4, lfo: 6, shape: 5, sync: 2, _byp: 2 };
const ROUTE_STEPS = 3;

const GLOBALS = [
  ['cut', 0.829936015221756], ['res', 0.169430748745799], ['drv', 0.0145206084777601],
  ['echo', 0.0160040843766183], ['time', 1], ['pit', 0.5], ['lfo', 0], ['shape', 0], ['sync', 1], ['trim', 0.5],
  ['gain', 0.5], ['sense', 0.5], ['amount', 2 / 3], ['tight', 0.726993999490514], ['chaos', 0], ['_mix', 1],
  ['_byp', 0],
];

// Routes from source n (low, mid, high band, LFO) to destination t (cutoff, drive,
// echo feedback, pitch): a switch and an amount each; only the low band drives the
// cutoff at first.
const ROUTES = [0, 1, 2, 3].flatMap((n) => [0, 1, 2, 3].map((t) => `${n}${t}`));
const ROUTE_SWITCHES = ROUTES.map((nt) => [`e${nt}`, nt === '00' ? 1 : 0]);
const ROUTE_AMOUNTS = ROUTES.map((nt) => [`a${nt}`, nt === '00' ? 0.273636615445721 : 0.5]);

export const RAVELO_DEFAULTS = Object.freeze(Object.fromEntries([...GLOBALS, ...ROUTE_SWITCHES, ...ROUTE_AMOUNTS]));
export const RAVELO_SETTING_KEYS = Object.freeze(Object.keys(RAVELO_DEFAULTS));
export const RAVELO_PADS = Object.freeze(['HIT', 'DUCK', 'OPEN', 'DROP', 'THROW', 'FREEZE', 'CHAOS', 'KILL']);

// Step count of a setting; 0 for a continuous one.
export const raveloSteps = (key) => STEPPED[key] ?? (key.startsWith('e') ? ROUTE_STEPS : 0);

function settingValue(key, value) {
  const v = value === true ? 1 : value;
  if (typeof v !== 'number' || !Number.isFinite(v))
    return RAVELO_DEFAULTS[key];
  const steps = raveloSteps(key);
  return steps > 0 ? Math.min(steps - 1, Math.max(0, Math.round(v))) : Math.min(1, Math.max(0, v));
}

// The 57 values the unit takes, in its order: the settings, then one flag per pad.
export function raveloStateValues(settings = {}, pads = {}) {
  return [
    ...RAVELO_SETTING_KEYS.map((key) => settingValue(key, Object.hasOwn(settings, key) ? settings[key] : undefined)),
    ...RAVELO_PADS.map((pad) => (pads[pad] === true ? 1 : 0)),
  ];
}
