// ZEPHRIN's bands, its full native parameter set with defaults, and its crossovers.
export const ZEPHRIN_BANDS = Object.freeze([
  { index: 0, id: 'sub', name: 'Sub', colour: '#EE6F66', deep: '#9E3F39' },
  { index: 1, id: 'body', name: 'Body', colour: '#EFB443', deep: '#9C7428' },
  { index: 2, id: 'crack', name: 'Crack', colour: '#4FD9A0', deep: '#2C8C64' },
  { index: 3, id: 'air', name: 'Air', colour: '#7D8EF7', deep: '#4B58A8' },
]);

// The 22 settings of each band, in order, with their defaults.
const BAND_WORDS = [['Glow', 0.15], ['Char', 0], ['Punch', 0.5], ['Sustain', 0.5], ['Tone', 0.5], ['Width', 0.5],
  ['Pan', 0.5], ['Echo', 0], ['Note', 5], ['Fb', 0.35], ['Damp', 0.45], ['Ping', 0], ['Duck', 0.3],
  ['Space', 0.1], ['Level', 0.75], ['Mute', 0], ['Solo', 0], ['Atk', 0.7153], ['GlowOn', 1], ['PunchOn', 1],
  ['EchoOn', 1], ['SpaceOn', 1]];

// Where a band differs from the others.
const BAND_EXCEPTIONS = { airEcho: 0.2, subSpace: 0 };

const GLOBALS = { disp: 0.35, refract: 0, xo1: 0.45, xo2: 0.5, xo3: 0.5, wow: 0.15, spSize: 0.5, spDecay: 0.45,
  spTone: 0.55, glue: 0.2, mix: 1, output: 0.5, _byp: 0 };

export const ZEPHRIN_BAND_WORDS = Object.freeze(BAND_WORDS.map(([word]) => word));

// 101 keys: 4 bands x 22, then the globals.
export const ZEPHRIN_DEFAULTS = Object.freeze(Object.fromEntries([
  ...ZEPHRIN_BANDS.flatMap(({ id }) => BAND_WORDS.map(([word, value]) => {
    const key = `${id}${word}`;
    return [key, Object.hasOwn(BAND_EXCEPTIONS, key) ? BAND_EXCEPTIONS[key] : value];
  })),
  ...Object.entries(GLOBALS),
]));

export const ZEPHRIN_CHARACTERS = Object.freeze(['Warm', 'Tape', 'Fold']);
export const ZEPHRIN_NOTES = Object.freeze(['1/32', '1/16T', '1/16', '1/16D', '1/8T', '1/8', '1/8D', '1/4', '1/2']);

// The three crossover frequencies in Hz; each split stays at least 1.4 times above
// the one below it, and the top one at most 18.5 kHz.
export function zephrinCrossovers({ xo1, xo2, xo3 }) {
  const f1 = 40 * 10 ** xo1;
  const f2 = Math.max(250 * 10 ** (1.08 * xo2), 1.4 * f1);
  const f3 = Math.min(Math.max(1800 * 10 ** (0.92 * xo3), 1.4 * f2), 18500);
  return [f1, f2, f3];
}

// "113 Hz", "5.19 kHz", "18.5 kHz".
export function frequencyText(hz) {
  if (hz < 1000)
    return `${Math.round(hz)} Hz`;
  const khz = (hz / 1000).toFixed(hz >= 10000 ? 1 : 2).replace(/\.?0+$/, '');
  return `${khz} kHz`;
}
