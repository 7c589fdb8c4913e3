// HALVERN's 25 module parameters in processing order: module, label, range, scale
// ("log" maps and blends geometrically, "choice" takes whole values) and how each
// value reads.
const param = (id, label, min, max, scale, text, extra = {}) =>
  Object.freeze({ id, module: id.split('.')[0], label, min, max, scale, text, ...extra });

export const GRIT_CHARACTERS = Object.freeze(['Tape', 'Tube', 'Sampler', 'Clip']);

export const ERA_PARAMETERS = Object.freeze([
  param('input.gain', 'In gain', -24, 24, 'linear', 'decibels'),
  param('tone.lowShelf', 'Low shelf', -12, 12, 'linear', 'decibels'),
  param('tone.lowMid', 'Low mid', -12, 12, 'linear', 'decibels'),
  param('tone.highMid', 'High mid', -12, 12, 'linear', 'decibels'),
  param('tone.top', 'Top', -12, 12, 'linear', 'decibels'),
  param('grit.drive', 'Drive', 0, 100, 'linear', 'percent'),
  param('grit.character', 'Character', 0, 3, 'choice', 'choice', { choices: GRIT_CHARACTERS }),
  param('grit.bits', 'Bits', 4, 24, 'linear', 'bits'),
  param('grit.rate', 'Rate', 8000, 48000, 'log', 'frequency'),
  param('filter.lowpass', 'Lowpass', 200, 20000, 'log', 'frequency'),
  param('filter.highpass', 'Highpass', 20, 2000, 'log', 'frequency'),
  param('filter.resonance', 'Resonance', 0, 100, 'linear', 'percent'),
  param('squash.threshold', 'Threshold', -40, 0, 'linear', 'decibels'),
  param('squash.ratio', 'Ratio', 1, 20, 'log', 'ratio'),
  param('squash.attack', 'Attack', 0.1, 50, 'log', 'milliseconds'),
  param('squash.release', 'Release', 20, 800, 'log', 'milliseconds'),
  param('hit.transient', 'Transient', -100, 100, 'linear', 'signedPercent'),
  param('hit.sustain', 'Sustain', -100, 100, 'linear', 'signedPercent'),
  param('room.size', 'Size', 0, 100, 'linear', 'percent'),
  param('room.decay', 'Decay', 0.1, 4, 'log', 'seconds'),
  // Off at 0: it blends and fades as a switch, not as a length.
  param('room.gate', 'Gate', 0, 400, 'linear', 'gate', { offAtZero: true }),
  param('room.preDelay', 'Pre-delay', 0, 120, 'linear', 'milliseconds'),
  param('room.damping', 'Damping', 0, 100, 'linear', 'percent'),
  param('output.gain', 'Out gain', -24, 24, 'linear', 'decibels'),
  param('output.sub', 'Sub', 0, 100, 'linear', 'percent'),
]);

export const ERA_PARAMETER_IDS = Object.freeze(ERA_PARAMETERS.map((p) => p.id));
export const eraParameter = (id) => ERA_PARAMETERS.find((p) => p.id === id);

// The six modules between input and output, in their usual processing order, with
// the code each has in a module order.
export const HALVERN_MODULES = Object.freeze(['tone', 'grit', 'filter', 'squash', 'hit', 'room']);
