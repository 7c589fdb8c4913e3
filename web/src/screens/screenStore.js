// The rack screen's own state beside the rack: presets and favourites, A/B, the
// case finish, the preset browser and menu, and macro editing with learn mode.
// Its actions change the rack through the rack store, which sends what changed.
import { localStore } from '../bridge/localStore.js';
import { withAutomaticMacros } from '../model/macroFiller.js';
import { addMacro, addMacroTarget, backToAutomatic, removeMacroTarget, renameMacro, setMacroTargetEnd }
  from '../model/macroEdits.js';
import { moveUnit, toggleOff, toggleSmall, toggleSolo, toggleUnit } from '../model/rackMoves.js';
import { FACTORY_RACK_PRESETS } from '../model/rackPresets.js';
import { initialRack, rackFromPreset, setUnitValue, userPresetFromRack } from '../model/rackState.js';
import { macroKeys } from '../model/unitDefaults.js';
import { heldValue } from '../model/valueRanges.js';
import {
  FAVOURITES_KEY, readFavourites, readUserPresets, savedPresetName, UNREADABLE_SUFFIX, USER_GROUP, USER_PRESETS_KEY,
} from '../model/userPresets.js';
import { NO_PRESETS } from '../protocol/unitPresetChoice.js';
import { AB_START, flipAB } from './abCompare.js';
import { allPresets, browserForPreset, chooseGroup, initialPreset, stepPresetFrom } from './presetCatalogue.js';

export const FINISHES = Object.freeze(['walnut', 'maple', 'ebony', 'slate']);
const RACK_LEVELS = Object.freeze(['inF', 'outF', 'mix']);
// What a save calls a rack that came from no preset.
export const UNNAMED_RACK = 'Init Rack';

const BROWSER_START = Object.freeze({ group: USER_GROUP, sub: '', cat: '', tone: '', search: '',
  favouritesOnly: false });

// The rack and preset name a fresh screen starts on.
export function startingRack(factory = FACTORY_RACK_PRESETS) {
  const first = initialPreset(factory);
  return { rack: withAutomaticMacros(first ? rackFromPreset(first) : initialRack()), cur: first?.name ?? '' };
}

// A unit's values with a unit preset laid over them, and that preset's index.
function withUnitPreset(rack, unit, preset, index) {
  if (!preset || !rack.p[unit])
    return rack;
  const values = { ...rack.p[unit], preset: index };
  for (const [key, value] of Object.entries(preset.rack ?? {})) {
    const v = heldValue(unit, key, value);
    if (v !== undefined && key !== 'preset')
      values[key] = v;
  }
  return { ...rack, p: { ...rack.p, [unit]: values } };
}

