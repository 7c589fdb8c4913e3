// Every unit's page values at their defaults (a step index for a stepped key; 0..1
// otherwise). `preset` is the index of the unit preset in use, -1 for none.
import { ENGINEERING_TABLES } from './engineeringTables.js';
import { normalise } from './engineeringValues.js';
import { ombryTuneToPage, OMBRY_NATIVE_DEFAULTS } from './ombryModel.js';

const engineeringDefaults = (unit) => Object.fromEntries(
  Object.entries(ENGINEERING_TABLES[unit]).map(([key, r]) => [key, normalise(unit, key, r.def)]));

const selwick = engineeringDefaults('selwick');
const nettick = engineeringDefaults('nettick');
const fosker = engineeringDefaults('fosker');

// TOSSEL EFX: each pad's switch (off), X and Y.
const TOSSEL_PADS = [['filter', 0.5, 0.2], ['echo', 0.45, 0.35], ['gate', 0.3, 0.7], ['wobble', 0.4, 0.5],
  ['space', 0.5, 0.3], ['crush', 0.3, 0.5], ['swirl', 0.3, 0.5]];
const tosselfxPads = Object.fromEntries(TOSSEL_PADS.flatMap(([pad, x, y]) =>
  [[`${pad}On`, 0], [`${pad}X`, x], [`${pad}Y`, y]]));

// HALVERN's overrides: -1 lets the value follow the year.
export const HALVERN_OVERRIDE_KEYS = Object.freeze(['inGain', 'lowShelf', 'lowMid', 'highMid', 'top', 'drive',
  'character', 'bits', 'rate', 'lowpass', 'highpass', 'resonance', 'threshold', 'ratio', 'attack', 'release',
  'transient', 'sustain', 'size', 'decay', 'outGain', 'sub', 'gate', 'preDelay', 'damping', 'fmt', 'fAmount',
  'fNoise', 'fBand', 'fInst', 'tmode', 'ttone', 'tlevel', 'depth']);
export const HALVERN_MODULE_SWITCHES = Object.freeze(['toneOn', 'gritOn', 'filterOn', 'squashOn', 'hitOn', 'roomOn']);

// ZEPHRIN bands 0..3: glow, punch, width and echo (the air band echoes by default).
const zephrinBands = Object.fromEntries([0, 1, 2, 3].flatMap((n) =>
  [[`b${n}glow`, 0.15], [`b${n}punch`, 0.5], [`b${n}width`, 0.5], [`b${n}echo`, n === 3 ? 0.2 : 0]]));

const freezeTable = (table) => Object.freeze(table);

