// The factory rack presets and the groups they are shown in. The groups are fixed;
// the presets and their categories are generated from recipes, which this page does
// not carry yet, so the lists are empty and the browser shows the user's own.
export const RACK_PRESET_GROUPS = Object.freeze([
  { id: 'Effects', note: 'insert on any track', subs: [] },
  { id: 'Drums', note: 'for a drum track or a drum loop',
    subs: ['Kicks', 'Snares', 'Hats', 'Kits', 'Loops', 'Breaks', 'Percussion'] },
  { id: 'Percussion', note: 'for hand drums, shakers, bells and percussion loops', subs: [] },
  { id: 'Guitar', note: 'amps, echoes and motion for guitars', subs: [] },
  { id: 'Bass', note: 'weight, level and grit for bass', subs: [] },
  { id: 'Keys', note: 'pianos, electric pianos and organs', subs: [] },
  { id: 'Drum Bus', note: 'for a whole drum group', subs: [] },
  { id: 'Mastering', note: 'for the stereo mix bus', subs: [] },
].map((group) => Object.freeze(group)));

// The three tones a category can have, and what they mean.
export const PRESET_TONES = Object.freeze([
  ['subtle', 'sits in a mix'],
  ['character', 'an obvious sound'],
  ['experimental', 'broken, extreme, sound design'],
]);

// presets: rack presets in build order; categories: {group, sub, name, blurb, tone}.
export const FACTORY_RACK_PRESETS = Object.freeze({ presets: Object.freeze([]), categories: Object.freeze([]) });

export const INITIAL_PRESET_NAME = 'Rack Deep';
