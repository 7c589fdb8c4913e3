import { describe, expect, it } from 'vitest';
import { prefsFromEvent, versionFromFrame } from './pageFrames.js';

describe('version from "rackFrame"', () => {
  it.each([
    ['the first version', null, { version: '1.0.0' }, '1.0.0'],
    ['a newer version', '1.0.0', { version: '1.0.1' }, '1.0.1'],
    ['a frame without version', '1.0.0', { meters: {} }, '1.0.0'],
    ['an empty version', '1.0.0', { version: '' }, '1.0.0'],
    ['a version that is an object', '1.0.0', { version: { major: 1 } }, '1.0.0'],
    ['a version that is no number', '1.0.0', { version: Number.NaN }, '1.0.0'],
    ['a numeric version', null, { version: 2 }, '2'],
    ['no frame at all', '1.0.0', undefined, '1.0.0'],
  ])('%s', (_, stored, frame, expected) => {
    expect(versionFromFrame(stored, frame)).toBe(expected);
  });

  it('keeps the stored value when the same version comes again', () => {
    const stored = String('1.0.0');
    expect(versionFromFrame(stored, { version: '1.0.0' })).toBe(stored);
  });
});

describe('device preferences from "gjPrefs"', () => {
  const standalone = { standalone: true, devices: [] };
  it.each([
    ['a standalone payload', null, standalone, standalone],
    ['a payload that is not from the standalone program', null, { standalone: false }, null],
    ['a payload whose flag is only truthy', null, { standalone: 1 }, null],
    ['no payload, after one was kept', standalone, undefined, standalone],
  ])('%s', (_, stored, payload, expected) => {
    expect(prefsFromEvent(stored, payload)).toBe(expected);
  });
});
