// The meter reads the screen's meters take, each a function called on every frame
// or tick, from the rack store's latest frame.
import { inputLevel, inputPeak, outputLevel, outputPeak, unitPeak } from '../protocol/meters.js';
import { unitIndex } from '../model/unitIds.js';

export function meterReads(rackStore) {
  const meters = () => rackStore.getState().meters;
  return {
    inputLevel: () => inputLevel(meters()),
    inputPeak: () => inputPeak(meters()),
    outputLevel: () => outputLevel(meters()),
    outputPeak: () => outputPeak(meters()),
    unitPeak: (unit) => () => unitPeak(meters(), unitIndex(unit)),
    // The page's own limiter works only where the page plays the loop itself; inside
    // the product the native side guards the output, so the lamp stays dark.
    limiting: () => 0,
  };
}
