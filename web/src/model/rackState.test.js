import { describe, expect, it } from 'vitest';
import { initialRack, rackFromPreset, setUnitValue, turnMacro, userPresetFromRack, year } from './rackState.js';
import { UNIT_DEFAULTS } from './unitDefaults.js';

const withMacro = (targets, v = 0.5) => ({ ...initialRack(), macros: [{ name: 'M', tg: '', v, t: targets, custom: false }] });

describe('turnMacro', () => {
  it.each([
    [[['brasken', 'heat', 0.2, 0.8]], 0.5, 0.5],
    [[['brasken', 'heat', 0.2, 0.8]], 1, 0.8],
    [[['brasken', 'heat', 0.8, 0.2]], 0.25, 0.65],
    [[['brasken', 'heat', 0.8, 0.2]], 1, 0.2],
  ])('a target %j at %s writes %s', (targets, v, expected) => {
    const turned = turnMacro(withMacro(targets), 0, v);
    expect(turned.p.brasken.heat).toBeCloseTo(expected, 12);
    expect(turned.macros[0].v).toBe(v);
  });

  it('moves targets on units outside the chain, and leaves the old rack alone', () => {
    const rack = withMacro([['ombry', 'tune', 0, 1], ['brasken', 'hammer', 0, 1]]);
    const turned = turnMacro(rack, 0, 0.9);
    expect([turned.p.ombry.tune, turned.p.brasken.hammer]).toEqual([0.9, 0.9]);
    expect(rack.macros[0].v).toBe(0.5);
    expect(rack.p.ombry.tune).toBe(UNIT_DEFAULTS.ombry.tune);
  });

  it('ignores a macro it does not have and a value that is no number', () => {
    const rack = withMacro([]);
    expect(turnMacro(rack, 3, 0.2)).toBe(rack);
    expect(turnMacro(rack, 0, Number.NaN)).toBe(rack);
  });
});

describe('setUnitValue', () => {
  it.each([
    ['brasken', 'heat', 1.4, 1], ['brasken', 'alloy', 2.4, 2], ['halvern', 'lowpass', -7, -1],
    ['skerrin', 'path', 9, 5], ['ravelo', 'lfo', 3.2, 3],
  ])('holds %s %s = %s at %s', (unit, key, value, held) => {
    expect(setUnitValue(initialRack(), unit, key, value).p[unit][key]).toBe(held);
  });

  it.each([
    ['brasken', 'nonsense', 0.5], ['brasken', 'heat', '0.5'], ['nobody', 'heat', 0.5], ['brasken', '__proto__', 1],
  ])('leaves the rack as it is for %s %s = %o', (unit, key, value) => {
    const rack = initialRack();
    expect(setUnitValue(rack, unit, key, value)).toBe(rack);
  });
});

describe('rackFromPreset', () => {
  const preset = {
    name: 'Deep', bpm: 94, out: 6, chain: ['halvern', 'orvane', 'zephrin', 'nobody'],
    p: { halvern: { year: 0.1 }, orvane: { preset: 3 }, zephrin: { bogus: 1 } },
    macros: [{ name: 'Era', tg: 'older', v: 0.4, custom: false,
      t: [['halvern', 'year', 0, 1], ['orvane', 'level', 0, 1]] }],
  };

  it('gives every unit its defaults with the preset\'s values, and drops what cannot be in a chain', () => {
    const rack = rackFromPreset(preset);
    expect(rack.chain).toEqual(['halvern', 'zephrin']);
    expect(rack.p.halvern).toEqual({ ...UNIT_DEFAULTS.halvern, year: 0.1 });
    expect(rack.p.orvane.preset).toBe(3);
    expect(rack.p.zephrin).toEqual(UNIT_DEFAULTS.zephrin);
    expect(rack.macros[0].t).toEqual([['halvern', 'year', 0, 1]]);
    expect(rack).toMatchObject({ off: {}, small: {}, solo: null, bpm: 94, inF: 0.68, mix: 1 });
  });

  it.each([
    [6, 1], [0, 0.74], [undefined, 0.74], [-40, 0.074], [-12, 0.74 * 10 ** (-12 / 40)],
  ])('an output level of %s dB sets the output fader to %s', (out, outF) => {
    expect(rackFromPreset({ ...preset, out }).outF).toBeCloseTo(outF, 12);
  });
});

describe('userPresetFromRack', () => {
  it('keeps the chain units\' values, copies, and the output level in dB', () => {
    const rack = { ...initialRack(), chain: ['tamsel'], macros: [{ name: 'M', tg: '', v: 0.2, t: [['tamsel', 'tilt', 0, 1]],
      custom: true }] };
    const preset = userPresetFromRack(rack, 'Deep (mine)');
    expect(preset).toMatchObject({ name: 'Deep (mine)', group: 'Mine', cat: 'Saved', bpm: 120, chain: ['tamsel'],
      user: true, out: 0 });
    expect(Object.keys(preset.p)).toEqual(['tamsel']);
    preset.p.tamsel.tilt = 0.9;
    preset.macros[0].t[0][2] = 0.5;
    expect([rack.p.tamsel.tilt, rack.macros[0].t[0][2]]).toEqual([0.45, 0]);
  });

  it.each([[0.74, 0], [0, -46.8], [1, 5.2], [0.05, -46.8]])('an output fader at %s stores %s dB', (outF, out) => {
    expect(userPresetFromRack({ ...initialRack(), outF }, 'x').out).toBe(out);
  });
});

it.each([[0, 1950], [1, 2029], [0.3, 1974], [0.5, 1990]])('year(%s) is %s', (v, y) => {
  expect(year(v)).toBe(y);
});
