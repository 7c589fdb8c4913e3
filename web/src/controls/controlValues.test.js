import { describe, expect, it } from 'vitest';
import {
  faderCapTop, knobDragValue, knobKeyValue, knobWheelValue, padKeyValue, padPointValue, stepPresetIndex,
} from './controlValues.js';

describe('the knob', () => {
  it.each([
    ['150 px up covers the range', 0, 300, 150, 1],
    ['75 px down takes half', 0.8, 100, 175, 0.3],
    ['held at the top', 0.9, 100, -400, 1],
    ['held at the bottom', 0.1, 100, 600, 0],
  ])('drag: %s', (_, start, startY, y, v) => {
    expect(knobDragValue(start, startY, y)).toBeCloseTo(v, 9);
  });

  it.each([
    [0.98, 'ArrowUp', 1], [1, 'ArrowUp', 1], [0.6, 'ArrowRight', 0.65], [0.6, 'ArrowDown', 0.55],
    [0.02, 'ArrowLeft', 0], [0.5, 'Enter', undefined], [0.5, 'PageUp', undefined],
  ])('keys: %f with %s gives %s', (v, key, next) => {
    expect(knobKeyValue(v, key)).toBe(next);
  });

  it.each([[0.5, 80, 0.4], [0.5, -80, 0.6], [0.05, 800, 0], [0.95, -400, 1]])(
    'wheel: %f with a delta of %i gives %f', (v, deltaY, next) => {
      expect(knobWheelValue(v, deltaY)).toBeCloseTo(next, 9);
    });
});

describe('the XY pad and the fader', () => {
  const box = { left: 100, top: 50, width: 200, height: 100 };

  it.each([[200, 100, { x: 0.5, y: 0.5 }], [50, 400, { x: 0, y: 1 }], [350, 20, { x: 1, y: 0 }]])(
    'a press at (%i, %i) sets %j', (x, y, value) => {
      expect(padPointValue(x, y, box)).toEqual(value);
    });

  it.each([
    ['ArrowRight', { x: 0.54, y: 0.5 }], ['ArrowLeft', { x: 0.46, y: 0.5 }], ['ArrowDown', { x: 0.5, y: 0.54 }],
    ['ArrowUp', { x: 0.5, y: 0.46 }], ['Tab', undefined],
  ])('%s moves the point to %j', (key, value) => {
    expect(padKeyValue({ x: 0.5, y: 0.5 }, key)).toEqual(value);
  });

  it.each([[1, 4], [0, 82], [0.5, 43]])('a fader at %f has its cap %i px from the top', (v, top) => {
    expect(faderCapTop(v)).toBe(top);
  });
});

describe('the unit-preset picker', () => {
  it.each([
    [-1, 5, 1, 0], [-1, 5, -1, 4], [0, 5, -1, 4], [4, 5, 1, 0], [2, 5, -1, 1], [2, 0, 1, -1],
  ])('from %i of %i, step %i gives %i', (index, count, direction, next) => {
    expect(stepPresetIndex(index, count, direction)).toBe(next);
  });
});
