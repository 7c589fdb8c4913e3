import { describe, expect, it } from 'vitest';
import { UNIT_IDS } from '../model/unitIds.js';
import { isUnitKey } from '../model/valueRanges.js';
import { cardKnobs, knobText } from './unitCardLayout.js';

describe('the unit cards', () => {
  it.each(UNIT_IDS)('%s shows knobs on settings it has, its mix among them where it has one', (unit) => {
    const knobs = cardKnobs(unit);
    expect(knobs.length).toBeGreaterThan(0);
    for (const [key] of knobs)
      expect(isUnitKey(unit, key)).toBe(true);
    if (isUnitKey(unit, 'mix'))
      expect(knobs.map(([key]) => key)).toContain('mix');
  });

  it.each([
    ['nettick', 'release', 0.58151, '130 ms'], ['fosker', 'out', 1, '+6.0 dB'], ['halvern', 'year', 0, '1950'],
    ['ombry', 'tune', 1, '800 Hz'], ['brasken', 'heat', 0.456, '46%'],
  ])('reads %s %s at %f as %s', (unit, key, v, text) => {
    expect(knobText(unit, key, v)).toBe(text);
  });
});
