// SKERRIN's page model: its 23 settings with labels, defaults and value texts, the
// three stations, and where the storm stands at a beat.
import { fixed } from './numberText.js';

const percent = (v) => `${Math.round(100 * v)}%`;
const choice = (names) => (v) => names[Math.round(v)] ?? names[0];
const panText = (v) => {
  const p = Math.round((v - 0.5) * 200);
  return p === 0 ? 'C' : `${p < 0 ? 'L' : 'R'} ${Math.abs(p)}`;
};
const depthText = (v) => `${Math.round((1 - v) * 100)}% far`;
// Rounded whole numbers never read "-0".
const whole = (x) => Math.round(x) + 0;

export const STORM_WORDS = Object.freeze([[0.15, 'Clear'], [0.35, 'Showers'], [0.6, 'Thunderstorms'], [0.85, 'Severe']]);
const stormWord = (v) => STORM_WORDS.find(([below]) => v < below)?.[1] ?? 'Derecho';

export const SKERRIN_PATHS = Object.freeze(['Still', 'Sweep', 'Tamsel', 'Figure 8', 'Pass', 'Drawn']);
export const SKERRIN_CYCLES = Object.freeze(['1/2 bar', '1 bar', '2 bars', '4 bars', '8 bars']);
export const SKERRIN_CYCLE_BEATS = Object.freeze([2, 4, 8, 16, 32]);
export const SKERRIN_PATH_DRAWN = 5;

const row = (label, def, text) => Object.freeze({ label, def, text });

// In the order the unit lists them.
export const SKERRIN_MODEL = Object.freeze({
  pressure: row('PRESSURE', 0.55, (v) => `${Math.round(960 + 90 * v)} hPa`),
  humidity: row('HUMIDITY', 0.45, percent),
  wind: row('WIND', 0.25, (v) => `${Math.round(80 * v)} kt`),
  storm: row('STORM', 0.35, stormWord),
  temp: row('TEMPERATURE', 0.5, (v) => `${whole(-20 + 65 * v)} °C`),
  strike: row('STRIKE', 0.4, percent),
  cell: row('CELL SIZE', 0.35, (v) => `${Math.round(20 + 100 * v)} km`),
  split: row('STATIONS FROM', 0, choice(['Drums', 'Bands'])),
  path: row('PATH', 2, choice(SKERRIN_PATHS)),
  rate: row('CYCLE', 2, choice(SKERRIN_CYCLES)),
  range: row('RANGE', 0.4, percent),
  front: row('FRONT', 0.6, (v) => `${Math.round(360 * v)}°`),
  output: row('OUTPUT', 0.5, (v) => {
    const text = fixed((v - 0.5) * 24, 1);
    return `${Number(text) >= 0 ? '+' : ''}${text} dB`;
  }),
  kx: row('KICK PAN', 0.5, panText),
  ky: row('KICK DEPTH', 0.55, depthText),
  sx: row('SNARE PAN', 0.66, panText),
  sy: row('SNARE DEPTH', 0.4, depthText),
  hx: row('HATS PAN', 0.32, panText),
  hy: row('HATS DEPTH', 0.34, depthText),
  stormX: row('STORM X', 0.6, (v) => `${whole((v - 0.5) * 300)} km E`),
  stormY: row('STORM Y', 0.42, (v) => `${whole(-(v - 0.5) * 300)} km N`),
  _mix: row('MIX', 1, percent),
  _byp: row('BYPASS', 0, choice(['Off', 'On'])),
});

export const skerrinText = (key, v) => SKERRIN_MODEL[key]?.text(v);

// The barometer's word for a pressure in hPa.
const BAROMETER = [[980, 'STORMY'], [1000, 'RAIN'], [1015, 'CHANGE'], [1030, 'FAIR']];
export const barometerWord = (hpa) => BAROMETER.find(([below]) => hpa < below)?.[1] ?? 'VERY DRY';

// The wind force (0..12) for a speed in knots.
const FORCE_LIMITS = [1, 4, 7, 11, 17, 22, 28, 34, 41, 48, 56, 64];
export function windForce(knots) {
  const index = FORCE_LIMITS.findIndex((limit) => limit > knots);
  return index < 0 ? 12 : index;
}

export const SKERRIN_STATIONS = Object.freeze([
  { id: 'kick', label: 'KICK', pan: 'kx', depth: 'ky', colour: '#ff8a3d' },
  { id: 'snare', label: 'SNARE', pan: 'sx', depth: 'sy', colour: '#4fd0ff' },
  { id: 'hats', label: 'HATS', pan: 'hx', depth: 'hy', colour: '#c7ff5a' },
]);

// A page coordinate (0..1) on the map (-1..1).
export const toMap = (v) => (v - 0.5) * 2;

// The storm leaves the map no further than this from its centre.
const STORM_REACH_LIMIT = 1.15;
const frac = (x) => x - Math.floor(x);

function drawnPoint(drawn, position) {
  const n = drawn.length;
  const at = position * n;
  const a = Math.floor(at) % n;
  const b = (a + 1) % n;
  const t = at - Math.floor(at);
  return [drawn[a][0] + (drawn[b][0] - drawn[a][0]) * t, drawn[a][1] + (drawn[b][1] - drawn[a][1]) * t];
}

// Where the storm stands (map coordinates) at beat position `beat`; `hold` keeps it at
// its centre. `drawn` is the chosen preset's drawn path (64 [x, y] points) or null.
export function stormPosition(p, beat, { hold = false, drawn = null } = {}) {
  const cx = toMap(p.stormX);
  const cy = toMap(p.stormY);
  if (hold)
    return [cx, cy];
  const cycle = SKERRIN_CYCLE_BEATS[p.rate] ?? 8;
  const i = (2 * Math.PI * beat) / cycle;
  const s = 0.42 * p.range;
  const o = 2 * Math.PI * p.front;
  const l = Math.cos(o);
  const u = Math.sin(o);
  let dx = 0;
  let dy = 0;
  switch (p.path) {
    case 1: {
      const v = s * Math.sin(i);
      [dx, dy] = [l * v, u * v];
      break;
    }
    case 2:
      [dx, dy] = [s * Math.cos(i + o), s * Math.sin(i + o)];
      break;
    case 3: {
      const v = s * Math.sin(i);
      const w = 0.5 * s * Math.sin(2 * i);
      [dx, dy] = [l * v - u * w, u * v + l * w];
      break;
    }
    case 4: {
      const v = 2 * frac(beat / cycle) - 1;
      [dx, dy] = [1.6 * s * l * v, 1.6 * s * u * v];
      break;
    }
    case SKERRIN_PATH_DRAWN:
      if (Array.isArray(drawn) && drawn.length > 0)
        return drawnPoint(drawn, frac(beat / cycle));
      break;
    default:
      break;
  }
  const x = cx + dx;
  const y = cy + dy;
  const length = Math.hypot(x, y);
  return length > STORM_REACH_LIMIT ? [(x / length) * STORM_REACH_LIMIT, (y / length) * STORM_REACH_LIMIT] : [x, y];
}

// How much a station (its page pan and depth) is in the storm: 1 in the eye, falling
// off over the cell's width.
export function stationExposure(p, station, storm) {
  const width = 0.12 + 0.55 * p.cell;
  const d = Math.hypot(toMap(p[station.pan]) - storm[0], toMap(p[station.depth]) - storm[1]) / width;
  return Math.exp(-d * d);
}
