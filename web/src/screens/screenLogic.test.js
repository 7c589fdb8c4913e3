import { describe, expect, it } from 'vitest';
import { initialRack } from '../model/rackState.js';
import { AB_START, abTitle, flipAB } from './abCompare.js';
import {
  browserForPreset, browserList, chooseGroup, presetGroups, presetNote, presetPath, stepPresetFrom,
} from './presetCatalogue.js';
import { readTempo, stepTempo, tapTempo, typedTempo } from './tempo.js';

const preset = (name, extra = {}) => ({ name, group: 'Effects', cat: 'Tape & Wax', chain: ['halvern'], p: {},
  macros: [], bpm: 120, ...extra });

describe('A/B', () => {
  const rackA = { ...initialRack(), mix: 0.4 };
  const rackB = { ...initialRack(), mix: 0.9 };

  it('leaves the rack as it is on the first flip, then swaps the two sides with the tempo of now', () => {
    const first = flipAB(AB_START, { rack: rackA, cur: 'Deep' });
    expect(first.show).toBeNull();
    expect(first.ab.side).toBe('B');

    const second = flipAB(first.ab, { rack: rackB, cur: 'Deep' });
    expect(second.ab.side).toBe('A');
    expect(second.show).toEqual({ rack: rackA, cur: 'Deep' });

    const third = flipAB(second.ab, { rack: { ...rackA, bpm: 97 }, cur: 'Deep' });
    expect(third.show).toEqual({ rack: { ...rackB, bpm: 97 }, cur: 'Deep' });
  });

  it.each([
    [AB_START, 'You are on A. Flip to B to compare (B starts as a copy of A: flip, change it, flip back).'],
    [flipAB(AB_START, { rack: initialRack(), cur: '' }).ab, 'You are on B. Flip to A to compare.'],
  ])('titles the button', (ab, title) => {
    expect(abTitle(ab)).toBe(title);
  });
});

describe('the preset order', () => {
  const list = ['One', 'Two', 'Three'].map((name) => preset(name));

  it.each([
    ['Two', 1, 'Three'], ['Three', 1, 'One'], ['One', -1, 'Three'], ['Two', -1, 'One'],
    ['', 1, 'One'], ['', -1, 'Three'], ['Gone', 1, 'One'],
  ])('from "%s", a step of %i gives %s', (from, d, to) => {
    expect(stepPresetFrom(list, from, d).name).toBe(to);
  });

  it('has nothing to step to without presets', () => {
    expect(stepPresetFrom([], 'One', 1)).toBeUndefined();
  });
});

