import { describe, expect, it } from 'vitest';
import { pageStateText, readPageState } from './pageState.js';
import { initialRack } from './rackState.js';
import { UNIT_DEFAULTS } from './unitDefaults.js';

const current = () => ({ ...initialRack(), bpm: 97, small: { dovrel: true }, solo: 'dovrel', inF: 0.5 });
const stateText = (rack, cur = 'Deep') => JSON.stringify({ v: 1, cur, rack });
const read = (rack, extra) => readPageState(stateText(rack, extra), current());

describe('page state', () => {
  it('writes {"v":1,"cur":...,"rack":...} and reads its own text back unchanged', () => {
    const rack = { ...initialRack(), chain: ['halvern', 'ombry'], off: { ombry: true }, small: { halvern: true },
      solo: 'halvern', macros: [{ name: 'Age', tg: 'older', v: 0.2, t: [['halvern', 'year', 1, 0]], custom: true }],
      bpm: 92.5, inF: 0.6, outF: 0.7, mix: 0.8 };
    rack.p.halvern.fmt = 3;
    const text = pageStateText('Rack Deep', rack);
    expect(text.startsWith('{"v":1,"cur":"Rack Deep","rack":{"chain":')).toBe(true);
    expect(readPageState(text, initialRack())).toEqual({ rack, cur: 'Rack Deep' });
  });

  it.each([
    ['unreadable text', '{"v":1,'],
    ['not text', 42],
    ['no rack', '{"v":1,"cur":"x"}'],
    ['a rack that is a list', '{"rack":[]}'],
    ['no chain', '{"rack":{"p":{}}}'],
    ['a chain that is no list', '{"rack":{"chain":"brasken","p":{}}}'],
    ['no values', '{"rack":{"chain":[]}}'],
    ['values that are a list', '{"rack":{"chain":[],"p":[]}}'],
    ['null', 'null'],
  ])('ignores a state with %s', (_, text) => {
    expect(readPageState(text, current())).toBeNull();
  });

  it('keeps only live units, each once, in the chain', () => {
    const { rack } = read({ chain: ['brasken', 'orvane', 'nobody', 7, 'brasken', '__proto__', 'ravelo'], p: {} });
    expect(rack.chain).toEqual(['brasken', 'ravelo']);
  });

  it('rebuilds every unit\'s values from its defaults, dropping what does not belong', () => {
    const stored = JSON.parse('{"__proto__":{"polluted":1},"brasken":{"heat":0.9,"alloy":2.7,"mix":"1",'
      + '"nonsense":0.3,"__proto__":{"x":1},"hammer":null,"temper":1e999},"quisk":{"time":-4},'
      + '"halvern":{"fmt":9,"year":-0.5,"depth":-3},"mystery":{"a":1},"ravelo":{"cut":0.2,"e00":5,"bogus":1},'
      + '"zephrin":[1,2]}');
    const { rack } = read({ chain: [], p: stored });
    expect(Object.keys(rack.p).sort()).toEqual(Object.keys(UNIT_DEFAULTS).sort());
    expect(rack.p.brasken).toEqual({ ...UNIT_DEFAULTS.brasken, heat: 0.9, alloy: 3 });
    expect(rack.p.quisk.time).toBe(0);
    expect(rack.p.halvern).toMatchObject({ fmt: 5, year: 0, depth: -1 });
    expect(rack.p.ravelo).toEqual({ preset: -1, cut: 0.2, e00: 2 });
    expect(rack.p.zephrin).toEqual(UNIT_DEFAULTS.zephrin);
    expect({}.polluted).toBeUndefined();
    expect(Object.getPrototypeOf(rack.p.brasken)).toBe(Object.prototype);
  });

  it('drops broken flags, solos and macros, and keeps at most six macros', () => {
    const macro = (v, t) => ({ name: 'M', tg: 'tag', v, t, custom: 'yes' });
    const { rack } = read({
      chain: ['dovrel'], p: {},
      off: { dovrel: true, tamsel: 'yes', orvane: true, nobody: true },
      solo: 'orvane',
      macros: [macro(0.3, [['dovrel', 'depth', 0, 1], ['orvane', 'level', 0, 1], ['dovrel', 'preset', 0, 1],
        ['dovrel', 'hull', '0', 1], ['dovrel', 'sonar', -1, 2], ['dovrel', 'constructor', 0, 1]]),
      'junk', macro('half', 'none'), ...Array(6).fill(macro(0.9, []))],
    });
    expect(rack.off).toEqual({ dovrel: true });
    expect(rack.solo).toBeNull();
    expect(rack.macros).toHaveLength(6);
    expect(rack.macros[0]).toEqual({ name: 'M', tg: 'tag', v: 0.3, custom: false,
      t: [['dovrel', 'depth', 0, 1], ['dovrel', 'sonar', 0, 1]] });
    expect(rack.macros[1]).toMatchObject({ v: 0.5, t: [] });
  });

  it('keeps the current tempo, faders, mix, folds and solo where the state lacks them or breaks them', () => {
    const missing = read({ chain: [], p: {} }).rack;
    expect(missing).toMatchObject({ bpm: 97, inF: 0.5, outF: 0.74, mix: 1, small: { dovrel: true }, solo: 'dovrel',
      off: {}, macros: [] });
    const broken = read({ chain: [], p: {}, bpm: 'fast', inF: null, outF: 3, mix: -1, solo: 5 }).rack;
    expect(broken).toMatchObject({ bpm: 97, inF: 0.5, outF: 1, mix: 0, solo: null });
    expect(read({ chain: [], p: {}, bpm: 300.27 }).rack.bpm).toBe(240);
    expect(read({ chain: [], p: {}, bpm: 92.46 }).rack.bpm).toBe(92.5);
  });

  it.each([
    ['Rack Deep', 'Rack Deep'], ['', undefined], [7, undefined],
  ])('takes the preset name %o as %o', (cur, expected) => {
    expect(read({ chain: [], p: {} }, cur).cur).toBe(expected);
  });
});
