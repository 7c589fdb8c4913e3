// The rack is drawn as hardware at one fixed width and scaled as a whole to fit.
export const RACK_WIDTH = 1860;
export const MIN_RACK_SCALE = 0.3;
// The screen's height before the rack has been measured.
export const UNMEASURED_HEIGHT = 900;

export function rackScale(containerWidth) {
  return Math.max(MIN_RACK_SCALE, Math.min(1, containerWidth / RACK_WIDTH));
}