describe('the preset browser', () => {
  const factory = {
    presets: [preset('Reel Glow'), preset('Hall Room', { cat: 'Rooms & Halls', tone: 'subtle', chain: ['quisk'] }),
      preset('Kick Anvil', { group: 'Drums', sub: 'Kicks', cat: 'Anvils', tone: 'character', chain: ['brasken'] }),
      preset('Master Lift', { group: 'Mastering', cat: 'Lift' })],
    categories: [{ group: 'Effects', name: 'Tape & Wax', tone: 'subtle' }, { group: 'Effects', name: 'Rooms & Halls',
      tone: 'subtle' }, { group: 'Drums', sub: 'Kicks', name: 'Anvils', tone: 'character' },
    { group: 'Drums', sub: 'Snares', name: 'Cracks', tone: 'character' }],
  };
  const user = [preset('Reel Glow (mine)', { group: 'Mine', cat: 'Saved', user: true })];
  const browser = { group: 'Effects', sub: '', cat: 'Tape & Wax', tone: '', search: '', favouritesOnly: false };
  const names = (list) => list.presets.map((p) => p.name);

  it.each([
    ['a category', {}, [], 'TAPE & WAX', ['Reel Glow']],
    ['Mine', { group: 'Mine' }, [], 'SAVED', ['Reel Glow (mine)']],
    ['a search over every group by name, unit and group', { search: ' REEL ' }, [], 'RESULTS',
      ['Reel Glow', 'Reel Glow (mine)']],
    ['a search by a chain unit\'s name', { search: 'brask' }, [], 'RESULTS', ['Kick Anvil']],
    ['a search within a tone', { search: 'e', tone: 'subtle' }, [], 'RESULTS', ['Hall Room']],
    ['the favourites, by name', { favouritesOnly: true, search: 'glow' }, ['Reel Glow', 'Hall Room', 'Lost'],
      'FAVOURITES', ['Reel Glow']],
  ])('lists %s', (_, change, favourites, heading, list) => {
    const shown = browserList({ ...browser, ...change }, factory, user, favourites);
    expect([shown.heading, names(shown)]).toEqual([heading, list]);
  });

  it.each([
    [{ favouritesOnly: true }, [], 'No favourites yet. Press ☆ beside a preset to keep it here.'],
    [{ favouritesOnly: true }, ['Reel Glow'], 'No presets match.'],
    [{ group: 'Mine' }, [], 'Nothing saved yet. Change the rack and press SAVE.'],
  ])('says why a list is empty', (change, favourites, empty) => {
    const shown = browserList({ ...browser, ...change, search: change.favouritesOnly ? 'zzz' : '' }, factory, [],
      favourites);
    expect(shown.presets).toEqual([]);
    expect(shown.empty).toBe(empty);
  });

  it('shows the groups that have presets, then Mine', () => {
    expect(presetGroups(factory, user).map((g) => `${g.id} ${g.count}`))
      .toEqual(['Effects 2', 'Drums 1', 'Mastering 1', 'Mine 1']);
    expect(presetGroups({ presets: [], categories: [] }, []).map((g) => g.id)).toEqual(['Mine']);
  });

  it.each([
    ['picks the group\'s first sub-group and a category that passes', browser, 'Drums',
      { group: 'Drums', sub: 'Kicks', cat: 'Anvils' }],
    ['keeps a sub-group the group has', { ...browser, group: 'Drums', sub: 'Snares', cat: 'Cracks' }, 'Drums',
      { sub: 'Snares', cat: 'Cracks' }],
    ['keeps the tone, even when no category passes it', { ...browser, tone: 'subtle' }, 'Drums',
      { sub: 'Kicks', cat: '', tone: 'subtle' }],
    ['leaves the category alone for Mine', browser, 'Mine', { group: 'Mine', cat: 'Tape & Wax' }],
  ])('choosing a group %s', (_, from, group, expected) => {
    expect(chooseGroup(from, factory, group)).toMatchObject(expected);
  });

  it('follows a loaded preset, and drops a tone the preset lacks', () => {
    expect(browserForPreset({ ...browser, tone: 'subtle' }, factory.presets[2]))
      .toMatchObject({ group: 'Drums', sub: 'Kicks', cat: 'Anvils', tone: '' });
    expect(browserForPreset({ ...browser, tone: 'subtle' }, factory.presets[1]).tone).toBe('subtle');
  });

  it.each([
    [factory.presets[2], 'DRUMS › KICKS › ANVILS · CHARACTER', 'EFFECT PRESET · THE LOOP STANDS IN FOR YOUR TRACK'],
    [factory.presets[3], 'MASTERING › LIFT',
      'MASTERING PRESET · FOR THE STEREO MIX BUS; THE LOOP STANDS IN FOR YOUR MIX'],
    [user[0], 'MINE › SAVED', 'YOUR PRESET'],
    [undefined, 'NO PRESET', 'EFFECT PRESET · THE LOOP STANDS IN FOR YOUR TRACK'],
  ])('names %s in the preset bar and the top bar', (p, path, note) => {
    expect([presetPath(p), presetNote(p)]).toEqual([path, note]);
  });
});

describe('the tempo block', () => {
  it.each([['95,5', 95.5], ['300', 240], ['12', 40], ['', undefined], ['.', undefined], ['120.04', 120]])(
    'reads "%s" as %s', (text, bpm) => {
      expect(readTempo(text)).toBe(bpm);
    });

  it('keeps digits, points and commas, five at most', () => {
    expect(typedTempo('1a2b3.4,5678')).toBe('123.4');
  });

  it.each([[120.04, true, true, 120.1], [120.04, true, false, 121], [120.6, false, false, 120],
    [240, true, false, 240], [40.05, false, true, 40]])('steps %f (up %s, fine %s) to %f', (bpm, up, fine, next) => {
    expect(stepTempo(bpm, up, fine)).toBe(next);
  });

  it('taps 120 at 500 ms, starts again after 2 s, and keeps six taps', () => {
    const tap = (times) => times.reduce(({ taps }, t) => tapTempo(taps, t), { taps: [] });
    expect(tap([0]).bpm).toBeUndefined();
    expect(tap([0, 500, 1000]).bpm).toBe(120);
    expect(tap([0, 500, 3000])).toEqual({ taps: [3000], bpm: undefined });
    const seven = tap([0, 400, 900, 1400, 1900, 2400, 2900]);
    expect(seven.taps).toEqual([400, 900, 1400, 1900, 2400, 2900]);
    expect(seven.bpm).toBe(120);
  });
});
