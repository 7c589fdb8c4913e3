import { describe, expect, it } from 'vitest';
import { BRANNOW_CONSOLES, BRANNOW_DEFAULTS, effectiveCrush } from './brannowModel.js';
import { OMBRY_NATIVE_DEFAULTS, ombryTuneHz, ombryTuneToPage } from './ombryModel.js';
import { barometerWord, SKERRIN_MODEL, SKERRIN_STATIONS, skerrinText, stationExposure, stormPosition, windForce }
  from './skerrinModel.js';
import { UNIT_DEFAULTS } from './unitDefaults.js';
import { frequencyText, ZEPHRIN_DEFAULTS, zephrinCrossovers } from './zephrinModel.js';

describe('ZEPHRIN', () => {
  it('holds 101 keys, the bands first, with the air band echoing and the sub band dry of space', () => {
    const keys = Object.keys(ZEPHRIN_DEFAULTS);
    expect(keys).toHaveLength(101);
    expect(keys.slice(0, 3)).toEqual(['subGlow', 'subChar', 'subPunch']);
    expect(keys.slice(87, 90)).toEqual(['airSpaceOn', 'disp', 'refract']);
    expect(keys.at(-1)).toBe('_byp');
    expect(ZEPHRIN_DEFAULTS).toMatchObject({ subEcho: 0, airEcho: 0.2, subSpace: 0, crackSpace: 0.1, bodyNote: 5,
      airAtk: 0.7153, xo1: 0.45, spDecay: 0.45 });
  });

  it.each([
    [{ xo1: 1, xo2: 0, xo3: 0 }, [400, 560, 1800]],
    [{ xo1: 0.45, xo2: 0.5, xo3: 0.5 }, [112.7, 866.8, 5191.3]],
    [{ xo1: 0, xo2: 1, xo3: 1 }, [40, 3005.8, 14971.7]],
    [{ xo1: 1, xo2: 1, xo3: 1.2 }, [400, 3005.8, 18500]],
  ])('splits %o at %j Hz', (xo, expected) => {
    zephrinCrossovers(xo).forEach((f, i) => expect(f).toBeCloseTo(expected[i], 0));
  });

  it.each([[112.7, '113 Hz'], [999.4, '999 Hz'], [1000, '1 kHz'], [5191.3, '5.19 kHz'], [2500, '2.5 kHz'],
    [18500, '18.5 kHz'], [10000, '10 kHz']])('writes %s Hz as %s', (hz, text) => {
    expect(frequencyText(hz)).toBe(text);
  });
});

describe('BRANNOW', () => {
  it('holds 34 keys starting from the console', () => {
    expect(Object.keys(BRANNOW_DEFAULTS)).toHaveLength(34);
    expect(Object.keys(BRANNOW_DEFAULTS).slice(0, 2)).toEqual(['console', 'crunch']);
  });

  it.each(BRANNOW_CONSOLES.map((c, i) => [c.name, i]))('crushes %s to 2 bits and an eighth of its rate at full crunch', (_, i) => {
    const { bits, rate } = effectiveCrush(i, { crunch: 1, bias: 0.5 });
    expect(bits).toBe(2);
    expect(rate).toBeCloseTo(BRANNOW_CONSOLES[i].rate / 8, 9);
  });

  it.each([
    [{ crunch: 0, bias: 0.5 }, 7, 16744],
    [{ crunch: 0.5, bias: 0 }, 4.5, 16744],
    [{ crunch: 0.5, bias: 1 }, 7, 16744 * 2 ** -1.5],
  ])('HOME 8 with %o runs at %s bits and %s Hz', (settings, bits, rate) => {
    const crushed = effectiveCrush(1, settings);
    expect(crushed.bits).toBeCloseTo(bits, 9);
    expect(crushed.rate).toBeCloseTo(rate, 6);
  });
});

describe('OMBRY', () => {
  it('holds 36 native keys, tuned to 110 Hz, and the page default means the same tune', () => {
    expect(Object.keys(OMBRY_NATIVE_DEFAULTS)).toHaveLength(36);
    expect(OMBRY_NATIVE_DEFAULTS.tune).toBe(110);
    expect(ombryTuneHz(UNIT_DEFAULTS.ombry.tune)).toBeCloseTo(110, 9);
  });

  it.each([[0, 30], [1, 800], [0.5, Math.sqrt(30 * 800)]])('page tune %s is %s Hz and back', (v, hz) => {
    expect(ombryTuneHz(v)).toBeCloseTo(hz, 9);
    expect(ombryTuneToPage(hz)).toBeCloseTo(v, 12);
  });
});

