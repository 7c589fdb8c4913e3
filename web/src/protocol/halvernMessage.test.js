import { describe, expect, it } from 'vitest';
import { ERA_RECORDS } from '../model/halvern/eraRecords.js';
import { UNIT_DEFAULTS } from '../model/unitDefaults.js';
import { halvernParams } from './halvernMessage.js';

// The 38 names the native side reads for HALVERN.
const HALVERN_NAMES = ['inGain', 'lowShelf', 'lowMid', 'highMid', 'top', 'drive', 'character', 'bits', 'rate',
  'lowpass', 'highpass', 'resonance', 'threshold', 'ratio', 'attack', 'release', 'transient', 'sustain', 'size',
  'decay', 'gate', 'preDelay', 'damping', 'outGain', 'sub', 'medMode', 'medAmount', 'medAge', 'medBw', 'medInst',
  'medNoise', 'thTime', 'thFb', 'thTone', 'thLevel', 'thMode', 'thSend', 'mix'];

const values = (changes = {}) => ({ ...UNIT_DEFAULTS.halvern, ...changes });
const yearValue = (y) => (y - 1950) / 79;
const ferricGate = ERA_RECORDS.find((r) => r.name === 'Ferric Gate');
const choosing = (record) => ({ halvern: [{ name: record.name, halvern: record }] });

describe('HALVERN at its defaults (1974, room 0.6, 120 BPM)', () => {
  const message = halvernParams(values(), 120);

  it('sends every name the unit reads and nothing else, with the section extras', () => {
    expect(Object.keys(message.p).sort()).toEqual([...HALVERN_NAMES].sort());
    expect(message).toMatchObject({ type: 'params', bypass: {}, thrDb: 6, order: [1, 2, 3, 4, 5, 6] });
  });

  it.each([
    ['lowShelf', 1.6], ['character', 0], ['rate', 48000], ['lowpass', 9000 * (4 / 3) ** 0.9],
    ['size', 18 * 1.12], ['threshold', -17.2], ['sustain', -23.5], ['gate', 0],
  ])('%s follows the era', (key, expected) => {
    expect(message.p[key]).toBeCloseTo(expected, 6);
  });

  it('plays through the era\'s vinyl, worn by the wear, with a tape throw of one beat', () => {
    expect(message.p).toMatchObject({ medMode: 1, medAmount: 0.45, medAge: 0.45, medBw: 0.75, medInst: 0.25,
      medNoise: 1, mix: 0.9, thTime: 0.5, thTone: 0.5, thLevel: 0.6, thMode: 0, thSend: 0 });
    expect(message.p.thFb).toBeCloseTo(0.54, 12);
  });
});

describe('HALVERN from the rack\'s overrides', () => {
  const p = (changes, bpm = 120) => halvernParams(values(changes), bpm).p;

  it.each([
    ['a choice is rounded', { character: 0.9 }, { character: 3 }],
    ['bits are whole', { bits: 0.52 }, { bits: 14 }],
    ['a log value maps geometrically', { rate: 0.5 }, { rate: Math.sqrt(8000 * 48000) }],
    ['the top of a range', { lowpass: 1, outGain: 1 }, { lowpass: 20000, outGain: 24 }],
    ['depth 0 gives the neutral setting', { depth: 0 }, { lowShelf: 0, lowpass: 20000, threshold: -6, ratio: 1.5 }],
    ['half depth goes half way', { depth: 0.5 }, { lowShelf: 0.8 }],
    ['squash at 0 lowers the threshold by 7 dB', { squash: 0 }, { threshold: -10.2 }],
    ['squash holds the threshold in range', { squash: 1, threshold: 0 }, { threshold: -40 }],
    ['a format by index', { fmt: 2.4 }, { medMode: 2 }],
    ['the format\'s sliders', { fAmount: 0.3, fNoise: 0.2, fBand: 0, fInst: 1 },
      { medAmount: 0.3, medNoise: 0.2, medBw: 0, medInst: 1 }],
    ['an echo type, tone and level', { tmode: 2, ttone: 0.2, tlevel: 0.9 }, { thMode: 2, thTone: 0.2, thLevel: 0.9 }],
    ['the throw latch and its pad', { thr: 0.6, tx: 0, ty: 1 }, { thSend: 1, thTime: 0.125, thFb: 0 }],
  ])('%s', (_, changes, expected) => {
    const sent = p(changes);
    for (const [key, v] of Object.entries(expected))
      expect(sent[key]).toBeCloseTo(v, 6);
  });

  it.each([
    [120, 1, 1], [60, 0.5, 0.75], [40, 0, 0.375], [30, 0, 0.375], [240, 1 / 6, 0.25 / 3],
  ])('at %s BPM a tx of %s throws %s s (never slower than 40 BPM)', (bpm, tx, seconds) => {
    expect(p({ tx }, bpm).thTime).toBeCloseTo(seconds, 12);
  });

  it('bypasses the modules whose switch is below a half', () => {
    expect(halvernParams(values({ gritOn: 0, roomOn: 0.4, toneOn: 0.5 }), 120).bypass).toEqual({ grit: true, room: true });
  });
});

describe('HALVERN with a chosen era record', () => {
  const rack = { year: yearValue(1984), room: 0.6, preset: 0 };

  it('lays on the matching record\'s overrides, medium and module order', () => {
    const message = halvernParams(values(rack), 120, choosing(ferricGate));
    expect(message.p).toMatchObject({ gate: 70, size: 85, drive: 40, character: 0, ratio: 6, medMode: 2,
      medAmount: 0.9, medBw: 0.3, medInst: 0.6, medAge: 0.45 });
    expect(message.order).toEqual([6, 2, 3, 1, 5, 4]);
  });

  it.each([
    ['its room is more than 0.03 away', { room: 0.64 }],
    ['its year is more than one year away', { year: yearValue(1986) }],
    ['no preset is chosen', { preset: -1 }],
  ])('follows the era alone when %s', (_, changes) => {
    const message = halvernParams(values({ ...rack, ...changes }), 120, choosing(ferricGate));
    expect(message.p.gate).toBe(140);
    expect(message.p.medAmount).toBe(0.55);
    expect(message.order).toEqual([1, 2, 3, 4, 5, 6]);
  });

  it('falls back to the usual order when a record does not name all six modules', () => {
    const partial = { ...ferricGate, order: ['room', 'grit', 'filter', 'tone', 'hit'] };
    expect(halvernParams(values(rack), 120, choosing(partial)).order).toEqual([1, 2, 3, 4, 5, 6]);
  });

  it('the rack\'s own overrides still win over the record', () => {
    const message = halvernParams(values({ ...rack, gate: 0, fmt: 5 }), 120, choosing(ferricGate));
    expect(message.p.gate).toBe(0);
    expect(message.p.medMode).toBe(5);
  });
});
