import { describe, expect, it } from 'vitest';
import { rackScale } from './rackScale.js';

describe('rack scale', () => {
  it.each([
    [930, 0.5],
    [1860, 1],
    [2400, 1],
    [558, 0.3],
    [300, 0.3],
    [0, 0.3],
  ])('a %i px wide screen draws the rack at %f', (width, scale) => {
    expect(rackScale(width)).toBeCloseTo(scale, 10);
  });
});