export const UNIT_DEFAULTS = Object.freeze({
  brasken: freezeTable({ preset: -1, heat: 0.45, hammer: 0.65, temper: 0.5, quench: 0.5, alloy: 0, mix: 1 }),
  dovrel: freezeTable({ preset: -1, depth: 0.3, pressure: 0.4, sonar: 0.35, current: 0.3, hull: 0.25, mix: 1,
    kick: 1, snare: 1, hats: 1 }),
  tamsel: freezeTable({ preset: -1, tilt: 0.45, sun: 0.4, bodyR: 1, bodyW: 0.5, crackR: 2, crackW: 0.65, airR: 3,
    airW: 0.85, mix: 1 }),
  quisk: freezeTable({ preset: -1, time: 2, rings: 0.5, diffuse: 0.35, bleed: 0.45, brush: 0.6, wash: 0.4 }),
  vardle: freezeTable({ preset: -1, mass: 0.55, tide: 0, redshift: 0, smear: 0.25, hold: 0 }),
  selwick: freezeTable({ preset: -1, hp: selwick.hp, low: selwick.low, midHz: selwick.midHz, mid: selwick.mid,
    midQ: selwick.midQ, high: selwick.high, out: selwick.out, hpOn: 0, lowOn: 1, midOn: 1, highOn: 1 }),
  nettick: freezeTable({ preset: -1, ...nettick, scOn: 1 }),
  fosker: freezeTable({ preset: -1, ...fosker, preOn: 1, cab: 2 }),
  lumbrel: freezeTable({ preset: -1, slice: 0.5, chance: 0.4, len: 1, decay: 0.85, pitch: 0.5, erase: 1, hold: 0,
    mix: 1 }),
  harrick: freezeTable({ preset: -1, x: 0.5, y: 0.5, throat: 0.5, resonance: 0.5, growl: 0.2, breath: 0.25,
    chatter: 1, speed: 0.5, mix: 1 }),
  cabbon: freezeTable({ preset: -1, x: 0.5, y: 0.5, flip: 0.5, tilt: 0.5, drag: 0.35, bounce: 0.6, kicks: 0,
    size: 0.5, mix: 1 }),
  tosselfx: freezeTable({ preset: -1, ...tosselfxPads }),
  halvern: freezeTable({ preset: -1, year: 0.3, room: 0.6, tx: 0.62, ty: 0.4, thr: 0, wear: 0.45, squash: 0.5,
    mix: 0.9, ...Object.fromEntries(HALVERN_OVERRIDE_KEYS.map((k) => [k, -1])),
    ...Object.fromEntries(HALVERN_MODULE_SWITCHES.map((k) => [k, 1])) }),
  zephrin: freezeTable({ preset: -1, space: 0.45, mix: 1, ...zephrinBands }),
  brannow: freezeTable({ preset: -1, console: 1, crunch: 0.25, chip: 0.15, noise: 0.2, echo: 0.1, dac: 0.15 }),
  skerrin: freezeTable({ preset: -1, pressure: 0.55, humidity: 0.45, wind: 0.25, storm: 0.35, temp: 0.5,
    strike: 0.4, cell: 0.35, path: 2, rate: 2, range: 0.4, front: 0.6, kx: 0.5, ky: 0.55, sx: 0.66, sy: 0.4,
    hx: 0.32, hy: 0.34, stormX: 0.6, stormY: 0.42, mix: 1 }),
  // The tune follows the unit's own default of 110 Hz.
  ombry: freezeTable({ preset: -1, ship: 1, location: 0, depth: 0.6, tune: ombryTuneToPage(OMBRY_NATIVE_DEFAULTS.tune),
    size: 0.5, decay: 0.5, mix: 0.35, dryWet: 1, freeze: 0, circles: 0, drive: 0, delay: 0 }),
  ravelo: freezeTable({ preset: -1 }),
  orvane: freezeTable({ preset: 0, level: 0.8 }),
  tossel: freezeTable({ preset: 0, swing: 0.4, drive: 0.55, gate: 0.7, level: 0.72, fx: 0.62, fy: 0.38, ex: 0.3,
    ey: 0.66, mutes: 0 }),
  glimmerjack: freezeTable({ preset: 0, feel: 0.78, vel: 0.6, tight: 0.22, kitmix: 0.5 }),
  cobbet: freezeTable({ preset: 0, intensity: 0.7, density: 0.55, variation: 0.4, mix: 0.85, every: 0 }),
});

// Keys no macro drives (rounded where stepped): choices, switches and indices.
const FIXED_KEYS = new Set(['preset', 'every', 'thr', 'console', 'ship', 'location', 'freeze', 'circles', 'path',
  'rate', 'kicks', 'len', 'hold', 'chatter', 'alloy', 'bodyR', 'crackR', 'airR', 'time', 'tide', 'fmt', 'tmode',
  'character', 'mutes', 'cab']);

export const isFixedKey = (key) => FIXED_KEYS.has(key) || key.endsWith('On');

export const hasDefault = (unit, key) =>
  Object.hasOwn(UNIT_DEFAULTS, unit) && Object.hasOwn(UNIT_DEFAULTS[unit], key);

// The keys a macro may drive, in table order.
export function macroKeys(unit) {
  const table = UNIT_DEFAULTS[unit];
  return table && Object.hasOwn(UNIT_DEFAULTS, unit) ? Object.keys(table).filter((key) => !isFixedKey(key)) : [];
}
