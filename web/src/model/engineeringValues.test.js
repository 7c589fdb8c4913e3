import { describe, expect, it } from 'vitest';
import { normalise, valueOf, valueText } from './engineeringValues.js';
import { UNIT_DEFAULTS } from './unitDefaults.js';

describe('valueText', () => {
  it.each([
    ['nettick', 'release', 0.5815, '130 ms'],
    ['selwick', 'hp', 1, '330 Hz'],
    ['selwick', 'midHz', 1, '8.20 kHz'],
    ['selwick', 'midHz', 0.8, '3.40 kHz'],
    ['fosker', 'out', 1, '+6.0 dB'],
    ['fosker', 'out', 0.75, '0.0 dB'],
    ['selwick', 'out', 2 / 3, '0.0 dB'],
    ['selwick', 'low', 0, '-12.0 dB'],
    ['nettick', 'thresh', 1, '-4.0 dBFS'],
    ['nettick', 'ratio', 1, '12.0:1'],
    ['selwick', 'midQ', 0, 'Q 0.30'],
    ['nettick', 'attack', 0.748042, '24.0 ms'],
    ['fosker', 'drive', 0.36, '36 %'],
    ['nettick', 'blend', 1.5, '100 %'],
  ])('%s %s at %s reads %s', (unit, key, v, text) => {
    expect(valueText(unit, key, v)).toBe(text);
  });

  it('has no text for a key outside the three tables', () => {
    expect(valueText('brasken', 'heat', 0.5)).toBeUndefined();
  });
});

describe('valueOf and normalise', () => {
  it.each([
    ['selwick', 'hp', 0, 20], ['selwick', 'hp', 1, 330], ['selwick', 'hp', -3, 20], ['nettick', 'ratio', 0.5, 6.5],
    ['fosker', 'bass', 2, 12],
  ])('%s %s at %s is %s', (unit, key, x, v) => {
    expect(valueOf(unit, key, x)).toBeCloseTo(v, 9);
  });

  it.each([
    ['selwick', 'hp', 5, 0], ['selwick', 'hp', 1000, 1], ['nettick', 'thresh', -42, 0], ['fosker', 'out', 20, 1],
  ])('%s %s of %s is held at %s', (unit, key, v, x) => {
    expect(normalise(unit, key, v)).toBe(x);
  });

  it('gives the published normalised defaults', () => {
    const expected = {
      selwick: { hp: 0.19962, low: 0.5, midHz: 0.45419, mid: 0.5, midQ: 0.39571, high: 0.5, out: 0.66667 },
      nettick: { thresh: 0.63158, ratio: 0.09091, attack: 0.74804, release: 0.58151, knee: 0.22222, makeup: 0.375,
        sc: 0.52891, blend: 1 },
      fosker: { drive: 0.36, tone: 0.55, bias: 0.18, bass: 0.5, mic: 0.35, dist: 0.25, out: 0.625, blend: 1 },
    };
    for (const [unit, keys] of Object.entries(expected)) {
      for (const [key, v] of Object.entries(keys))
        expect(UNIT_DEFAULTS[unit][key], `${unit} ${key}`).toBeCloseTo(v, 5);
    }
  });
});
