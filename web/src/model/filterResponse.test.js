import { describe, expect, it } from 'vitest';
import { readNativeTables } from '../../tests/nativeTables.js';
import { normalise } from './engineeringValues.js';
import { biquadDesign, BiquadType, biquadResponse, cabinetResponse, nettickCurve, nettickOneKnob, selwickResponse,
  selwickTilt, selwickValues } from './filterResponse.js';
import { UNIT_DEFAULTS } from './unitDefaults.js';

describe('biquadDesign', () => {
  const { biquads } = readNativeTables();

  it('designs what the native designer designs', () => {
    expect(biquads.length).toBeGreaterThan(0);
    for (const { shape, frequency, sampleRate, q, gainDb, coefficients } of biquads) {
      const page = biquadDesign(BiquadType[shape], frequency, sampleRate, q, gainDb);
      page.forEach((c, i) => expect(c, `${shape} ${frequency} Hz, coefficient ${i}`).toBeCloseTo(coefficients[i], 12));
    }
  });
});

describe('biquadResponse', () => {
  const fs = 48000;
  it.each([
    ['a low-pass passes DC', biquadDesign(BiquadType.lowPass, 1000, fs, Math.SQRT1_2, 0), 1, 0],
    ['a low-pass is 3 dB down at its corner', biquadDesign(BiquadType.lowPass, 1000, fs, Math.SQRT1_2, 0), 1000, -3.01],
    ['a high-pass passes the top', biquadDesign(BiquadType.highPass, 100, fs, Math.SQRT1_2, 0), 20000, 0],
    ['a peak reaches its gain', biquadDesign(BiquadType.peak, 2000, fs, 1, 6), 2000, 6],
    ['a band-pass peaks at 0 dB', biquadDesign(BiquadType.bandPass, 2000, fs, 2, 0), 2000, 0],
    ['a low shelf holds its gain below', biquadDesign(BiquadType.lowShelf, 200, fs, 1, -9), 10, -9],
    ['a high shelf holds its gain above', biquadDesign(BiquadType.highShelf, 2000, fs, 1, 4), 20000, 4],
  ])('%s', (_, coefficients, f, db) => {
    expect(biquadResponse(coefficients, f, fs)).toBeCloseTo(db, 1);
  });
});

const selwick = (changes) => ({ ...UNIT_DEFAULTS.selwick, ...changes });
const gain = (db) => normalise('selwick', 'low', db);

describe('SELWICK', () => {
  it('reads its values, with switched-off bands and tiny gains flat', () => {
    const v = selwickValues(selwick({ low: gain(6), lowOn: 0, mid: gain(0.004), high: gain(-3), hpOn: 1 }));
    expect(v).toMatchObject({ hpOn: true, low: 0, mid: 0, out: 0 });
    expect(v.high).toBeCloseTo(-3, 9);
    expect(v.hp).toBeCloseTo(35, 9);
    expect(v.midHz).toBeCloseTo(740, 9);
  });

  it.each([
    ['flat at its defaults', {}, 1000, undefined, 0],
    ['the low shelf alone', { low: gain(6) }, 20, 'low', 6],
    ['the high shelf in the sum', { high: gain(-4) }, 20000, undefined, -4],
    ['the mid band at its frequency', { mid: gain(5) }, 740, 'mid', 5],
    ['the output gain', { out: normalise('selwick', 'out', 3) }, 1000, undefined, 3],
    ['no high-pass while it is off', {}, 20, 'hp', 0],
    ['the high-pass 3 dB down at its corner', { hpOn: 1 }, 35, 'hp', -3.01],
  ])('responds %s', (_, changes, f, band, db) => {
    expect(selwickResponse(selwick(changes), f, 48000, band)).toBeCloseTo(db, 1);
  });

  it.each([
    [{ low: gain(-3), high: gain(3) }, 3],
    [{ low: gain(-3), high: gain(3.2) }, 3.2],
    [{ low: gain(-3), high: gain(3.3) }, undefined],
    [{}, 0],
  ])('reads a tilt from %o as %s', (changes, tilt) => {
    const result = selwickTilt(selwick(changes));
    if (tilt === undefined)
      expect(result).toBeUndefined();
    else
      expect(result).toBeCloseTo(tilt, 9);
  });
});

describe('NETTICK', () => {
  it.each([
    ['no reduction at ratio 1', -10, -20, 1, 4, 0],
    ['hard knee above', -10, -20, 4, 0, 7.5],
    ['hard knee below', -30, -20, 4, 0, 0],
    ['below the knee', -23, -20, 2, 4, 0],
    ['above the knee', -16, -20, 2, 4, 2],
    ['inside the knee', -20, -20, 2, 4, 0.25],
  ])('%s', (_, x, T, R, W, gr) => {
    expect(nettickCurve(x, T, R, W)).toBeCloseTo(gr, 12);
  });

  const nettick = (thresh, ratio) => ({ ...UNIT_DEFAULTS.nettick, thresh: normalise('nettick', 'thresh', thresh),
    ratio: normalise('nettick', 'ratio', ratio) });
  it.each([
    [-10, 1, 0], [-25, 13 / 3, 50], [-25, 4.25, 50], [-25, 4.2, undefined], [-40, 1 + 100 / 15, 100],
    [-4, 1, undefined],
  ])('threshold %s dB, ratio %s is the one knob at %s', (thresh, ratio, knob) => {
    const result = nettickOneKnob(nettick(thresh, ratio));
    if (knob === undefined)
      expect(result).toBeUndefined();
    else
      expect(result).toBeCloseTo(knob, 9);
  });
});

describe('FOSKER cabinets', () => {
  it('are flat without a cabinet, and cut the lows and highs of each voice', () => {
    expect(cabinetResponse(0, 0.35, 0.25, 50, 48000)).toBe(0);
    for (const cab of [1, 2, 3]) {
      expect(cabinetResponse(cab, 0.35, 0.25, 30, 48000)).toBeLessThan(-6);
      expect(cabinetResponse(cab, 0.35, 0.25, 16000, 48000)).toBeLessThan(-12);
    }
  });

  it('darkens as the mic moves to the edge and away', () => {
    const at = (mic, dist) => cabinetResponse(2, mic, dist, 5000, 48000);
    expect(at(1, 0)).toBeLessThan(at(0, 0));
    expect(at(0, 1)).toBeLessThan(at(0, 0));
  });
});
