// The rack presets as the screen offers them: the factory presets followed by the
// user's own, the order ‹ and › step through, and the browser's groups, categories
// and lists.
import { UNIT_DESCRIPTORS } from '../model/unitDescriptors.js';
import { INITIAL_PRESET_NAME, PRESET_TONES, RACK_PRESET_GROUPS } from '../model/rackPresets.js';
import { USER_GROUP } from '../model/userPresets.js';

export const MAX_SEARCH_RESULTS = 80;
const toneText = new Map(PRESET_TONES);

export const allPresets = (factory, user) => [...factory.presets, ...user];

// The factory preset a fresh screen starts on, if there is any.
export const initialPreset = (factory) =>
  factory.presets.find((p) => p.name === INITIAL_PRESET_NAME) ?? factory.presets[0];

// The preset d steps from the named one, wrapping at both ends; from a rack that
// is no preset, › gives the first and ‹ the last.
export function stepPresetFrom(list, name, d) {
  if (list.length === 0)
    return undefined;
  const at = list.findIndex((p) => p.name === name);
  if (at < 0)
    return d > 0 ? list[0] : list[list.length - 1];
  return list[(at + d + list.length) % list.length];
}

export const toneOf = (tone) => toneText.get(tone);

// The group tabs: the factory groups that have presets, then "Mine".
export function presetGroups(factory, user) {
  const groups = RACK_PRESET_GROUPS
    .map((g) => ({ id: g.id, note: g.note, count: factory.presets.filter((p) => p.group === g.id).length }))
    .filter((g) => g.count > 0);
  return [...groups, { id: USER_GROUP, note: 'saved', count: user.length }];
}

export const groupSubs = (group) => RACK_PRESET_GROUPS.find((g) => g.id === group)?.subs ?? [];

const categoryPasses = (c, group, sub, tone) =>
  c.group === group && (!sub || c.sub === sub) && (!tone || c.tone === tone);

export const groupHasTones = (factory, group) => factory.categories.some((c) => c.group === group && c.tone);

export const groupCategories = (factory, group, sub, tone) =>
  factory.categories.filter((c) => categoryPasses(c, group, sub, tone));

// The browser after choosing a group: its sub-group (the current one when the group
// has it), the same tone, and a category that passes both filters.
export function chooseGroup(browser, factory, group) {
  const subs = groupSubs(group);
  const sub = subs.includes(browser.sub) ? browser.sub : (subs[0] ?? '');
  const next = { ...browser, group, sub };
  if (group === USER_GROUP)
    return next;
  const current = factory.categories.find((c) => c.name === browser.cat && categoryPasses(c, group, sub, browser.tone));
  return { ...next, cat: current ? browser.cat : (groupCategories(factory, group, sub, browser.tone)[0]?.name ?? '') };
}

// The browser showing a preset that was just loaded.
export function browserForPreset(browser, preset) {
  return {
    ...browser,
    group: preset.group,
    cat: preset.cat,
    sub: preset.sub ?? '',
    tone: browser.tone && preset.tone !== browser.tone ? '' : browser.tone,
  };
}

const matches = (preset, text) => [preset.name, preset.cat, preset.group, preset.sub, preset.tone]
  .some((field) => typeof field === 'string' && field.toLowerCase().includes(text))
  || preset.chain.some((unit) => UNIT_DESCRIPTORS[unit]?.name.toLowerCase().includes(text));

// What the browser lists: {mode, heading, presets, empty} where mode says whether
// names carry their group and category (search and favourites).
export function browserList(browser, factory, user, favourites) {
  const every = allPresets(factory, user);
  const text = browser.search.trim().toLowerCase();
  if (browser.favouritesOnly) {
    const starred = new Set(favourites);
    const presets = every.filter((p) => starred.has(p.name) && p.name.toLowerCase().includes(text));
    return { mode: 'favourites', heading: 'FAVOURITES', presets,
      empty: favourites.length === 0 ? 'No favourites yet. Press ☆ beside a preset to keep it here.'
        : 'No presets match.' };
  }
  if (text !== '') {
    const presets = every.filter((p) => (!browser.tone || p.tone === browser.tone) && matches(p, text))
      .slice(0, MAX_SEARCH_RESULTS);
    return { mode: 'results', heading: 'RESULTS', presets, empty: 'No presets match.' };
  }
  if (browser.group === USER_GROUP)
    return { mode: 'saved', heading: 'SAVED', presets: user, empty: 'Nothing saved yet. Change the rack and press SAVE.' };
  const presets = factory.presets.filter((p) => p.group === browser.group && p.cat === browser.cat);
  return { mode: 'category', heading: browser.cat.toUpperCase(), presets, empty: 'No presets match.' };
}

// The preset bar's main line: group › sub-group › category · tone, in capitals.
export function presetPath(preset) {
  if (!preset)
    return 'NO PRESET';
  const path = [preset.group, preset.sub, preset.cat].filter(Boolean).join(' › ');
  return (preset.tone ? `${path} · ${preset.tone}` : path).toUpperCase();
}

// The top bar's note on what the preset is for.
export function presetNote(preset) {
  if (preset?.user)
    return 'YOUR PRESET';
  if (preset?.group === 'Mastering')
    return 'MASTERING PRESET · FOR THE STEREO MIX BUS; THE LOOP STANDS IN FOR YOUR MIX';
  if (preset?.group === 'Drum Bus')
    return 'DRUM BUS PRESET · FOR A DRUM GROUP; THE LOOP STANDS IN FOR YOUR DRUMS';
  return 'EFFECT PRESET · THE LOOP STANDS IN FOR YOUR TRACK';
}
