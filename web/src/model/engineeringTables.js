// The SELWICK, NETTICK and FOSKER settings in their own units. The rack stores each
// as a normalised value (0..1); `log` rows map geometrically.
const row = (label, min, max, def, law, unit, decimals) => Object.freeze({ label, min, max, def, law, unit, decimals });

export const ENGINEERING_TABLES = Object.freeze({
  selwick: Object.freeze({
    hp: row('High-pass', 20, 330, 35, 'log', 'Hz'),
    low: row('Low shelf', -12, 12, 0, 'lin', 'dB', 1),
    midHz: row('Mid frequency', 100, 8200, 740, 'log', 'Hz'),
    mid: row('Mid gain', -12, 12, 0, 'lin', 'dB', 1),
    midQ: row('Mid Q', 0.3, 8, 1.1, 'log', 'Q', 2),
    high: row('High shelf', -12, 12, 0, 'lin', 'dB', 1),
    out: row('Output', -12, 6, 0, 'lin', 'dB', 1),
  }),
  nettick: Object.freeze({
    thresh: row('Threshold', -42, -4, -18, 'lin', 'dBFS', 1),
    ratio: row('Ratio', 1, 12, 2, 'lin', ':1', 1),
    attack: row('Attack', 1, 70, 24, 'log', 'ms', 1),
    release: row('Release', 20, 500, 130, 'log', 'ms'),
    knee: row('Knee', 0, 18, 4, 'lin', 'dB', 1),
    makeup: row('Makeup', -6, 10, 0, 'lin', 'dB', 1),
    sc: row('Detector high-pass', 20, 275, 80, 'log', 'Hz'),
    blend: row('Blend', 0, 100, 100, 'lin', '%'),
  }),
  fosker: Object.freeze({
    drive: row('Drive', 0, 100, 36, 'lin', '%'),
    tone: row('Tone', 0, 100, 55, 'lin', '%'),
    bias: row('Bias', 0, 100, 18, 'lin', '%'),
    bass: row('Bass', -12, 12, 0, 'lin', 'dB', 1),
    mic: row('Mic to edge', 0, 100, 35, 'lin', '%'),
    dist: row('Distance', 0, 100, 25, 'lin', '%'),
    out: row('Output', -18, 6, -3, 'lin', 'dB', 1),
    blend: row('Amp blend', 0, 100, 100, 'lin', '%'),
  }),
});

// FOSKER's cabinet names by `cab` step.
export const FOSKER_CABINETS = Object.freeze(['Off', '1×8', '1×12', '2×12']);
