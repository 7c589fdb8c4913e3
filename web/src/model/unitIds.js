// The rack's units by id. Unit-id order gives the slot numbers and the host keys.
export const UNIT_IDS = Object.freeze([
  'brasken', 'dovrel', 'tamsel', 'quisk', 'vardle', 'selwick', 'nettick', 'fosker',
  'lumbrel', 'harrick', 'cabbon', 'tosselfx', 'halvern', 'zephrin', 'brannow',
  'skerrin', 'ombry', 'ravelo',
]);

// The order of the effects list in the preset browser.
export const BROWSER_ORDER = Object.freeze([
  'tosselfx', 'halvern', 'zephrin', 'brannow', 'ombry', 'skerrin', 'cabbon', 'lumbrel',
  'harrick', 'ravelo', 'brasken', 'dovrel', 'tamsel', 'quisk', 'vardle', 'selwick',
  'nettick', 'fosker',
]);

// Units with descriptors and default tables that can never be in a chain.
export const DORMANT_IDS = Object.freeze(['orvane', 'tossel', 'glimmerjack', 'cobbet']);

// Every unit with a default table: the live ones, then the dormant ones.
export const ALL_UNIT_IDS = Object.freeze([...UNIT_IDS, ...DORMANT_IDS]);

// Units 12 to 17 take their settings as unit messages rather than host keys.
export const MESSAGE_UNITS = Object.freeze(UNIT_IDS.slice(12));

const liveIds = new Set(UNIT_IDS);
const knownIds = new Set(ALL_UNIT_IDS);
const messageIds = new Set(MESSAGE_UNITS);

export const isLiveUnit = (id) => typeof id === 'string' && liveIds.has(id);
export const isKnownUnit = (id) => typeof id === 'string' && knownIds.has(id);
export const isMessageUnit = (id) => messageIds.has(id);
export const unitIndex = (id) => UNIT_IDS.indexOf(id);
