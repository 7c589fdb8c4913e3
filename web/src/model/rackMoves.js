// What the rack screen does to the chain and to each unit's flags. Pure: each
// returns a new rack, or the same rack when nothing changes.
import { isLiveUnit } from './unitIds.js';

export const chainKey = (chain) => chain.join('>');

const withFlag = (flags, unit, on) => {
  const next = { ...flags };
  if (on)
    next[unit] = true;
  else
    delete next[unit];
  return next;
};

// The unit taken out and put back at `position` (an index into the chain as it was),
// so that dropping it just below itself leaves it where it is. A unit that is not
// in the chain yet goes in at that position.
export function moveUnit(rack, unit, position) {
  if (!isLiveUnit(unit) || !Number.isFinite(position))
    return rack;
  const from = rack.chain.indexOf(unit);
  const rest = rack.chain.filter((id) => id !== unit);
  const wanted = from >= 0 && from < position ? position - 1 : position;
  const at = Math.min(rest.length, Math.max(0, Math.round(wanted)));
  const chain = [...rest.slice(0, at), unit, ...rest.slice(at)];
  return chainKey(chain) === chainKey(rack.chain) ? rack : { ...rack, chain };
}

// Out of the chain when it is there (its solo goes with it), else in at the end.
export function toggleUnit(rack, unit) {
  if (!isLiveUnit(unit))
    return rack;
  if (!rack.chain.includes(unit))
    return { ...rack, chain: [...rack.chain, unit] };
  return { ...rack, chain: rack.chain.filter((id) => id !== unit), solo: rack.solo === unit ? null : rack.solo };
}

export const toggleOff = (rack, unit) =>
  (isLiveUnit(unit) ? { ...rack, off: withFlag(rack.off, unit, !rack.off[unit]) } : rack);

export const toggleSmall = (rack, unit) =>
  (isLiveUnit(unit) ? { ...rack, small: withFlag(rack.small, unit, !rack.small[unit]) } : rack);

// Soloing the soloed unit clears the solo.
export const toggleSolo = (rack, unit) =>
  (isLiveUnit(unit) ? { ...rack, solo: rack.solo === unit ? null : unit } : rack);

// Where a drop over slot `index` puts the unit: above it from the upper half, below
// it from the lower half.
export const slotInsertPosition = (index, upperHalf) => (upperHalf ? index : index + 1);

// No marker right above or below the dragged unit: dropping there moves nothing.
export function showsInsertMarker(chain, dragged, position) {
  const at = chain.indexOf(dragged);
  return !(at >= 0 && (position === at || position === at + 1));
}
