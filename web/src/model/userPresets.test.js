import { describe, expect, it } from 'vitest';
import { initialRack, userPresetFromRack } from './rackState.js';
import { readFavourites, readUserPresets, savedPresetName } from './userPresets.js';

describe('the name a save gives the rack', () => {
  it.each([
    ['Deep', [], 'Deep (mine)'],
    ['Deep', ['Deep (mine)'], 'Deep (mine 2)'],
    ['Deep (mine)', ['Deep (mine)'], 'Deep (mine 2)'],
    ['Deep (mine 2)', ['Deep (mine)', 'Deep (mine 2)'], 'Deep (mine 3)'],
    ['Deep (mine 2)', ['Deep (mine 2)'], 'Deep (mine)'],
    ['Deep (mine 7)', ['Deep (mine)', 'Deep (mine 2)', 'Deep (mine 7)'], 'Deep (mine 3)'],
    ['Anvil Glow (mine) (mine)', ['Anvil Glow (mine) (mine)'], 'Anvil Glow (mine) (mine 2)'],
    ['Mine (minefield)', [], 'Mine (minefield) (mine)'],
  ])('saving from "%s" with %j taken gives "%s"', (current, taken, name) => {
    expect(savedPresetName(current, taken)).toBe(name);
  });
});

describe('stored user presets', () => {
  const saved = userPresetFromRack({ ...initialRack(), chain: ['dovrel', 'halvern'] }, 'Deep (mine)');

  it('read back what a save wrote', () => {
    expect(readUserPresets(JSON.stringify([saved]))).toEqual({ list: [saved], damaged: false });
  });

  it.each([
    ['nothing stored', null, false],
    ['unreadable text', '[{"name":', true],
    ['an object instead of a list', '{"name":"Deep"}', true],
    ['a list of junk', '[1, "two", null, [], {"name": ""}, {"name": 5}]', true],
  ])('give an empty list for %s', (_, text, damaged) => {
    expect(readUserPresets(text)).toEqual({ list: [], damaged });
  });

  it('keep each good entry and check it field by field', () => {
    const text = JSON.stringify([
      { name: 'Wild', group: 'Effects', cat: 'Hacked', user: false, bpm: 999, out: 80,
        chain: ['dovrel', 'dovrel', 'orvane', 'kazoo', 'halvern', 7],
        p: { dovrel: { depth: 7, mix: 'loud', bogus: 1 }, halvern: 'broken', brasken: { heat: 0.2 } },
        macros: [{ name: 'M', v: 9, t: [['dovrel', 'depth', -1, 2], ['kazoo', 'x', 0, 1]] }, 'junk'] },
      { name: 'Wild', chain: [] },
      { name: 'Quiet', out: -300, bpm: 'fast' },
    ]);
    const { list, damaged } = readUserPresets(text);
    expect(damaged).toBe(true);
    expect(list.map((p) => p.name)).toEqual(['Wild', 'Quiet']);
    const [wild, quiet] = list;
    expect(wild).toMatchObject({ group: 'Mine', cat: 'Saved', user: true, bpm: 240, out: 5.2,
      chain: ['dovrel', 'halvern'] });
    expect(Object.keys(wild.p)).toEqual(['dovrel', 'halvern']);
    expect(wild.p.dovrel).toMatchObject({ depth: 1, mix: 1 });
    expect(wild.p.dovrel.bogus).toBeUndefined();
    expect(wild.macros).toEqual([{ name: 'M', tg: '', v: 1, t: [['dovrel', 'depth', 0, 1]], custom: false }]);
    expect(quiet).toMatchObject({ chain: [], p: {}, macros: [], bpm: 120, out: -46.8 });
  });
});

describe('stored favourites', () => {
  it.each([
    ['a list of names', '["Deep", "Anvil Glow"]', ['Deep', 'Anvil Glow'], false],
    ['nothing stored', null, [], false],
    ['unreadable text', 'Deep,Anvil', [], true],
    ['a number', '42', [], true],
    ['names mixed with junk and twins', '["Deep", 3, {"a":1}, "", "Deep", null, "Rain"]', ['Deep', 'Rain'], true],
  ])('%s', (_, text, list, damaged) => {
    expect(readFavourites(text)).toEqual({ list, damaged });
  });
});
