import { describe, expect, it } from 'vitest';
import { withAutomaticMacros } from '../model/macroFiller.js';
import { FAVOURITES_KEY, USER_PRESETS_KEY } from '../model/userPresets.js';
import { createRackStore } from './rackStore.js';
import { createScreenStore, startingRack } from './screenStore.js';

// Local storage in memory; `broken` makes every access fail as a refusing web view does.
function memoryStore(initial = {}, { broken = false } = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    available: () => !broken,
    read: (key) => (broken ? null : map.get(key) ?? null),
    write: (key, text) => !broken && (map.set(key, text), true),
    remove: (key) => map.delete(key),
  };
}

const offline = { inProduct: () => false, send() {}, listen() {} };
const factory = {
  presets: [
    { name: 'Deep', group: 'Effects', cat: 'Depths', chain: ['dovrel', 'halvern'], p: { dovrel: { depth: 0.9 } },
      macros: [], bpm: 92, out: 0 },
    { name: 'Rack Deep', group: 'Drum Bus', cat: 'Glue', chain: ['nettick'], p: {}, macros: [], bpm: 100 },
  ],
  categories: [],
};

function screen({ stored = {}, broken = false, withFactory = false } = {}) {
  const start = startingRack(withFactory ? factory : undefined);
  const rackStore = createRackStore({ bridge: offline, rack: start.rack, cur: start.cur,
    chainRule: withAutomaticMacros });
  const store = memoryStore(stored, { broken });
  const screenStore = createScreenStore({ rackStore, store, factory: withFactory ? factory : undefined });
  return { rackStore, screenStore, store, rack: () => rackStore.getState().rack, cur: () => rackStore.getState().cur };
}

describe('learn mode', () => {
  it('maps the first drivable control that moves into the open macro, once, and then ends', () => {
    const { rackStore, screenStore, rack } = screen();
    rackStore.updateRack((r) => ({ ...r, macros: r.macros.slice(0, 2) }));
    screenStore.addMacro();
    const index = 2;
    expect(rack().macros[index]).toEqual({ name: 'Macro 3', tg: '', v: 0.5, t: [], custom: true });
    expect(screenStore.getState().mapper).toBe(index);
    screenStore.toggleLearn();
    screenStore.setValue('tamsel', 'bodyR', 3);
    expect(screenStore.getState().learn).toBe(true);
    screenStore.setValue('dovrel', 'sonar', 0.8);
    expect(screenStore.getState().learn).toBe(false);
    screenStore.toggleLearn();
    screenStore.setValue('dovrel', 'sonar', 0.7);
    expect(rack().macros[index]).toMatchObject({ t: [['dovrel', 'sonar', 0, 1]], custom: true });
    expect(rack().p.dovrel.sonar).toBe(0.7);
  });

  it('maps nothing without an open mapper', () => {
    const { screenStore, rack } = screen();
    const macros = rack().macros;
    screenStore.toggleLearn();
    screenStore.setValue('dovrel', 'sonar', 0.8);
    expect(rack().macros).toBe(macros);
  });
});

describe('the chain', () => {
  it('re-derives the macros when the chain changes, and not when it only reorders', () => {
    const { screenStore, rack } = screen();
    expect(rack().macros.map((m) => m.name)).toEqual(['Heat', 'Depth', 'Tamsel', 'Diffuse', 'Mass', 'Hammer']);
    screenStore.toggleUnit('brasken');
    expect(rack().macros.map((m) => m.name)).toEqual(['Depth', 'Tamsel', 'Diffuse', 'Mass', 'Sonar', 'Tilt']);
    const macros = rack().macros;
    screenStore.moveUnit('vardle', 0);
    expect(rack().chain[0]).toBe('vardle');
    expect(rack().macros).toBe(macros);
  });
});

describe('user presets', () => {
  it('save as "(mine)" names, go to Mine, are stored, and delete back to the start', () => {
    const { screenStore, store, cur } = screen();
    screenStore.savePreset();
    screenStore.savePreset();
    expect(cur()).toBe('Init Rack (mine 2)');
    expect(screenStore.getState().browser.group).toBe('Mine');
    expect(JSON.parse(store.map.get(USER_PRESETS_KEY)).map((p) => p.name))
      .toEqual(['Init Rack (mine)', 'Init Rack (mine 2)']);

    screenStore.setValue('dovrel', 'depth', 0.1);
    screenStore.deletePreset('Init Rack (mine 2)');
    expect(cur()).toBe('');
    expect(screenStore.getState().userPresets.map((p) => p.name)).toEqual(['Init Rack (mine)']);
  });

  it('step through the factory presets and then the user\'s, wrapping', () => {
    const { screenStore, cur } = screen({ withFactory: true });
    expect(cur()).toBe('Rack Deep');
    screenStore.savePreset();
    const names = [1, 1, 1, -1].map((d) => (screenStore.stepPreset(d), cur()));
    expect(names).toEqual(['Deep', 'Rack Deep', 'Rack Deep (mine)', 'Rack Deep']);
  });

  it('load with their own tempo in SYNC and keep the rack\'s in FREE, and switch BYPASS off', () => {
    const { rackStore, screenStore, rack } = screen({ withFactory: true });
    rackStore.setBypassed(true);
    screenStore.loadPreset(factory.presets[0]);
    expect([rack().bpm, rack().p.dovrel.depth, rackStore.getState().bypassed]).toEqual([92, 0.9, false]);
    rackStore.setSync(false);
    rackStore.setBpm(133);
    screenStore.loadPreset(factory.presets[1]);
    expect(rack().bpm).toBe(133);
  });

  it('keep what storage could not read aside before writing over it', () => {
    const { screenStore, store } = screen({ stored: { [USER_PRESETS_KEY]: '[{"name":"Half', [FAVOURITES_KEY]: '7' } });
    expect(screenStore.getState()).toMatchObject({ userPresets: [], favourites: [],
      unreadable: { presets: true, favourites: true } });
    screenStore.savePreset();
    screenStore.toggleFavourite('Init Rack (mine)');
    expect(store.map.get(`${USER_PRESETS_KEY}.unreadable`)).toBe('[{"name":"Half');
    expect(store.map.get(`${FAVOURITES_KEY}.unreadable`)).toBe('7');
    expect(JSON.parse(store.map.get(FAVOURITES_KEY))).toEqual(['Init Rack (mine)']);
  });

  it('work on in memory when storage refuses', () => {
    const { screenStore } = screen({ broken: true });
    screenStore.savePreset();
    screenStore.toggleFavourite('Init Rack (mine)');
    expect(screenStore.getState().userPresets).toHaveLength(1);
    expect(screenStore.getState().favourites).toEqual(['Init Rack (mine)']);
  });
});

describe('A/B through the screen', () => {
  it('compares two versions of the rack', () => {
    const { screenStore, rack } = screen();
    screenStore.setValue('dovrel', 'depth', 0.2);
    screenStore.flipAB();
    expect(rack().p.dovrel.depth).toBe(0.2);
    screenStore.setValue('dovrel', 'depth', 0.8);
    screenStore.flipAB();
    expect(rack().p.dovrel.depth).toBe(0.2);
    screenStore.flipAB();
    expect(rack().p.dovrel.depth).toBe(0.8);
    expect(screenStore.getState().ab.side).toBe('B');
  });
});