// rackStore: the screen's rack store; store: local storage; factory: the factory rack
// presets; unitPresets: the unit preset registry; holdsLoop: whether the page's
// audio engine holds a loop (a preset then keeps the tempo, as in FREE).
export function createScreenStore({ rackStore, store = localStore, factory = FACTORY_RACK_PRESETS,
  unitPresets = NO_PRESETS, holdsLoop = () => false }) {
  const storedPresetsText = store.read(USER_PRESETS_KEY);
  const storedFavouritesText = store.read(FAVOURITES_KEY);
  const presets = readUserPresets(storedPresetsText);
  const favourites = readFavourites(storedFavouritesText);
  const first = initialPreset(factory);
  const listeners = new Set();
  let state = Object.freeze({
    userPresets: presets.list,
    favourites: favourites.list,
    // Stored lists that could not be read in full (the browser says so).
    unreadable: Object.freeze({ presets: presets.damaged, favourites: favourites.damaged }),
    ab: AB_START,
    finish: 0,
    menuOpen: false,
    browser: first ? browserForPreset(BROWSER_START, first) : BROWSER_START,
    mapper: null,
    learn: false,
  });

  function publish(next) {
    state = Object.freeze({ ...state, ...next });
    listeners.forEach((listener) => listener());
  }

  // Writes a list; the first write over text that could not be read in full keeps
  // that text aside first.
  const keptAside = new Set();
  function writeList(key, list, damaged, originalText) {
    if (damaged && !keptAside.has(key)) {
      keptAside.add(key);
      if (store.read(key + UNREADABLE_SUFFIX) === null)
        store.write(key + UNREADABLE_SUFFIX, originalText);
    }
    store.write(key, JSON.stringify(list));
  }

  function setUserPresets(list) {
    publish({ userPresets: list });
    writeList(USER_PRESETS_KEY, list, presets.damaged, storedPresetsText);
  }

  const rack = () => rackStore.getState().rack;
  const cur = () => rackStore.getState().cur;
  const everyPreset = () => allPresets(factory, state.userPresets);

  function loadPreset(preset) {
    const loaded = rackFromPreset(preset);
    const { sync } = rackStore.getState();
    if (!sync || holdsLoop())
      loaded.bpm = rack().bpm;
    rackStore.replace({ rack: loaded, cur: preset.name, bypassed: false });
    publish({ menuOpen: false, browser: browserForPreset(state.browser, preset) });
  }

  function loadInitial() {
    if (first) {
      loadPreset(first);
      return;
    }
    const start = startingRack(factory);
    rackStore.replace({ rack: start.rack, cur: start.cur, bypassed: false });
  }

  const updateRack = (update) => rackStore.updateRack(update);

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    // The setter every panel and strip uses. In learn mode, with a mapper open, the
    // first drivable control that moves joins that macro, and learning ends.
    setValue(unit, key, value) {
      const learning = state.learn && state.mapper !== null && macroKeys(unit).includes(key);
      updateRack((r) => setUnitValue(learning ? addMacroTarget(r, state.mapper, unit, key) : r, unit, key, value));
      if (learning)
        publish({ learn: false });
    },
    turnMacro: (index, value) => rackStore.turnMacro(index, value),
    choosePreset: (unit, index) => updateRack((r) => withUnitPreset(r, unit, unitPresets[unit]?.[index], index)),
    toggleUnit: (unit) => updateRack((r) => toggleUnit(r, unit)),
    moveUnit: (unit, position) => updateRack((r) => moveUnit(r, unit, position)),
    toggleOff: (unit) => updateRack((r) => toggleOff(r, unit)),
    toggleSmall: (unit) => updateRack((r) => toggleSmall(r, unit)),
    toggleSolo: (unit) => updateRack((r) => toggleSolo(r, unit)),
    setBypassed: (on) => rackStore.setBypassed(on),
    // The input and output faders and the rack's mix.
    setRackLevel: (key, value) => updateRack((r) => (RACK_LEVELS.includes(key) && Number.isFinite(value)
      && r[key] !== value ? { ...r, [key]: Math.min(1, Math.max(0, value)) } : r)),

    loadPreset,
    stepPreset(d) {
      const next = stepPresetFrom(everyPreset(), cur(), d);
      if (next)
        loadPreset(next);
    },
    // Loads the current preset again ("↺"); a rack from no preset goes back to the start.
    revert() {
      const current = everyPreset().find((p) => p.name === cur());
      if (current)
        loadPreset(current);
      else
        loadInitial();
    },
    savePreset() {
      const name = savedPresetName(cur() || UNNAMED_RACK, everyPreset().map((p) => p.name));
      setUserPresets([...state.userPresets, userPresetFromRack(rack(), name)]);
      rackStore.setCurrentPreset(name);
      publish({ browser: chooseGroup({ ...state.browser, search: '', favouritesOnly: false }, factory, USER_GROUP) });
    },
    deletePreset(name) {
      if (!state.userPresets.some((p) => p.name === name))
        return;
      setUserPresets(state.userPresets.filter((p) => p.name !== name));
      if (name === cur())
        loadInitial();
    },
    flipAB() {
      const flipped = flipAB(state.ab, { rack: rack(), cur: cur() });
      publish({ ab: flipped.ab });
      if (flipped.show)
        rackStore.replace({ rack: flipped.show.rack, cur: flipped.show.cur });
    },
    toggleFavourite(name) {
      const list = state.favourites.includes(name) ? state.favourites.filter((n) => n !== name)
        : [...state.favourites, name];
      publish({ favourites: list });
      writeList(FAVOURITES_KEY, list, favourites.damaged, storedFavouritesText);
    },
    nextFinish: () => publish({ finish: (state.finish + 1) % FINISHES.length }),
    setMenuOpen: (open) => publish({ menuOpen: open === true }),

    // The browser.
    setSearch: (search) => publish({ browser: { ...state.browser, search: String(search) } }),
    toggleFavouritesOnly: () => publish({ browser: { ...state.browser,
      favouritesOnly: !state.browser.favouritesOnly } }),
    chooseGroup: (group) => publish({ browser: chooseGroup(state.browser, factory, group) }),
    chooseSub: (sub) => publish({ browser: chooseGroup({ ...state.browser, sub }, factory, state.browser.group) }),
    chooseTone: (tone) => publish({ browser: chooseGroup({ ...state.browser, tone }, factory, state.browser.group) }),
    chooseCategory: (cat) => publish({ browser: { ...state.browser, cat } }),

    // Macro editing.
    openMapper: (index) => publish({ mapper: state.mapper === index ? null : index, learn: false }),
    closeMapper: () => publish({ mapper: null, learn: false }),
    toggleLearn: () => publish({ learn: state.mapper !== null && !state.learn }),
    addMacro() {
      const before = rack().macros.length;
      updateRack(addMacro);
      if (rack().macros.length > before)
        publish({ mapper: before, learn: false });
    },
    renameMacro: (index, name) => updateRack((r) => renameMacro(r, index, name)),
    addMacroTarget: (index, unit, key) => updateRack((r) => addMacroTarget(r, index, unit, key)),
    removeMacroTarget: (index, target) => updateRack((r) => removeMacroTarget(r, index, target)),
    setMacroTargetEnd: (index, target, end, percent) =>
      updateRack((r) => setMacroTargetEnd(r, index, target, end, percent)),
    backToAutomatic(index) {
      updateRack((r) => backToAutomatic(r, index));
      publish({ mapper: null, learn: false });
    },
  };
}
