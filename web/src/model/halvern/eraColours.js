// The era colours as a 256-step ramp over the years, blended in OKLab's polar form
// so that the hues turn the short way round without muddy midpoints.
import { ANCHOR_YEARS, ERAS, FIRST_YEAR, LAST_YEAR, YEAR_SPAN } from './eraAnchors.js';
import { yearPosition } from './eraModel.js';

export const RAMP_STEPS = 256;
// Below this chroma a colour has no hue worth keeping.
const GREY_CHROMA = 0.02;
const PALE_LIGHTNESS = 0.82;
const PALE_MAX_CHROMA = 0.13;

const toLinear = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
const fromLinear = (c) => (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055);

function hexToLch(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => toLinear(parseInt(hex.slice(i, i + 2), 16) / 255));
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  const L = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  const A = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const B = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  return { L, C: Math.hypot(A, B), h: Math.atan2(B, A) };
}

function lchToRgb({ L, C, h }) {
  const A = C * Math.cos(h);
  const B = C * Math.sin(h);
  const l = (L + 0.3963377774 * A + 0.2158037573 * B) ** 3;
  const m = (L - 0.1055613458 * A - 0.0638541728 * B) ** 3;
  const s = (L - 0.0894841775 * A - 1.291485548 * B) ** 3;
  const linear = [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ];
  return linear.map((c) => Math.round(Math.min(1, Math.max(0, fromLinear(c))) * 255));
}

function blendLch(a, b, t) {
  let h;
  if (a.C < GREY_CHROMA)
    h = b.h;
  else if (b.C < GREY_CHROMA)
    h = a.h;
  else {
    let d = b.h - a.h;
    if (d > Math.PI)
      d -= 2 * Math.PI;
    else if (d < -Math.PI)
      d += 2 * Math.PI;
    h = a.h + d * t;
  }
  return { L: a.L + (b.L - a.L) * t, C: a.C + (b.C - a.C) * t, h };
}

const rgbText = ([r, g, b]) => `rgb(${r}, ${g}, ${b})`;

function buildRamp() {
  const anchors = ERAS.map((era) => hexToLch(era.colour));
  const colours = [];
  const pale = [];
  for (let k = 0; k < RAMP_STEPS; ++k) {
    const { anchor, t } = yearPosition(FIRST_YEAR + (YEAR_SPAN * k) / (RAMP_STEPS - 1));
    const next = Math.min(anchor + 1, ANCHOR_YEARS.length - 1);
    const lch = blendLch(anchors[anchor], anchors[next], t);
    colours.push(rgbText(lchToRgb(lch)));
    pale.push(rgbText(lchToRgb({ L: PALE_LIGHTNESS, C: Math.min(lch.C, PALE_MAX_CHROMA), h: lch.h })));
  }
  return { colours: Object.freeze(colours), pale: Object.freeze(pale) };
}

export const ERA_RAMP = Object.freeze(buildRamp());

export function rampStep(y) {
  const held = Math.min(LAST_YEAR, Math.max(FIRST_YEAR, y));
  return Math.round(((held - FIRST_YEAR) / YEAR_SPAN) * (RAMP_STEPS - 1));
}

// The colour of a year on the ramp, and its pale twin.
export const yearColour = (y) => ERA_RAMP.colours[rampStep(y)];
export const yearPaleColour = (y) => ERA_RAMP.pale[rampStep(y)];

// An era's own colour by its index.
export const eraColour = (index) => ERAS[Math.min(ERAS.length - 1, Math.max(0, Math.trunc(index)))].colour;
