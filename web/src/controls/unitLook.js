// How each unit looks on the rack: the short code of its name's lettering class
// (`u-` plus the code) and its colours as style properties.
import { UNIT_DESCRIPTORS } from '../model/unitDescriptors.js';

export const UNIT_CODES = Object.freeze({
  brasken: 'brk', dovrel: 'dov', tamsel: 'tam', quisk: 'qsk', vardle: 'vrd', selwick: 'sel', nettick: 'net',
  fosker: 'fos', lumbrel: 'lum', harrick: 'har', cabbon: 'cab', tosselfx: 'tfx', halvern: 'hal', zephrin: 'zep',
  brannow: 'brn', skerrin: 'ske', ombry: 'omb', ravelo: 'rav',
});

// The accent that shows on the unit's own ground: `light` where `fg` would not.
export const unitAccent = (unit) => UNIT_DESCRIPTORS[unit].light ?? UNIT_DESCRIPTORS[unit].fg;

export const unitStyle = (unit) => ({
  background: UNIT_DESCRIPTORS[unit].bg,
  color: UNIT_DESCRIPTORS[unit].fg,
  '--kc': unitAccent(unit),
});
