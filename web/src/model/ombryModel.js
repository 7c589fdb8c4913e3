// OMBRY's full native parameter set with its defaults, in the unit's own terms, and
// the names of its crafts and locations.
export const OMBRY_NATIVE_DEFAULTS = Object.freeze({
  depth: 0.6, tune: 110, resMix: 1, size: 0.5, decay: 0.5, mix: 0.35, dryWet: 1, trim: 0, ship: 1, location: 0,
  scanOffset: 0, beamLength: 2, lift: 12, dropOn: 1, freeze: 0, autoGain: 1, seqOn: 0, seqSwing: 0, seqDepth: 1,
  filterOn: 0, filterMode: 0, filterCutoff: 1200, filterReso: 0.2, driveOn: 0, drive: 0.3, driveTone: 6000,
  eqOn: 0, eqLow: 0, eqMidGain: 0, eqMidFreq: 1000, eqHigh: 0, delayOn: 0, delayDiv: 2, delayFeedback: 0.35,
  delayTone: 4000, delayMix: 0.3,
});

// The page's `tune` (0..1) spans 30..800 Hz geometrically.
export const OMBRY_TUNE_LOW_HZ = 30;
export const OMBRY_TUNE_HIGH_HZ = 800;

export const ombryTuneHz = (v) => OMBRY_TUNE_LOW_HZ * (OMBRY_TUNE_HIGH_HZ / OMBRY_TUNE_LOW_HZ) ** v;
export const ombryTuneToPage = (hz) =>
  Math.log(hz / OMBRY_TUNE_LOW_HZ) / Math.log(OMBRY_TUNE_HIGH_HZ / OMBRY_TUNE_LOW_HZ);

// Crafts by `ship` (0..2): name and character.
export const OMBRY_CRAFTS = Object.freeze([
  { name: 'CLASSIC', character: 'bright · fast' },
  { name: 'COPPER', character: 'warm · mid' },
  { name: 'MONOLITH', character: 'dark · long' },
]);

// Locations by `location` (0..3), with the preset folder of each.
export const OMBRY_LOCATIONS = Object.freeze([
  { name: 'DESERT', folder: 'Desert' },
  { name: 'CANYON', folder: 'Canyon' },
  { name: 'DEEP SPACE', folder: 'Deep Space' },
  { name: 'CROP CIRCLES', folder: 'Crop Circles' },
]);
