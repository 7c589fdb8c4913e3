// Normalised rack values to and from the SELWICK, NETTICK and FOSKER units, and the
// texts the panels show for them.
import { ENGINEERING_TABLES } from './engineeringTables.js';
import { fixed, signedFixed } from './numberText.js';

const clamp01 = (x) => Math.min(1, Math.max(0, x));

export function engineeringRow(unit, key) {
  const table = ENGINEERING_TABLES[unit];
  return table && Object.hasOwn(table, key) ? table[key] : undefined;
}

// The value in the row's own units of a normalised value (clamped to 0..1).
export function valueOf(unit, key, normalised) {
  const r = engineeringRow(unit, key);
  if (!r)
    return undefined;
  const x = clamp01(Number.isFinite(normalised) ? normalised : 0);
  if (r.law === 'log')
    return Math.exp(Math.log(r.min) + (Math.log(r.max) - Math.log(r.min)) * x);
  return r.min + (r.max - r.min) * x;
}

// The normalised value (0..1) of a value in the row's own units.
export function normalise(unit, key, value) {
  const r = engineeringRow(unit, key);
  if (!r || !Number.isFinite(value))
    return undefined;
  const x = r.law === 'log'
    ? (Math.log(Math.max(r.min, value)) - Math.log(r.min)) / (Math.log(r.max) - Math.log(r.min))
    : (value - r.min) / (r.max - r.min);
  return clamp01(x);
}

export function engineeringText(row, v) {
  switch (row.unit) {
    case 'Hz':
      if (v >= 1000)
        return `${(v / 1000).toFixed(v >= 10000 ? 1 : 2)} kHz`;
      return `${Math.round(v)} Hz`;
    case 'dB':
      return `${signedFixed(v, row.decimals ?? 1)} ${row.unit}`;
    case 'dBFS':
      return `${fixed(v, row.decimals ?? 1)} ${row.unit}`;
    case ':1':
      return `${fixed(v, 1)}:1`;
    case 'Q':
      return `Q ${fixed(v, 2)}`;
    default:
      return `${fixed(v, row.decimals ?? 0)} ${row.unit}`;
  }
}

// The text of a normalised value, such as "130 ms" or "+6.0 dB".
export function valueText(unit, key, normalised) {
  const r = engineeringRow(unit, key);
  return r ? engineeringText(r, valueOf(unit, key, normalised)) : undefined;
}
