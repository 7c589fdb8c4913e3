import { describe, expect, it } from 'vitest';
import { UNIT_DEFAULTS } from '../model/unitDefaults.js';
import { brannowParams, ombryParams, raveloState, skerrinParams, zephrinParams } from './unitMessages.js';

// The names the native side reads from each unit's `p` (its name tables), and the
// page's own extras that it skips.
const BRANNOW_NAMES = ['console', 'crunch', 'bias', 'alias', 'recon', 'dither', 'quirk', 'chip', 'duty', 'chipOct',
  'chipTone', 'chipGate', 'noise', 'nMode', 'nPitch', 'nKey', 'nDecay', 'echo', 'eNote', 'eFb', 'eTone', 'eDegrade',
  'ePing', 'drive', 'clip', 'contacts', 'crushOn', 'chipOn', 'noiseOn', 'echoOn', 'dacOn', 'mix', 'output'];
const ZEPHRIN_SUFFIXES = ['Glow', 'Char', 'Punch', 'Sustain', 'Tone', 'Width', 'Pan', 'Echo', 'Note', 'Fb', 'Damp',
  'Ping', 'Duck', 'Space', 'Level', 'Mute', 'Solo', 'Atk', 'GlowOn', 'PunchOn', 'EchoOn', 'SpaceOn'];
const ZEPHRIN_NAMES = [...['sub', 'body', 'crack', 'air'].flatMap((b) => ZEPHRIN_SUFFIXES.map((s) => b + s)),
  'disp', 'refract', 'xo1', 'xo2', 'xo3', 'wow', 'spSize', 'spDecay', 'spTone', 'glue', 'mix', 'output'];
const SKERRIN_NAMES = ['pressure', 'humidity', 'wind', 'storm', 'temp', 'strike', 'cell', 'path', 'rate', 'range',
  'front', 'output', 'kx', 'ky', 'sx', 'sy', 'hx', 'hy', 'stormX', 'stormY', 'split', 'mix', '_mix'];

const values = (unit, changes = {}) => ({ ...UNIT_DEFAULTS[unit], ...changes });
const presetsFor = (unit, preset) => ({ [unit]: [preset] });

describe('BRANNOW', () => {
  it('sends the full native set, every name one the unit knows', () => {
    const { type, p } = brannowParams(values('brannow'));
    expect(type).toBe('params');
    expect(Object.keys(p)).toHaveLength(34);
    expect(Object.keys(p).filter((k) => !BRANNOW_NAMES.includes(k))).toEqual(['_byp']);
  });

  it.each([
    [{ console: 2.6 }, { console: 3 }],
    [{ console: 7 }, { console: 3 }],
    [{ dac: 0.6, crunch: 0.9 }, { drive: 0.6, crunch: 0.9, mix: 1, _byp: 0 }],
  ])('takes the rack\'s %o', (changes, expected) => {
    expect(brannowParams(values('brannow', changes)).p).toMatchObject(expected);
  });

  it('lays the chosen preset\'s stored values under the rack\'s', () => {
    const preset = { name: 'Just a Hint', raw: { console: 3, bias: 0.398, nKey: 3, drive: 0.18, bogus: 'x' } };
    const { p } = brannowParams(values('brannow', { preset: 0 }), presetsFor('brannow', preset));
    expect(p).toMatchObject({ bias: 0.398, nKey: 3, console: 1, drive: 0.15 });
    expect(p).not.toHaveProperty('bogus');
  });
});

describe('ZEPHRIN', () => {
  it('sends the 101 defaults with the rack\'s bands, space and mix', () => {
    const rack = values('zephrin', { b0glow: 0.9, b1punch: 0.1, b2width: 0.8, b3echo: 0.7, space: 0.3, mix: 0.6 });
    const { p } = zephrinParams(rack);
    expect(Object.keys(p)).toHaveLength(101);
    expect(Object.keys(p).filter((k) => !ZEPHRIN_NAMES.includes(k))).toEqual(['_byp']);
    expect(p).toMatchObject({ subGlow: 0.9, bodyPunch: 0.1, crackWidth: 0.8, airEcho: 0.7, spDecay: 0.3, mix: 0.6,
      crackEcho: 0, subSpace: 0, bodySpace: 0.1, airAtk: 0.7153 });
  });

  it('takes a chosen preset\'s values where the rack has none', () => {
    const preset = { raw: { bodyChar: 1, glue: 0.354, subGlow: 0.134 } };
    const { p } = zephrinParams(values('zephrin', { preset: 0 }), presetsFor('zephrin', preset));
    expect(p).toMatchObject({ bodyChar: 1, glue: 0.354, subGlow: 0.15 });
  });
});