describe('SKERRIN', () => {
  it('holds 23 keys whose defaults are the unit\'s page defaults', () => {
    expect(Object.keys(SKERRIN_MODEL)).toHaveLength(23);
    for (const [key, { def }] of Object.entries(SKERRIN_MODEL)) {
      if (key in UNIT_DEFAULTS.skerrin)
        expect(UNIT_DEFAULTS.skerrin[key], key).toBe(def);
    }
  });

  it.each([
    ['pressure', 0.55, '1010 hPa'], ['humidity', 0.45, '45%'], ['wind', 1, '80 kt'], ['storm', 0.1, 'Clear'],
    ['storm', 0.35, 'Thunderstorms'], ['storm', 0.84, 'Severe'], ['storm', 0.85, 'Derecho'], ['temp', 0, '-20 °C'],
    ['temp', 0.3, '0 °C'], ['cell', 0.35, '55 km'], ['split', 1, 'Bands'], ['path', 3, 'Figure 8'],
    ['rate', 4, '8 bars'], ['front', 0.6, '216°'], ['output', 0.5, '+0.0 dB'], ['output', 0.25, '-6.0 dB'],
    ['output', 1, '+12.0 dB'], ['kx', 0.5, 'C'], ['sx', 0.66, 'R 32'], ['hx', 0.32, 'L 36'], ['ky', 0.55, '45% far'],
    ['stormX', 0.6, '30 km E'], ['stormY', 0.42, '24 km N'], ['stormY', 0.5, '0 km N'], ['_mix', 1, '100%'],
  ])('%s at %s reads %s', (key, v, text) => {
    expect(skerrinText(key, v)).toBe(text);
  });

  it.each([[975, 'STORMY'], [980, 'RAIN'], [1010, 'CHANGE'], [1029, 'FAIR'], [1030, 'VERY DRY']])('%s hPa is %s',
    (hpa, word) => expect(barometerWord(hpa)).toBe(word));

  it.each([[0, 0], [1, 1], [3.9, 1], [4, 2], [63, 11], [64, 12], [80, 12]])('%s kt is force %s', (kt, force) => {
    expect(windForce(kt)).toBe(force);
  });

  const storm = (changes) => ({ ...UNIT_DEFAULTS.skerrin, ...changes });

  it.each([
    ['holds at the centre', { path: 2 }, 3.1, { hold: true }, [0.2, -0.16]],
    ['stands still on path Still', { path: 0 }, 1.7, {}, [0.2, -0.16]],
    ['stays at the centre on Drawn without a drawn path', { path: 5 }, 1.7, {}, [0.2, -0.16]],
    ['circles on Tamsel', { path: 2, range: 1, front: 0, stormX: 0.5, stormY: 0.5 }, 2, {}, [0, 0.42]],
    ['sweeps along the front', { path: 1, range: 1, front: 0.25, stormX: 0.5, stormY: 0.5 }, 2, {}, [0, 0.42]],
    ['passes from one side to the other', { path: 4, range: 0.5, front: 0, stormX: 0.5, stormY: 0.5 }, 0, {},
      [-0.336, 0]],
    ['is pulled back to 1.15 from a corner', { path: 0, stormX: 1, stormY: 1 }, 0, {},
      [1.15 / Math.SQRT2, 1.15 / Math.SQRT2]],
    ['follows a drawn path, interpolating', { path: 5, rate: 0 }, 0.5, { drawn: [[0, 0], [1, 1]] }, [0.5, 0.5]],
    ['closes a drawn path back to its first point', { path: 5, rate: 0 }, 1.75, { drawn: [[0, 0], [1, 1]] },
      [0.25, 0.25]],
  ])('%s', (_, p, beat, options, expected) => {
    const [x, y] = stormPosition(storm(p), beat, options);
    expect(x).toBeCloseTo(expected[0], 9);
    expect(y).toBeCloseTo(expected[1], 9);
  });

  it('exposes a station in the eye fully and falls off over the cell', () => {
    const p = storm({ cell: 0.35 });
    const [kick] = SKERRIN_STATIONS;
    expect(stationExposure(p, kick, [0, 0.1])).toBeCloseTo(1, 12);
    const width = 0.12 + 0.55 * 0.35;
    expect(stationExposure(p, kick, [width, 0.1])).toBeCloseTo(Math.exp(-1), 12);
  });
});
