import { describe, expect, it } from 'vitest';
import {
  LAMP_REST, lampStep, limiterLit, PEAK_REST, peakIsOver, peakStep, peakText, vuLampOpacity, vuNeedleAngle, vuStep,
} from './meterBallistics.js';

// Runs a step function over a list of [time in ms, reading] and gives every state.
const run = (step, rest, readings) => {
  let state = rest;
  return readings.map(([now, reading]) => (state = step(state, reading, now)));
};

describe('the VU meter', () => {
  it.each([
    ['-20 dBFS is 0 VU: the needle rises a quarter of the way', -20, -20, -15],
    ['no reading falls towards -20 VU by 8 %', 0, undefined, -1.6],
    ['a lower reading falls by 8 %', 0, -30, -0.8],
    ['at its target it stays', -6, -26, -6],
  ])('%s', (_, shown, dB, next) => {
    expect(vuStep(shown, dB)).toBeCloseTo(next, 9);
  });

  it.each([
    [-25, -48], [-20, -48], [-15, -39], [-10, -30], [-6, -14], [0, 24], [1.5, 36], [3, 48], [9, 48],
  ])('at %f VU the needle stands at %f°', (vu, degrees) => {
    expect(vuNeedleAngle(vu)).toBeCloseTo(degrees, 9);
  });

  it('settles at 0 VU (24°) under a steady -20 dBFS', () => {
    let shown = -20;
    for (let frame = 0; frame < 200; frame++)
      shown = vuStep(shown, -20);
    expect(vuNeedleAngle(shown)).toBeCloseTo(24, 6);
  });

  it.each([[-20, 0.5], [-8.5, 0.75], [3, 1], [10, 1], [-40, 0.5]])('its lamp at %f VU glows at %f', (vu, opacity) => {
    expect(vuLampOpacity(vu)).toBeCloseTo(opacity, 9);
  });
});

describe('the level lamp', () => {
  it('fills and turns hot at 0 dBFS, holds its mark 900 ms, then sinks to the bar', () => {
    const states = run(lampStep, LAMP_REST, [[0, 0], [16, undefined], [900, undefined], [901, undefined],
      [917, undefined]]);
    expect(states[0]).toEqual({ level: 1, hold: 1, holdAt: 0, hot: true });
    expect(states[1].level).toBeCloseTo(0.97, 9);
    expect(states[1].hold).toBe(1);
    expect(states[2].hold).toBe(1);
    expect(states[3].hold).toBeCloseTo(0.988, 9);
    expect(states[4].hold).toBeCloseTo(0.976, 9);
    expect(states.map((s) => s.hot)).toEqual([true, true, true, true, false]);
  });

  it.each([
    ['rises at once', { level: 0.2, hold: 0.2, holdAt: 0, hot: false }, -24, 100, 0.5, 0.5],
    ['falls at most 0.03 a frame', { level: 0.5, hold: 0.5, holdAt: 100, hot: false }, -48, 116, 0.47, 0.5],
    ['the hold never sinks below the bar', { level: 0.6, hold: 0.605, holdAt: 0, hot: false }, -19.2, 2000, 0.6,
      0.6],
    ['nothing counts as silence', { level: 0.02, hold: 0.02, holdAt: 0, hot: false }, undefined, 16, 0, 0.02],
  ])('%s', (_, state, dB, now, level, hold) => {
    const next = lampStep(state, dB, now);
    expect(next.level).toBeCloseTo(level, 9);
    expect(next.hold).toBeCloseTo(hold, 9);
  });
});

describe('the peak readout', () => {
  it('holds -1.2 for a second after a louder reading stops, then follows the readings', () => {
    const readings = [[0, -1.2], [80, -6], [960, -6], [1040, -6.5], [1120, -7], [1200, -3]];
    expect(run(peakStep, PEAK_REST, readings).map((s) => s.held)).toEqual([-1.2, -1.2, -1.2, -6.5, -7, -3]);
  });

  it('starts its second again at every reading as loud as the held one', () => {
    const held = run(peakStep, PEAK_REST, [[0, -2], [900, -2], [1800, -9], [1900, -9]]).map((s) => s.held);
    expect(held).toEqual([-2, -2, -2, -9]);
  });

  it('shows nothing once the readings stop for a second', () => {
    expect(run(peakStep, PEAK_REST, [[0, -4], [1000, undefined]]).map((s) => s.held)).toEqual([-4, undefined]);
  });

  it.each([
    [undefined, '–', false], [-12.34, '-12.3', false], [-0.3, '-0.3', false], [-0.2, '-0.2', true],
    [0.04, '0.0', true], [1.26, '+1.3', true],
  ])('reads %s as "%s" (over: %s)', (held, text, over) => {
    expect([peakText(held), peakIsOver(held)]).toEqual([text, over]);
  });

  it.each([[undefined, false], [0.5, false], [0.51, true]])('lights LIMIT at %s dB of reduction: %s', (gr, lit) => {
    expect(limiterLit(gr)).toBe(lit);
  });
});
