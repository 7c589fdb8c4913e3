import { describe, expect, it } from 'vitest';
import { applyFrameMeters, createMeterState, inputLevel, inputPeak, nettickMeter, outputLevel, outputPeak, unitPeak }
  from './meters.js';

const band = Array.from({ length: 18 }, (_, i) => (i === 6 ? 0.5 : 0));
const freshFrame = { fresh: true, inL: 0.1, inR: 0.2, outL: 1, outR: 0.5, inPeak: 0.25, outPeak: 2, band,
  nettickGr: -3, nettickLv: -12 };

const reads = (s) => ({ inPeak: inputPeak(s), outPeak: outputPeak(s), inLevel: inputLevel(s), outLevel: outputLevel(s),
  nettick: nettickMeter(s), unit6: unitPeak(s, 6), unit0: unitPeak(s, 0) });

describe('meters from frames', () => {
  it('read nothing before the first fresh frame', () => {
    expect(Object.values(reads(createMeterState())).every((v) => v === undefined)).toBe(true);
  });

  it('read decibels of the louder channel and the peaks of a fresh frame', () => {
    const r = reads(applyFrameMeters(createMeterState(), freshFrame, 1000));
    expect(r.inLevel).toBeCloseTo(20 * Math.log10(0.2), 12);
    expect(r.outLevel).toBe(0);
    expect(r.inPeak).toBeCloseTo(-12.04, 2);
    expect(r.outPeak).toBeCloseTo(6.02, 2);
    expect(r.unit6).toBeCloseTo(-6.02, 2);
    expect(r.unit0).toBeUndefined();
    expect(r.nettick).toEqual({ gr: -3, lv: -12 });
  });

  it.each([
    [200, true], [300, true], [301, false],
  ])('keep the last fresh values through frames without meters for 300 ms (%s ms: %s)', (age, stillFresh) => {
    let s = applyFrameMeters(createMeterState(), freshFrame, 1000);
    s = applyFrameMeters(s, { fresh: false }, 1000 + age);
    expect(inputLevel(s) !== undefined).toBe(stillFresh);
    expect(nettickMeter(s) !== undefined).toBe(stillFresh);
  });

  it('take defaults for a fresh frame\'s missing or broken fields, and keep the unit peaks without `band`', () => {
    let s = applyFrameMeters(createMeterState(), freshFrame, 0);
    s = applyFrameMeters(s, { fresh: true, inL: 'loud', nettickLv: null }, 10);
    expect(s).toMatchObject({ inLevel: 0, outLevel: 0, inPeak: 0, outPeak: 0, nettickGr: 0, nettickLv: -120 });
    expect(unitPeak(s, 6)).toBeCloseTo(-6.02, 2);
    expect(inputLevel(s)).toBeUndefined();
  });

  it('read nothing for values at or below 0.00001', () => {
    const s = applyFrameMeters(createMeterState(), { fresh: true, inL: 0.00001, outL: 0.0000101 }, 0);
    expect(inputLevel(s)).toBeUndefined();
    expect(outputLevel(s)).toBeCloseTo(-99.91, 2);
  });
});