describe('SKERRIN', () => {
  it('sends the rack\'s keys with path and rate rounded, its mix as _mix and no drawn path', () => {
    const { p } = skerrinParams(values('skerrin', { path: 3.4, rate: 0.6, mix: 0.3 }));
    expect(Object.keys(p).filter((k) => !SKERRIN_NAMES.includes(k))).toEqual(['_byp', '_drawn']);
    expect(p).toMatchObject({ path: 3, rate: 1, split: 0, output: 0.5, _mix: 0.3, _byp: 0, _drawn: null });
    expect(p).not.toHaveProperty('mix');
    expect(p).not.toHaveProperty('preset');
  });

  it('sends the chosen preset\'s drawn path', () => {
    const drawn = [[0, 0], [0.5, -0.5]];
    const { p } = skerrinParams(values('skerrin', { preset: 0 }), presetsFor('skerrin', { drawn }));
    expect(p._drawn).toEqual(drawn);
  });
});

describe('OMBRY', () => {
  const byId = (rack, bpm = 120, presets) => Object.fromEntries(ombryParams(rack, bpm, presets));

  it('sends ids 0 to 43 but the five the page leaves alone, in order', () => {
    const ids = ombryParams(values('ombry'), 120).map(([id]) => id);
    expect(ids).toEqual([...Array(44).keys()].filter((id) => ![11, 12, 14, 17, 19].includes(id)));
  });

  it.each([
    ['tune 0 is 30 Hz', { tune: 0 }, { 1: 30 }],
    ['tune 1 is 800 Hz', { tune: 1 }, { 1: 800 }],
    ['choices are rounded', { ship: 1.6, location: 2.4 }, { 2: 2, 4: 2 }],
    ['freeze and circles switch above a half', { freeze: 0.5, circles: 0.51 }, { 21: 0, 23: 1 }],
    ['drive and delay switch on above 0.02', { drive: 0.02, delay: 0.03 }, { 30: 0, 31: 0.02, 38: 1, 42: 0.03 }],
    ['the rest follow the rack', { depth: 0.2, size: 0.3, decay: 0.4, mix: 0.5, dryWet: 0.6 },
      { 0: 0.2, 5: 0.3, 6: 0.4, 8: 0.5, 43: 0.6, 7: 0, 10: 0 }],
  ])('%s', (_, changes, expected) => {
    const sent = byId(values('ombry', changes));
    for (const [id, v] of Object.entries(expected))
      expect(sent[id]).toBeCloseTo(v, 9);
  });

  it('sends the native defaults where the rack has no value, and the default tune is 110 Hz', () => {
    const sent = byId(values('ombry'));
    expect(sent[1]).toBeCloseTo(110, 9);
    expect(sent).toMatchObject({ 3: 1, 9: 0, 13: 0, 15: 2, 16: 12, 18: 1, 20: 120, 22: 1,
      24: 0, 25: 1, 26: 0, 27: 0, 28: 1200, 29: 0.2, 32: 6000, 33: 0, 34: 0, 35: 0, 36: 1000, 37: 0, 39: 2,
      40: 0.35, 41: 4000 });
  });

  it('takes the chosen location row\'s stored values', () => {
    const preset = { raw: { eqOn: 1, eqLow: 5, eqHigh: -3, filterCutoff: 4200 } };
    expect(byId(values('ombry', { preset: 0 }), 100, presetsFor('ombry', preset)))
      .toMatchObject({ 33: 1, 34: 5, 37: -3, 28: 4200, 20: 100 });
  });
});

describe('RAVELO', () => {
  const stateOf = (settings, pads) => raveloState(settings, pads).values;

  it('sends the unit\'s own defaults and no pads by default', () => {
    const v = stateOf({}, {});
    expect(v).toHaveLength(57);
    expect(v.slice(0, 17)).toEqual([0.829936015221756, 0.169430748745799, 0.0145206084777601, 0.0160040843766183, 1,
      0.5, 0, 0, 1, 0.5, 0.5, 0.5, 2 / 3, 0.726993999490514, 0, 1, 0]);
    expect(v.slice(17, 33)).toEqual([1, ...Array(15).fill(0)]);
    expect(v.slice(33, 49)).toEqual([0.273636615445721, ...Array(15).fill(0.5)]);
    expect(v.slice(49)).toEqual(Array(8).fill(0));
  });

  it.each([
    ['stepped settings are rounded and held in their steps', { time: 3.6, lfo: -2, shape: 9, e12: 1.5 },
      { 4: 3, 6: 0, 7: 4, 23: 2 }],
    ['others are held in 0..1', { cut: 1.7, a33: -0.2 }, { 0: 1, 48: 0 }],
    ['true counts 1, a broken value takes its default', { _byp: true, res: 'loud', drv: Number.NaN },
      { 16: 1, 1: 0.169430748745799, 2: 0.0145206084777601 }],
  ])('%s', (_, settings, expected) => {
    const v = stateOf(settings, {});
    for (const [i, value] of Object.entries(expected))
      expect(v[i]).toBe(value);
  });

  it('puts the pads last, in the order HIT to KILL', () => {
    expect(stateOf({}, { DUCK: true, KILL: true, THROW: 'yes' }).slice(49)).toEqual([0, 1, 0, 0, 0, 0, 0, 1]);
  });
});
