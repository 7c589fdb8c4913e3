// The era model's data: one anchor setting per ten-year era, the wear of each era,
// the eras' names and colours, the neutral setting, the room types, and the format
// and echo each era is heard through.
export const ANCHOR_YEARS = Object.freeze([1955, 1965, 1975, 1985, 1995, 2005, 2015, 2025]);

// One value per anchor, in anchor order.
export const ANCHOR_VALUES = Object.freeze({
  'input.gain': [0, 0, 0, 0, 0, 0, 0, 0],
  'tone.lowShelf': [-4, -2, 2, 1, 3, 1, 4, 5],
  'tone.lowMid': [3, 2, 1.5, -1, 2, -2, -1, -2],
  'tone.highMid': [2, 1, -1, 3, -2, 2, 1, 1.5],
  'tone.top': [-8, -5, -3, 2, -5, 2, 1, 3],
  'grit.drive': [35, 40, 30, 15, 45, 10, 25, 12],
  // Tape, Tube, Tape, Clip, Sampler, Clip, Clip, Clip
  'grit.character': [0, 1, 0, 3, 2, 3, 3, 3],
  'grit.bits': [24, 24, 24, 16, 12, 16, 24, 24],
  'grit.rate': [48000, 48000, 48000, 32000, 26000, 44100, 48000, 48000],
  'filter.lowpass': [6500, 9000, 12000, 16000, 8500, 18000, 19000, 20000],
  'filter.highpass': [90, 70, 50, 40, 60, 35, 30, 25],
  'filter.resonance': [0, 0, 5, 0, 25, 0, 10, 5],
  'squash.threshold': [-12, -16, -18, -20, -16, -22, -26, -20],
  'squash.ratio': [2, 3, 4, 4, 3, 6, 8, 4],
  'squash.attack': [20, 15, 8, 10, 5, 3, 1, 2],
  'squash.release': [400, 300, 200, 120, 180, 100, 60, 90],
  'hit.transient': [-20, -10, 10, 40, 25, 50, 65, 45],
  'hit.sustain': [10, 5, -30, 20, -10, -20, -40, -25],
  'room.size': [55, 45, 15, 85, 30, 25, 20, 30],
  'room.decay': [1.4, 1, 0.3, 2.2, 0.5, 0.6, 0.4, 0.7],
  'room.gate': [0, 0, 0, 140, 0, 0, 0, 0],
  'room.preDelay': [0, 5, 8, 25, 10, 15, 12, 20],
  'room.damping': [80, 70, 60, 20, 65, 40, 35, 25],
  'output.gain': [0, 0, 0, 0, 0, 0, 0, 0],
  'output.sub': [0, 0, 0, 5, 20, 15, 45, 60],
});

// Wear by anchor, in percent.
export const ANCHOR_WEAR = Object.freeze([65, 45, 30, 15, 35, 5, 3, 0]);

export const FIRST_YEAR = 1950;
export const LAST_YEAR = 2029;
export const YEAR_SPAN = LAST_YEAR - FIRST_YEAR;

export const ERAS = Object.freeze([
  { label: '1950s', firstYear: 1950, name: 'Shellac', colour: '#A8783F' },
  { label: '1960s', firstYear: 1960, name: 'Tungsten', colour: '#D2903A' },
  { label: '1970s', firstYear: 1970, name: 'Console', colour: '#C46B3C' },
  { label: '1980s', firstYear: 1980, name: 'Neon', colour: '#C93F7E' },
  { label: '1990s', firstYear: 1990, name: 'Dust', colour: '#A65240' },
  { label: '2000s', firstYear: 2000, name: 'Digital', colour: '#6E7FB5' },
  { label: '2010s', firstYear: 2010, name: 'Teal', colour: '#5FA3B5' },
  { label: '2020s', firstYear: 2020, name: 'Ice', colour: '#C9D3DF' },
]);

// The value each parameter has at zero depth: a strip that does nothing much.
export const NEUTRAL_VALUES = Object.freeze({
  'input.gain': 0, 'tone.lowShelf': 0, 'tone.lowMid': 0, 'tone.highMid': 0, 'tone.top': 0, 'grit.drive': 0,
  'grit.character': 0, 'grit.bits': 24, 'grit.rate': 48000, 'filter.lowpass': 20000, 'filter.highpass': 20,
  'filter.resonance': 0, 'squash.threshold': -6, 'squash.ratio': 1.5, 'squash.attack': 20, 'squash.release': 200,
  'hit.transient': 0, 'hit.sustain': 0, 'room.size': 0, 'room.decay': 0.3, 'room.gate': 0, 'room.preDelay': 0,
  'room.damping': 50, 'output.gain': 0, 'output.sub': 0,
});

// Values of room.size, room.decay, room.damping, room.preDelay and room.gate.
const roomType = (id, name, hint, size, decay, damping, preDelay, gate) => Object.freeze({
  id, name, hint,
  values: Object.freeze({ 'room.size': size, 'room.decay': decay, 'room.damping': damping,
    'room.preDelay': preDelay, 'room.gate': gate }),
});

export const ROOM_TYPES = Object.freeze([
  roomType('studio', 'Studio', 'Treated, close, controlled', 28, 0.45, 62, 8, 0),
  roomType('live', 'Live room', 'Wood floor, a little air', 55, 1, 45, 12, 0),
  roomType('chamber', 'Chamber', 'Dense, sixties echo chamber', 46, 1.7, 52, 22, 0),
  roomType('hall', 'Hall', 'Long, wide, arms in the air', 86, 2.5, 28, 32, 0),
  roomType('garage', 'Garage', 'Concrete and bright bounce', 40, 0.8, 22, 5, 0),
  roomType('gated', 'Gated', 'Big room, cut off mid-tail', 88, 2.2, 25, 24, 140),
]);

// The playback formats, in the unit's order (the index is the unit's medium mode).
export const MEDIUM_MODES = Object.freeze(['acetate', 'vinyl', 'cassette', 'cd', 'mp3', 'stream']);

// How each format sounds when the era picks it (amount, bandwidth and instability in
// percent; the age is the wear, the noise stays full).
export const FORMAT_MEDIA = Object.freeze({
  acetate: { amount: 70, bandwidth: 35, instability: 40 },
  vinyl: { amount: 45, bandwidth: 75, instability: 25 },
  cassette: { amount: 55, bandwidth: 55, instability: 35 },
  cd: { amount: 20, bandwidth: 100, instability: 0 },
  mp3: { amount: 35, bandwidth: 65, instability: 0 },
  stream: { amount: 15, bandwidth: 100, instability: 0 },
});

// The format each era was heard on, by era index.
export const ERA_FORMATS = Object.freeze(['acetate', 'vinyl', 'vinyl', 'cassette', 'cd', 'mp3', 'stream', 'stream']);

// The throw echo types, in the unit's order, and the one each era reaches for.
export const THROW_MODES = Object.freeze(['tape', 'bbd', 'digital', 'grain']);
export const ERA_THROW_MODES = Object.freeze(['tape', 'tape', 'tape', 'bbd', 'digital', 'digital', 'digital', 'grain']);
