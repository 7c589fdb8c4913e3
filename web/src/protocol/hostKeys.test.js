import { describe, expect, it } from 'vitest';
import { readNativeTables } from '../../tests/nativeTables.js';
import { initialRack } from '../model/rackState.js';
import { flatKeys, HOST_KEYS, hostKeyToRack, normalisedValue } from './hostKeys.js';

const native = readNativeTables();

describe('the key table against the native parameter table', () => {
  const page = new Map(HOST_KEYS.map((entry) => [entry.key, entry]));

  it('names the same 157 keys', () => {
    expect(HOST_KEYS).toHaveLength(157);
    expect([...page.keys()].sort()).toEqual(native.rows.map((row) => row.id).sort());
  });

  it('gives every key the native step count and normalised default', () => {
    const drift = native.rows.flatMap(({ id, steps, normalisedDefault }) => {
      const entry = page.get(id);
      const pageDefault = entry && normalisedValue(id, entry.pageDefault);
      return entry && entry.steps === steps && Math.abs(pageDefault - normalisedDefault) < 1e-9
        ? [] : [{ id, native: { steps, normalisedDefault }, page: entry && { steps: entry.steps, pageDefault } }];
    });
    expect(drift).toEqual([]);
  });

  it('a fresh rack sends the native defaults, except the On keys of units outside its chain', () => {
    const keys = flatKeys(initialRack(), false);
    const differing = native.rows.filter((row) => Math.abs(normalisedValue(row.id, keys[row.id]) - row.normalisedDefault) > 1e-9)
      .map((row) => row.id);
    expect(differing).toEqual(['selwickOn', 'nettickOn', 'foskerOn', 'lumbrelOn', 'harrickOn', 'cabbonOn',
      'tosselfxOn', 'halvernOn', 'zephrinOn', 'brannowOn', 'skerrinOn', 'ombryOn', 'raveloOn']);
  });
});

const rackWith = (changes) => ({ ...initialRack(), ...changes });

describe('flatKeys', () => {
  it('writes the chain into the slots as unit id + 1 and empties the rest', () => {
    const chain = ['ravelo', 'brasken', 'halvern', 'selwick', 'nettick', 'fosker', 'lumbrel', 'harrick', 'cabbon', 'zephrin'];
    const keys = flatKeys(rackWith({ chain }));
    expect([1, 2, 3, 10, 11, 18].map((n) => keys[`slot${n}`])).toEqual([18, 1, 13, 14, 0, 0]);
    expect(normalisedValue('slot10', keys.slot10)).toBeCloseTo(14 / 18, 12);
    expect(normalisedValue('slot1', keys.slot1)).toBe(1);
    expect(normalisedValue('slot11', keys.slot11)).toBe(0);
  });

  it.each([
    ['every unit in the chain plays', {}, { braskenOn: 1, dovrelOn: 1, halvernOn: 0 }],
    ['a unit switched off is 0', { off: { dovrel: true } }, { braskenOn: 1, dovrelOn: 0 }],
    ['a solo in the chain silences the others', { solo: 'tamsel' }, { braskenOn: 0, tamselOn: 1, quiskOn: 0 }],
    ['a solo outside the chain silences all', { solo: 'halvern' }, { braskenOn: 0, tamselOn: 0, halvernOn: 0 }],
    ['a soloed unit that is off stays off', { solo: 'tamsel', off: { tamsel: true } }, { tamselOn: 0 }],
  ])('On keys: %s', (_, changes, expected) => {
    const keys = flatKeys(rackWith(changes));
    expect(Object.fromEntries(Object.keys(expected).map((k) => [k, keys[k]]))).toEqual(expected);
  });

  it('sends a rack mix of 0 under BYPASS without touching the rack', () => {
    const rack = rackWith({ mix: 0.8 });
    expect(flatKeys(rack, true).rackMix).toBe(0);
    expect(flatKeys(rack, false).rackMix).toBe(0.8);
    expect(rack.mix).toBe(0.8);
  });

  it('reads macros, faders and settings, rounding stepped settings', () => {
    const rack = initialRack();
    rack.macros = [{ name: 'A', tg: '', v: 0.3, t: [], custom: false }];
    rack.inF = 0.5;
    rack.p.brasken.alloy = 2.6;
    rack.p.tosselfx.filterX = 0.9;
    const keys = flatKeys(rack);
    expect([keys.macro1, keys.macro2, keys.rackIn, keys.braskenAlloy, keys.tosselfxFilterX])
      .toEqual([0.3, 0.5, 0.5, 3, 0.9]);
    expect(normalisedValue('braskenAlloy', 3)).toBe(1);
  });
});

describe('hostKeyToRack', () => {
  it.each([
    ['macro3', 0.25, { macro: 2, value: 0.25 }],
    ['tamselBodyR', 0.5, { unit: 'tamsel', key: 'bodyR', value: 2 }],
    ['quiskTime', 1, { unit: 'quisk', key: 'time', value: 5 }],
    ['dovrelKick', 0.3, { unit: 'dovrel', key: 'kick', value: 0.3 }],
    ['selwickHpOn', 0.7, { unit: 'selwick', key: 'hpOn', value: 1 }],
    ['foskerOut', 1.4, { unit: 'fosker', key: 'out', value: 1 }],
    ['rackMix', 0.5, undefined],
    ['rackIn', 0.5, undefined],
    ['slot4', 0.5, undefined],
    ['braskenOn', 0, undefined],
    ['halvernOn', 1, undefined],
    ['bypass', 1, undefined],
    ['__proto__', 1, undefined],
    ['braskenHeat', Number.NaN, undefined],
    ['braskenHeat', '0.5', undefined],
  ])('%s at %s', (key, v, expected) => {
    expect(hostKeyToRack(key, v)).toEqual(expected);
  });
});
