import { describe, expect, it } from 'vitest';
import { errorText } from './errorText.js';

describe('error panel text', () => {
  it('shows an error object as its message, a line break and its stack', () => {
    const error = new Error('knob exploded');
    expect(errorText(error)).toBe(`knob exploded\n${error.stack}`);
  });

  it.each([
    ['a text', 'plain words', 'plain words'],
    ['a number', 42, '42'],
    ['undefined', undefined, 'undefined'],
    ['an object that cannot become text', Object.create(null), '[object Object]'],
  ])('shows %s thrown as text', (_, thrown, expected) => {
    expect(errorText(thrown)).toBe(expected);
  });
});
