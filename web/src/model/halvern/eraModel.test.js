import { describe, expect, it } from 'vitest';
import { ANCHOR_VALUES, NEUTRAL_VALUES } from './eraAnchors.js';
import { eraIndex, eraValues, eraValueText, eraWear, fadeToNeutral, positionOfValue, valueAtPosition, yearPosition }
  from './eraModel.js';
import { eraParameter, ERA_PARAMETERS } from './eraParameters.js';

const anchorValues = (anchor) => Object.fromEntries(ERA_PARAMETERS.map((p) => [p.id, ANCHOR_VALUES[p.id][anchor]]));
// The room amount that leaves every anchor value as it is only exists for part of
// them, so these compare the parameters the room amount does not touch.
const ROOM_FREE = ERA_PARAMETERS.map((p) => p.id)
  .filter((id) => !['room.size', 'room.decay', 'squash.threshold', 'hit.sustain'].includes(id));
const pick = (values, ids) => Object.fromEntries(ids.map((id) => [id, values[id]]));

describe('positions and blends', () => {
  it.each([
    [1950, 0, 0], [1955, 0, 0], [1960, 0, 0.5], [1974, 1, 0.9], [1985, 3, 0], [2024, 6, 0.9], [2025, 7, 0], [2029, 7, 0],
  ])('%s sits at anchor %s, %s of the way on', (y, anchor, t) => {
    const position = yearPosition(y);
    expect(position.anchor).toBe(anchor);
    expect(position.t).toBeCloseTo(t, 12);
  });

  it('gives the 1955 values from 1950 to 1955 and the 2025 values from 2025 to 2029', () => {
    for (const y of [1950, 1953, 1955])
      expect(pick(eraValues(y, 0.5), ROOM_FREE)).toEqual(pick(anchorValues(0), ROOM_FREE));
    for (const y of [2025, 2029])
      expect(pick(eraValues(y, 0.5), ROOM_FREE)).toEqual(pick(anchorValues(7), ROOM_FREE));
  });

  it.each([
    [1979, 0], [1980, 140], [1989, 140], [1990, 0], [1995, 0],
  ])('a gated room in %s is %s ms', (y, gate) => {
    expect(eraValues(y, 0.5)['room.gate']).toBe(gate);
  });

  it.each([[1979, 0], [1980, 3], [1989, 3], [1990, 2]])('Grit\'s character in %s is choice %s', (y, character) => {
    expect(eraValues(y, 0.5)['grit.character']).toBe(character);
  });

  it('interpolates a log parameter geometrically', () => {
    expect(eraValues(1990, 0.5)['grit.rate']).toBeCloseTo(28844.4, 1);
    expect(eraValues(1960, 0.5)['filter.lowpass']).toBeCloseTo(Math.sqrt(6500 * 9000), 6);
  });

  it.each([
    [0, { 'room.size': 55 * 0.4, 'room.decay': 1.4 * 0.5, 'squash.threshold': -15, 'hit.sustain': -5 }],
    [0.5, { 'room.size': 55, 'room.decay': 1.4 * 1.25, 'squash.threshold': -12, 'hit.sustain': 10 }],
    [1, { 'room.size': 55 * 1.6, 'room.decay': 2.8, 'squash.threshold': -9, 'hit.sustain': 25 }],
    [3, { 'room.size': 55 * 1.6, 'room.decay': 2.8 }],
  ])('a room amount of %s in 1955 shapes the room, squash and sustain', (room, expected) => {
    const values = eraValues(1955, room);
    for (const [id, v] of Object.entries(expected))
      expect(values[id]).toBeCloseTo(v, 9);
  });

  it('holds a big room in range', () => {
    const values = eraValues(1985, 1);
    expect(values['room.size']).toBe(100);
    expect(values['room.decay']).toBe(4);
  });
});

describe('wear and eras', () => {
  it.each([[1950, 65], [1960, 55], [1985, 15], [2020, 1.5], [2029, 0]])('%s wears %s %%', (y, wear) => {
    expect(eraWear(y)).toBeCloseTo(wear, 9);
  });

  it.each([[1950, 0], [1959, 0], [1960, 1], [2019, 6], [2029, 7], [1900, 0], [2100, 7]])('%s is era %s', (y, era) => {
    expect(eraIndex(y)).toBe(era);
  });
});

describe('fadeToNeutral', () => {
  const values = eraValues(1985, 0.5);

  it('keeps the values at full depth and gives the neutral setting at zero, choices aside', () => {
    expect(fadeToNeutral(values, 0.999)).toEqual(values);
    expect(fadeToNeutral(values, 0)).toEqual({ ...NEUTRAL_VALUES, 'grit.character': values['grit.character'] });
  });

  it.each([[0.35, 0], [0.36, 140]])('at depth %s a gate of 140 ms is %s', (depth, gate) => {
    expect(fadeToNeutral(values, depth)['room.gate']).toBe(gate);
  });

  it('fades linear values linearly and log values geometrically', () => {
    const faded = fadeToNeutral(values, 0.5);
    expect(faded['tone.top']).toBeCloseTo(1, 12);
    expect(faded['filter.lowpass']).toBeCloseTo(Math.sqrt(20000 * 16000), 6);
  });
});

describe('positions over a range', () => {
  it.each([
    ['grit.character', 0.5, 2], ['grit.bits', 0.5, 14], ['grit.rate', 0.5, Math.sqrt(8000 * 48000)],
    ['hit.transient', 0, -100], ['room.decay', 1, 4], ['squash.ratio', -1, 1],
  ])('%s at %s is %s', (id, x, v) => {
    const param = eraParameter(id);
    expect(valueAtPosition(param, x)).toBeCloseTo(v, 9);
    if (x >= 0 && param.scale !== 'choice')
      expect(positionOfValue(param, v)).toBeCloseTo(x, 12);
  });
});

describe('texts', () => {
  it.each([
    ['tone.top', 2, '+2.0 dB'], ['tone.top', -5, '\u22125.0 dB'], ['input.gain', 0, '0.0 dB'],
    ['input.gain', -0.01, '0.0 dB'], ['grit.drive', 35.4, '35 %'], ['hit.transient', -20, '\u221220 %'],
    ['hit.transient', 40, '+40 %'], ['hit.sustain', 0.2, '0 %'], ['grit.rate', 28844.4, '28.8 kHz'],
    ['filter.lowpass', 6500, '6.5 kHz'], ['filter.highpass', 90, '90 Hz'], ['grit.rate', 48000, '48 kHz'],
    ['squash.attack', 2.5, '2.5 ms'], ['squash.release', 120, '120 ms'], ['squash.ratio', 4, '4.0:1'],
    ['room.decay', 1.4, '1.40 s'], ['room.gate', 19, 'off'], ['room.gate', 140, '140 ms'], ['grit.bits', 16, '16 bit'],
    ['grit.character', 2, 'Sampler'], ['grit.character', 7, 'Tape'],
  ])('%s at %s reads %s', (id, v, text) => {
    expect(eraValueText(eraParameter(id), v)).toBe(text);
  });
});
