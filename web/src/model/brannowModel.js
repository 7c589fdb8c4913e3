// BRANNOW's full native parameter set with defaults, and its four consoles.
export const BRANNOW_DEFAULTS = Object.freeze({
  console: 1, crunch: 0.25, bias: 0.5, alias: 0.35, recon: 0, dither: 0, quirk: 0.3, chip: 0.15, duty: 2,
  chipOct: 0, chipTone: 0.6, chipGate: 0.3, noise: 0.2, nMode: 0, nPitch: 0.7, nKey: 0, nDecay: 0.35, echo: 0.1,
  eNote: 3, eFb: 0.35, eTone: 0.4, eDegrade: 0.3, ePing: 0, drive: 0.15, clip: 0, contacts: 0, crushOn: 1,
  chipOn: 1, noiseOn: 1, echoOn: 1, dacOn: 1, mix: 1, output: 0.5, _byp: 0,
});

// Choice names of the stepped settings.
export const BRANNOW_CHOICES = Object.freeze({
  recon: ['Native', 'Raw', 'Soft'],
  duty: ['12.5%', '25%', '50%'],
  chipOct: ['0', '−1', '−2'],
  nMode: ['Long', 'Short'],
  nKey: ['Hats', 'Snare', 'All', 'Free'],
  eNote: ['1/16', '1/8T', '1/8', '1/8D', '1/4', '1/4D', '1/2'],
  clip: ['Soft', 'Hard', 'Wrap'],
});

export const BRANNOW_CONSOLES = Object.freeze([
  { name: 'POCKET 4', year: 1989, bits: 4, rate: 8192, screen: [160, 144], spec: '4-bit wave · 8 kHz', colour: '#a8c20d', khz: 8.2 },
  { name: 'HOME 8', year: 1985, bits: 7, rate: 16744, screen: [256, 240], spec: '7-bit DPCM · 16.7 kHz', colour: '#ece6d4', khz: 16.7 },
  { name: 'SUPER 16', year: 1991, bits: 8, rate: 32000, screen: [256, 224], spec: '8-voice BRR · 32 kHz', colour: '#cbc4ea', khz: 32 },
  { name: 'DISC 32', year: 1995, bits: 12, rate: 22050, screen: [320, 240], spec: 'CD-ROM ADPCM · 22 kHz', colour: '#dfe3ea', khz: 22.1 },
]);

// The bits and rate a console ends up at: `bias` splits `crunch` between the two.
export function effectiveCrush(consoleIndex, { crunch, bias }) {
  const c = BRANNOW_CONSOLES[consoleIndex];
  const bits = Math.max(2, c.bits - crunch * Math.min(1, 2 * (1 - bias)) * (c.bits - 2));
  const rate = c.rate * 2 ** (-3 * crunch * Math.min(1, 2 * bias));
  return { bits, rate };
}
