import { describe, expect, it } from 'vitest';
import { initialRack } from '../model/rackState.js';
import { applyHostValues, followHostTempo } from './frameToRack.js';

describe('followHostTempo', () => {
  it.each([
    [120.04, 120], [120.06, 120.1], [119.94, 119.9], [97.333, 97.3], [0, 120], [-90, 120], ['130', 120],
    [undefined, 120], [400, 240],
  ])('host %s moves a rack at 120 BPM to %s', (hostBpm, bpm) => {
    expect(followHostTempo(initialRack(), hostBpm).bpm).toBe(bpm);
  });
});

describe('applyHostValues', () => {
  const withMacro = () => ({ ...initialRack(),
    macros: [{ name: 'M', tg: '', v: 0.5, custom: true, t: [['brasken', 'heat', 0.2, 0.8], ['halvern', 'year', 1, 0]] }] });

  it('sets the unit settings that differ and ignores the page\'s own keys', () => {
    const rack = initialRack();
    const next = applyHostValues(rack, [
      { t: 'braskenHeat', v: 0.7 }, { t: 'tamselAirR', v: 0.25 }, { t: 'quiskRings', v: 0.50004 },
      { t: 'rackMix', v: 0.2 }, { t: 'rackIn', v: 0.1 }, { t: 'slot1', v: 0.5 }, { t: 'braskenOn', v: 0 },
      { t: 'halvernOn', v: 0 }, { t: 'unknownKey', v: 1 }, { t: 'foskerCab', v: 'x' }, null,
    ]);
    expect(next.p.brasken.heat).toBe(0.7);
    expect(next.p.tamsel.airR).toBe(1);
    expect(next.p.quisk.rings).toBe(0.5);
    expect([next.mix, next.inF, next.chain, next.off]).toEqual([rack.mix, rack.inF, rack.chain, rack.off]);
    expect(rack.p.brasken.heat).toBe(0.45);
  });

  it('turns a macro with its targets, including a target that runs the other way', () => {
    const next = applyHostValues(withMacro(), [{ t: 'macro1', v: 0.25 }]);
    expect(next.macros[0].v).toBe(0.25);
    expect(next.p.brasken.heat).toBeCloseTo(0.35, 12);
    expect(next.p.halvern.year).toBe(0.75);
  });

  it('leaves the rack itself alone when nothing differs by more than 0.0001', () => {
    const rack = withMacro();
    expect(applyHostValues(rack, [{ t: 'macro1', v: 0.50009 }, { t: 'macro2', v: 0.9 }, { t: 'braskenHeat', v: 0.45 }]))
      .toBe(rack);
    expect(applyHostValues(rack, undefined)).toBe(rack);
  });
});
